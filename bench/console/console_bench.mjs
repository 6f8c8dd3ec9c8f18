// Drives the console page in chromium: frames per second of the live view of a 1920x1080 display
// shown at full width, and the time from a change of the desktop (the root window's colour, set
// with xsetroot) until the page's view shows it.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';

const { chromium } = createRequire(join(process.env.MODULES, 'index.js'))('playwright-core');
const seconds = Number(process.env.SECONDS_TO_RUN);
const changes = Number(process.env.CHANGES);
const context = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'console-bench-')), {
  executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: process.getuid() !== 0,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  // The view is the page's width less its side panel; this makes it about 1920 wide.
  viewport: { width: 2400, height: 1400 }, deviceScaleFactor: 1,
});
const page = context.pages()[0] || await context.newPage();
await page.goto(process.env.URL);
await page.waitForFunction(() => document.querySelectorAll('#targets option').length > 0);
await page.click('#live');
await page.waitForFunction(() => Number(document.getElementById('view').dataset.frames) >= 3);

const frames = () => page.evaluate(() => Number(document.getElementById('view').dataset.frames));
const size = await page.evaluate(() => [document.getElementById('view').naturalWidth,
  document.getElementById('view').naturalHeight]);
const startFrames = await frames();
const start = performance.now();
await new Promise((done) => setTimeout(done, seconds * 1000));
const fps = ((await frames()) - startFrames) / ((performance.now() - start) / 1000);

// The pointer of a fresh X server sits in the middle of the screen and is drawn into the view, so
// the colour is watched at points of bare root window away from it (and from the tray at the top
// right). The page notes, as each frame is shown, whether it has the colour; the times are read
// on one clock (performance.timeOrigin + now() is the same epoch in node and in the page).
const points = [[0.25, 0.75], [0.75, 0.75], [0.25, 0.25]];
await page.evaluate(() => {
  const view = document.getElementById('view');
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const context2d = canvas.getContext('2d', { willReadFrequently: true });
  new MutationObserver(() => {
    const watch = window.colourWatch;
    if (!watch || watch.shownAt) return;
    const now = performance.timeOrigin + performance.now();
    const shown = watch.points.every(([fx, fy]) => {
      context2d.drawImage(view, Math.floor(fx * view.naturalWidth), Math.floor(fy * view.naturalHeight), 1, 1, 0, 0, 1, 1);
      const pixel = context2d.getImageData(0, 0, 1, 1).data;
      return watch.rgb.every((value, k) => Math.abs(pixel[k] - value) < 40);
    });
    if (shown) watch.shownAt = now;
  }).observe(view, { attributes: true, attributeFilter: ['data-frames'] });
});
const latencies = [];
const colours = [['#ff0000', [255, 0, 0]], ['#0000ff', [0, 0, 255]]];
for (let i = 0; i < changes; ++i) {
  const [name, rgb] = colours[i % 2];
  await page.evaluate(([wanted, at]) => { window.colourWatch = { rgb: wanted, points: at, shownAt: null }; }, [rgb, points]);
  // xsetroot has made the change when it has ended: it flushes its requests as it closes.
  execFileSync('xsetroot', ['-solid', name]);
  const changed = performance.timeOrigin + performance.now();
  const shownAt = await (await page.waitForFunction(() => window.colourWatch.shownAt, null, { polling: 20, timeout: 10000 })).jsonValue();
  latencies.push(shownAt - changed);
}
latencies.sort((a, b) => a - b);
const median = latencies[Math.floor(latencies.length / 2)];
console.log(`view ${size[0]}x${size[1]} of a 1920x1080 display`);
console.log(`frames per second: ${fps.toFixed(1)} over ${seconds} s`);
console.log(`change to view: median ${median.toFixed(0)} ms, min ${latencies[0].toFixed(0)} ms, ` +
  `max ${latencies[latencies.length - 1].toFixed(0)} ms over ${latencies.length} changes`);
await context.close();
