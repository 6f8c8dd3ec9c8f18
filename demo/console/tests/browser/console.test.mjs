// The operator console end to end: Debian's chromium on the console page, the real window helper
// and display tool behind it, X clients of our own as witnesses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { basename, join } from 'node:path';
import http from 'node:http';

const { chromium } = createRequire(join(process.env.MODULES, 'index.js'))('playwright-core');
const runtime = process.env.RUNTIME;
const work = process.env.WORK;
const address = new URL(readFileSync(join(runtime, 'operator-console.url'), 'utf8').trim());
const colour = [0, 192, 0];
// Folders on the computer that files are sent to and fetched from.
const incoming = mkdtempSync(join(work, 'incoming-'));
const outgoing = mkdtempSync(join(work, 'outgoing-'));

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

function supportState() {
  try { return JSON.parse(readFileSync(join(runtime, 'support', 'state.json'), 'utf8')); } catch { return null; }
}

function transferState(id) {
  return supportState()?.transfers.find((transfer) => transfer.id === id)?.state;
}

// The characters that the key presses an xev window received stand for, as xev decoded them.
function typedText(text) {
  let typed = '';
  for (const block of text.split('\n\n')) {
    if (!block.startsWith('KeyPress event')) continue;
    const bytes = /XLookupString gives \d+ bytes: \(([0-9a-f ]+)\)/.exec(block);
    if (!bytes) continue;
    const character = Buffer.from(bytes[1].replace(/ /g, ''), 'hex').toString('utf8');
    if (character >= ' ') typed += character;
  }
  return typed;
}

// Chooses the first target whose title holds the given text, and waits for a frame of it.
async function chooseTarget(title) {
  await page.click('#refresh');
  const option = page.locator('#targets option', { hasText: title }).first();
  await until(`the target "${title}"`, async () => (await option.count()) > 0);
  await page.selectOption('#targets', await option.getAttribute('value'));
  const frames = Number(await page.locator('#view').getAttribute('data-frames'));
  await until('two frames of it', async () => Number(await page.locator('#view').getAttribute('data-frames')) >= frames + 2);
}

