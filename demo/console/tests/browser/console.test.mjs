// The operator console end to end: Debian's chromium on the console page, the real window helper
// and display tool behind it, X clients of our own as witnesses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';

const { chromium } = createRequire(join(process.env.MODULES, 'index.js'))('playwright-core');
const runtime = process.env.RUNTIME;
const work = process.env.WORK;
const address = new URL(readFileSync(join(runtime, 'operator-console.url'), 'utf8').trim());
const colour = [0, 192, 0];

const children = [];
let context;
let page;

function startClient(argv, output) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'ignore'] });
  child.text = '';
  child.stdout.on('data', (chunk) => { child.text += chunk; });
  children.push(child);
  return child;
}

async function until(what, check, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// The window's frame on the root window, from xwininfo: { x, y, width, height }.
function frameOf(name) {
  const info = execFileSync('xwininfo', ['-name', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'),
           width: number('Width'), height: number('Height') };
}

function windowShown(name) {
  try { return frameOf(name).width > 0; } catch { return false; }
}

// A plain HTTP request with the given path and headers: { status, body }.
function raw(path, headers, body) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: address.port, path,
      method: body ? 'POST' : 'GET', headers }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

function viewingStatus() {
  try { return JSON.parse(readFileSync(join(runtime, 'viewing-status.json'), 'utf8')); } catch { return null; }
}

// Where a point of the display lies in the page (the view shows the whole display scaled).
async function pagePoint(screenX, screenY) {
  const box = await page.locator('#view').boundingBox();
  return { x: box.x + (screenX + 0.5) * (box.width / 1920), y: box.y + (screenY + 0.5) * (box.height / 1080) };
}

before(async () => {
  startClient(['display', '-title', 'Colour witness', '-geometry', '+100+120', '-size', '400x300', 'xc:#00c000']);
  startClient(['xev', '-name', 'Click witness', '-geometry', '500x400+900+300', '-event', 'button']);
  await until('the witness windows', () => windowShown('Colour witness') && windowShown('Click witness'));
  const flags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // The sandbox cannot run as root; --no-sandbox goes only there.
  context = await chromium.launchPersistentContext(mkdtempSync(join(work, 'chromium-')), {
    executablePath: '/usr/bin/chromium', headless: true, args: flags,
    chromiumSandbox: process.getuid() !== 0, viewport: { width: 1400, height: 1000 },
  });
  page = context.pages()[0] || await context.newPage();
  await page.goto(address.href);
  await until('the target list', async () => (await page.locator('#targets option').count()) > 0);
  const display = await page.locator('#targets option').first().getAttribute('value');
  assert.match(display, /^display:/);
  await page.selectOption('#targets', display);
  await page.click('#live');
  await until('two frames', async () => Number(await page.locator('#view').getAttribute('data-frames')) >= 2);
});

after(async () => {
  if (context) await context.close();
  for (const child of children) child.kill();
});

test('the view shows what a window drew, and the readout counts frames', async () => {
  const frame = frameOf('Colour witness');
  const shown = await until('the colour in the view', async () => {
    const pixel = await page.evaluate(([sx, sy]) => {
      const view = document.getElementById('view');
      const canvas = document.createElement('canvas');
      canvas.width = view.naturalWidth;
      canvas.height = view.naturalHeight;
      const context2d = canvas.getContext('2d');
      context2d.drawImage(view, 0, 0);
      const x = Math.floor(sx * view.naturalWidth / 1920);
      const y = Math.floor(sy * view.naturalHeight / 1080);
      return Array.from(context2d.getImageData(x, y, 1, 1).data.slice(0, 3));
    }, [frame.x + frame.width / 2, frame.y + frame.height / 2]);
    return pixel.every((value, i) => Math.abs(value - colour[i]) <= 24) && pixel;
  });
  assert.ok(shown);
  assert.match(await page.locator('#readout').textContent(), /^\d+ fps · \d+×\d+ of 1920×1080$/);
  const viewing = await until('the viewing report', () => viewingStatus()?.viewers === 1 && viewingStatus());
  assert.deepEqual(viewing.targets, ['Full desktop · Display 1']);
});

test('a click on the view lands in the window at the mapped point', async () => {
  const frame = frameOf('Click witness');
  const target = { x: frame.x + 123, y: frame.y + 77 };
  const at = await pagePoint(target.x, target.y);
  // The browser places the pointer on whole CSS pixels of the scaled view, so a press is as
  // close as one view pixel is wide on the screen.
  const box = await page.locator('#view').boundingBox();
  const slack = Math.ceil(1920 / box.width) + 1;
  const xev = children[1];
  await page.mouse.click(at.x, at.y);
  const press = await until('the button press', () => /ButtonPress event[^]*?root:\((\d+),(\d+)\)/.exec(xev.text));
  assert.ok(Math.abs(Number(press[1]) - target.x) <= slack, `pressed at x ${press[1]}, expected ${target.x}`);
  assert.ok(Math.abs(Number(press[2]) - target.y) <= slack, `pressed at y ${press[2]}, expected ${target.y}`);
  await until('the release', () => /ButtonRelease event/.test(xev.text));
  await until('"controlling" in the viewing report', () => viewingStatus()?.controllers === 1);
  assert.equal(await page.locator('#error').textContent(), '');
});

test('the page shows an error as the helper wrote it', async () => {
  await page.evaluate(() => {
    const option = new Option('gone', '999999:1');
    document.getElementById('targets').append(option);
  });
  await page.selectOption('#targets', '999999:1');
  await page.click('#type');
  await until('the error', async () => (await page.locator('#error').textContent()) ===
    'Selected window is no longer available. Refresh the list.');
});

test('the console refuses a request without the token, from a foreign Origin or Host', async () => {
  const host = `127.0.0.1:${address.port}`;
  const windows = JSON.stringify({ method: 'windows' });
  const cases = [
    { name: 'page with the token', path: address.pathname, headers: { Host: host }, status: 200 },
    { name: 'no token', path: '/', headers: { Host: host }, status: 403 },
    { name: 'wrong token', path: '/0123456789abcdef0123456789abcdef/', headers: { Host: host }, status: 403 },
    { name: 'own Origin', path: address.pathname + 'helper', headers: { Host: host, Origin: `http://${host}` }, body: windows, status: 200 },
    { name: 'foreign Origin', path: address.pathname + 'helper', headers: { Host: host, Origin: 'http://attacker.example' }, body: windows, status: 403 },
    { name: 'foreign Host', path: address.pathname, headers: { Host: `attacker.example:${address.port}` }, status: 403 },
  ];
  for (const row of cases) {
    const answer = await raw(row.path, row.headers, row.body);
    assert.equal(answer.status, row.status, row.name);
    if (row.status === 403) assert.equal(answer.body, 'Forbidden.', row.name);
  }
  // A page elsewhere cannot reach it from the browser either.
  const other = await context.newPage();
  await other.goto('about:blank');
  const refused = await other.evaluate(async (url) => {
    try {
      const response = await fetch(url + 'helper', { method: 'POST', body: '{"method":"windows"}' });
      return response.status;
    } catch { return 'blocked'; }
  }, address.href);
  assert.notEqual(refused, 200);
  await other.close();
});