// A copy made on the desktop by another client; xclip keeps serving it in the background.
function desktopCopy(text) {
  execFileSync('xclip', ['-i', '-selection', 'clipboard'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

// The tray app's chat and files window, when it is shown. xdotool matches the title in the
// locale's encoding, so the pattern leaves its "·" to any character.
function chatWindow() {
  try { return xdotool('search', '--onlyvisible', '--name', '^Chat & files .+ Orvelle Remote Control$').split('\n')[0]; } catch { return null; }
}

// A click at a point of that window, from its top left, as the person would make it.
function inChatWindow(window, x, y) {
  xdotool('windowactivate', '--sync', window);
  xdotool('mousemove', '--window', window, String(x), String(y));
  xdotool('click', '1');
}

// A browse or file request made on the page, once the worker shows it as pending; its id.
async function askForFile(direction, path, content) {
  await page.selectOption('#direction', direction);
  await page.fill('#remotePath', path);
  if (content !== undefined) {
    const local = join(mkdtempSync(join(work, 'local-')), basename(path));
    writeFileSync(local, content);
    await page.setInputFiles('#uploadFile', local);
  }
  const known = new Set((supportState()?.transfers || []).map((transfer) => transfer.id));
  await page.click('#ask');
  const transfer = await until('the pending request', () => supportState()?.transfers
    .find((entry) => !known.has(entry.id) && entry.path === path && entry.state === 'pending'));
  await until('the request on the page', async () => (await page.locator(`#transfers li[data-id="${transfer.id}"]`).count()) === 1);
  return transfer.id;
}

// Presses "Allow …" or "Decline" for the newest request in the tray app's chat and files window.
// Its layout: the transfer rows scroll in a view at 16, 384 of 688 × 240 points from the window's
// top left, a band of 140 points per transfer (the first at the top, at least 240 in all), the
// buttons 150 × 30 at 10 and 170 from the band's left and 4 above its bottom. Scrolled to its
// end, the newest band's buttons lie 19 points above the view's bottom (one transfer: 119).
async function decideInTrayApp(id, choice) {
  if (!chatWindow()) {
    await page.fill('#chatText', 'Please look at my request.');
    await page.click('#chatSend');
  }
  const window = await until('the chat and files window', chatWindow);
  const count = supportState().transfers.length;
  const x = choice === 'allow' ? 16 + 10 + 75 : 16 + 170 + 75;
  const y = 384 + 240 - (count === 1 ? 119 : 19) - 1;
  const deadline = Date.now() + 30000;
  while (transferState(id) === 'pending') {
    if (Date.now() > deadline) assert.fail(`"${choice}" in the tray app changed nothing`);
    xdotool('windowactivate', '--sync', window);
    xdotool('mousemove', '--window', window, '360', '500');
    xdotool('click', '--repeat', '12', '5');
    xdotool('mousemove', '--window', window, String(x), String(y));
    xdotool('click', '1');
    // The app draws a new request's row at its next tick; a click before that hits no button.
    // Clicking again only while the request is still pending never reaches the "Cancel" that
    // takes the button's place once it is allowed.
    const clicked = Date.now();
    while (transferState(id) === 'pending' && Date.now() - clicked < 2000) {
      await new Promise((done) => setTimeout(done, 100));
    }
  }
}

before(async () => {
  // The witnesses come after the app's windows, so that those are not placed over them later.
  await until('the app\'s main window', () => windowShown('Orvelle Remote Control'), 60);
  startClient(['display', '-title', 'Colour witness', '-geometry', '+100+120', '-size', '400x300', 'xc:#00c000']);
  startClient(['xev', '-name', 'Click witness', '-geometry', '500x400+900+300', '-event', 'button']);
  startClient(['xev', '-name', 'Key witness', '-geometry', '300x200+1500+760', '-event', 'keyboard']);
  startClient(['xev', '-name', 'Drag witness', '-geometry', '700x380+100+520', '-event', 'mouse']);
  const witnesses = ['Colour witness', 'Click witness', 'Key witness', 'Drag witness'];
  await until('the witness windows', () => witnesses.every(windowShown));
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

test('typed text and keys from the page arrive in the chosen window', async () => {
  const xev = children[2];
  await chooseTarget('Key witness');
  await page.fill('#text', 'Hi, console 42');
  await page.click('#type');
  await until('the typed text', () => typedText(xev.text) === 'Hi, console 42');
  // Keys pressed while the view has the focus.
  await page.focus('#stage');
  await page.keyboard.type('ok');
  await page.keyboard.press('Enter');
  await until('the keys', () => typedText(xev.text) === 'Hi, console 42ok' &&
    /KeyPress event[^]*?keysym 0x[0-9a-f]+, Return\)/.test(xev.text));
  await chooseTarget('Full desktop');
});

test('a drag on the view arrives as press, motion with the button held, and release', async () => {
  const frame = frameOf('Drag witness');
  const from = { x: frame.x + 60, y: frame.y + 50 };
  const to = { x: frame.x + 400, y: frame.y + 250 };
  const box = await page.locator('#view').boundingBox();
  const slack = Math.ceil(1920 / box.width) + 1;
  const xev = children[3];
  const start = await pagePoint(from.x, from.y);
  const end = await pagePoint(to.x, to.y);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 8 });
  await page.mouse.up();
  const release = await until('the release', () => /ButtonRelease event[^]*?root:\((\d+),(\d+)\),\s*state 0x100, button 1/.exec(xev.text));
  const press = /ButtonPress event[^]*?root:\((\d+),(\d+)\),\s*state 0x0, button 1/.exec(xev.text);
  assert.ok(press, 'no press of button 1');
  const near = (match, point) => Math.abs(Number(match[1]) - point.x) <= slack && Math.abs(Number(match[2]) - point.y) <= slack;
  assert.ok(near(press, from), `pressed at ${press[1]},${press[2]}, expected ${from.x},${from.y}`);
  assert.ok(near(release, to), `released at ${release[1]},${release[2]}, expected ${to.x},${to.y}`);
  const between = xev.text.slice(press.index, release.index);
  assert.match(between, /MotionNotify event[^]*?state 0x100,/, 'no motion with the button held');
});

test('the clipboard goes from the page to the desktop and back', async () => {
  await page.fill('#clipText', 'Written on the page: ünïcode ✓');
  await page.click('#clipWrite');
  await until('the write', async () => (await page.locator('#clipInfo').textContent()) === 'Text written to the remote clipboard');
  assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), 'Written on the page: ünïcode ✓');

  desktopCopy('Copied on the desktop 1');
  await page.click('#clipRead');
  await until('the desktop text on the page', async () => (await page.inputValue('#clipText')) === 'Copied on the desktop 1');
  // "Wait for next copy" answers with the copy made after it was pressed.
  await page.click('#clipNext');
  await until('the wait to begin', async () => (await page.locator('#error').textContent()) === '' &&
    execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }) === 'Copied on the desktop 1');
  desktopCopy('Copied on the desktop 2');
  await until('the next copy on the page', async () => (await page.inputValue('#clipText')) === 'Copied on the desktop 2');
});

test('chat goes from the page to the tray app and the answer typed there comes back', async () => {
  await page.fill('#chatText', '  Hello from the console\n');
  await page.click('#chatSend');
  await until('the field emptied once sent', async () => (await page.inputValue('#chatText')) === '');
  const sent = await until('the message in the worker\'s state', () => supportState()?.messages
    .find((message) => message.text === 'Hello from the console'));
  assert.equal(sent.from, 'Gateway');
  // An operator message opens the app's chat and files window.
  const window = await until('the chat and files window', chatWindow);
  await until('the message on the page', async () => (await page.locator('#messages li').allTextContents())
    .includes('Gateway: Hello from the console'));

  inChatWindow(window, 311, 317);  // the message field
  xdotool('type', '--delay', '20', 'Answer from the desk');
  xdotool('key', 'Return');
  const answer = await until('the answer on the page', async () => (await page.locator('#messages li').allTextContents())
    .find((text) => text.endsWith(': Answer from the desk')));
  assert.ok(!answer.startsWith('Gateway:'), answer);
});

test('a file sent to the computer waits for "Allow transfer" in the tray app, then arrives', async () => {
  const arrived = join(incoming, 'driver.txt');
  const id = await askForFile('upload', arrived, 'driver bytes\n');
  assert.ok(!existsSync(arrived));
  await decideInTrayApp(id, 'allow');
  await until('the done transfer', () => transferState(id) === 'done');
  assert.equal(readFileSync(arrived, 'utf8'), 'driver bytes\n');
  await until('done on the page', async () => (await page.locator(`#transfers li[data-id="${id}"]`).getAttribute('data-state')) === 'done');
});

test('a declined file never arrives, and the console refuses its bytes', async () => {
  const declined = join(incoming, 'declined.txt');
  const id = await askForFile('upload', declined, 'unwanted\n');
  await decideInTrayApp(id, 'decline');
  await until('declined on the page', async () => (await page.locator(`#transfers li[data-id="${id}"]`).getAttribute('data-state')) === 'declined');
  const forced = await raw(`${address.pathname}upload/${id}`, { Host: `127.0.0.1:${address.port}` }, 'unwanted\n');
  assert.equal(forced.status, 200);
  assert.deepEqual(JSON.parse(forced.body), { error: 'The person at the computer has not allowed this request (it is declined).' });
  assert.ok(!existsSync(declined));
});

test('an allowed file never replaces one that exists', async () => {
  const kept = join(incoming, 'kept.txt');
  writeFileSync(kept, 'the person\'s own\n');
  const id = await askForFile('upload', kept, 'replacement\n');
  await decideInTrayApp(id, 'allow');
  await until('the failed transfer', () => transferState(id) === 'failed');
  assert.equal(readFileSync(kept, 'utf8'), 'the person\'s own\n');
  await until('the reason on the page', async () => (await page.locator(`#transfers li[data-id="${id}"] .failed`).textContent()
    .catch(() => '')) === 'A file of that name already exists on the computer; it was left as it is.');
});

test('a file fetched from the computer and a browsed folder, once allowed', async () => {
  const report = join(outgoing, 'report.txt');
  writeFileSync(report, 'quarterly report\n');
  const id = await askForFile('download', report);
  await decideInTrayApp(id, 'allow');
  const link = page.locator(`#transfers li[data-id="${id}"] a`);
  await until('the save link', async () => (await link.count()) === 1);
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  assert.equal(download.suggestedFilename(), 'report.txt');
  assert.equal(readFileSync(await download.path(), 'utf8'), 'quarterly report\n');
  await until('the done download', () => transferState(id) === 'done');

  const browse = await askForFile('browse', outgoing);
  await decideInTrayApp(browse, 'allow');
  const open = page.locator(`#transfers li[data-id="${browse}"] button`);
  await until('the open button', async () => (await open.count()) === 1);
  await open.click();
  await until('the listing', async () => (await page.locator('#entries li').allTextContents())
    .some((text) => text.startsWith('report.txt · 17 bytes')));
  assert.equal(await page.locator('#folderPath').textContent(), outgoing);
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

// Last, as it reloads the page: the file chosen before the reload is gone with it.
test('an upload allowed after a reload is sent with the file chosen again, or cancelled', async () => {
  const again = join(incoming, 'again.txt');
  const id = await askForFile('upload', again, 'chosen twice\n');
  await page.reload();
  await decideInTrayApp(id, 'allow');
  const item = page.locator(`#transfers li[data-id="${id}"]`);
  await until('the offer to choose it again', async () => (await item.locator('input.again').count()) === 1);
  const local = mkdtempSync(join(work, 'local-'));
  writeFileSync(join(local, 'other.txt'), 'not the allowed size\n');
  await item.locator('input.again').setInputFiles(join(local, 'other.txt'));
  await until('the size refused', async () => (await page.locator('#error').textContent()) ===
    'That file has 21 bytes; the person allowed one of 13.');
  assert.equal(transferState(id), 'allowed');
  writeFileSync(join(local, 'again.txt'), 'chosen twice\n');
  await item.locator('input.again').setInputFiles(join(local, 'again.txt'));
  await until('the done transfer', () => transferState(id) === 'done');
  assert.equal(readFileSync(again, 'utf8'), 'chosen twice\n');

  const given = join(incoming, 'given-up.txt');
  const other = await askForFile('upload', given, 'never sent\n');
  await page.reload();
  await decideInTrayApp(other, 'allow');
  const cancel = page.locator(`#transfers li[data-id="${other}"] button.cancel`);
  await until('the cancel button', async () => (await cancel.count()) === 1);
  await cancel.click();
  await until('the cancelled transfer', () => transferState(other) === 'cancelled');
  await until('cancelled on the page', async () => (await page.locator(`#transfers li[data-id="${other}"]`).getAttribute('data-state')) === 'cancelled');
  assert.ok(!existsSync(given));
});
