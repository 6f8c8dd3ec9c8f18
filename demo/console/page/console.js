'use strict';
// The operator console page: every request goes to the console program under this page's own
// address (which holds the token), as JSON: "helper" for the window helper, "tool" for the display
// tool. Errors are shown exactly as the programs wrote them.

const $ = (id) => document.getElementById(id);
const owner = 'console-' + crypto.randomUUID();
const keyTable = new Set(['Enter', 'Tab', 'Backspace', 'Delete', 'Escape', 'ArrowLeft',
  'ArrowRight', 'ArrowDown', 'ArrowUp', 'Home', 'End', 'PageUp', 'PageDown']);

function showError(text) { $('error').textContent = text; }
function clearError() { $('error').textContent = ''; }

// One request; its result, or null after showing its error.
async function ask(kind, request) {
  let response;
  try {
    response = await fetch(kind, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
    });
  } catch (failure) {
    showError('The console cannot be reached.');
    return null;
  }
  if (!response.ok) {
    showError(`The console refused the request (${response.status}).`);
    return null;
  }
  const reply = await response.json();
  if ('error' in reply) {
    showError(String(reply.error));
    return null;
  }
  return reply.result === undefined ? reply : reply.result;
}
const helper = (method, params) => ask('helper', params === undefined ? { method } : { method, params });
const tool = (method, params) => ask('tool', params === undefined ? { method } : { method, params });

// ---- targets and the live view ----

let source = null;  // sourceWidth and sourceHeight of the last frame
let live = false;
const frameTimes = [];

async function refreshTargets() {
  clearError();
  const listing = await helper('windows');
  if (!listing) return;
  if (listing.message) showError(listing.message);
  const chosen = $('targets').value;
  $('targets').replaceChildren(...listing.windows.map((entry) => {
    const option = new Option(entry.title, entry.id);
    option.selected = entry.id === chosen;
    return option;
  }));
}

function showReadout(frame) {
  const now = performance.now();
  frameTimes.push(now);
  while (frameTimes.length && now - frameTimes[0] > 1000) frameTimes.shift();
  $('readout').textContent = `${frameTimes.length} fps · ${frame.width}×${frame.height}` +
    ` of ${frame.sourceWidth}×${frame.sourceHeight}`;
}

async function liveLoop() {
  while (live && $('targets').value) {
    const maxWidth = Math.round($('stage').clientWidth * window.devicePixelRatio);
    const frame = await helper('capture', { windowId: $('targets').value, encoding: 'jpeg', maxWidth });
    if (!frame) {
      await new Promise((done) => setTimeout(done, 500));
      continue;
    }
    source = { width: frame.sourceWidth, height: frame.sourceHeight };
    $('view').src = `data:${frame.mimeType};base64,${frame.image}`;
    await $('view').decode().catch(() => {});
    $('view').dataset.frames = String(Number($('view').dataset.frames || 0) + 1);
    showReadout(frame);
  }
  live = false;
  $('live').textContent = 'Start view';
}

$('refresh').onclick = refreshTargets;
$('live').onclick = () => {
  live = !live;
  $('live').textContent = live ? 'Stop view' : 'Start view';
  if (live) liveLoop();
};
$('targets').onchange = () => { frameTimes.length = 0; };

// ---- pointer ----

// The helper maps x over the frame's width minus one point, so that 1 is the last point.
function normalised(event) {
  const box = $('view').getBoundingClientRect();
  const clamp = (value) => Math.min(1, Math.max(0, value));
  const sw = source ? source.width : box.width;
  const sh = source ? source.height : box.height;
  return {
    x: clamp(((event.clientX - box.left) / box.width) * (sw / Math.max(1, sw - 1))),
    y: clamp(((event.clientY - box.top) / box.height) * (sh / Math.max(1, sh - 1))),
  };
}

// Input keeps its order: each request waits for the one before it.
let inputChain = Promise.resolve();
function input(action, params = {}) {
  const windowId = $('targets').value;
  inputChain = inputChain.then(() => helper('input', { windowId, action, _pointerOwner: owner, ...params }));
  return inputChain;
}

// Moves are coalesced: only the newest waiting one is sent.
let waitingMove = null;
function move(action, point) {
  const queued = waitingMove !== null;
  waitingMove = { action, point };
  if (queued) return;
  inputChain = inputChain.then(() => {
    const next = waitingMove;
    waitingMove = null;
    return helper('input', { windowId: $('targets').value, action: next.action, _pointerOwner: owner, ...next.point });
  });
}

let press = null;  // { point, clientX, clientY, dragging }
const view = $('view');
view.addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  $('stage').focus();
  press = { point: normalised(event), clientX: event.clientX, clientY: event.clientY, dragging: false };
});
view.addEventListener('mousemove', (event) => {
  if (press && (event.buttons & 1)) {
    if (!press.dragging && Math.hypot(event.clientX - press.clientX, event.clientY - press.clientY) > 4) {
      press.dragging = true;
      clearError();
      input('pointerDown', press.point);
    }
    if (press.dragging) move('pointerMove', normalised(event));
  } else if ($('hover').checked) {
    move('move', normalised(event));
  }
});
window.addEventListener('mouseup', (event) => {
  if (!press || event.button !== 0) return;
  const released = press;
  press = null;
  if (released.dragging) {
    if (view.contains(event.target)) move('pointerMove', normalised(event));
    input('pointerUp');
  } else {
    clearError();
    input('click', released.point);
  }
});
view.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  clearError();
  input('rightClick', normalised(event));
});
let scrolling = false;
view.addEventListener('wheel', (event) => {
  event.preventDefault();
  if (scrolling || event.deltaY === 0) return;
  scrolling = true;
  // Positive is upward for the helper; one notch of the wheel is about 100 pixels here.
  const lines = Math.min(5, Math.max(1, Math.round(Math.abs(event.deltaY) / 100)));
  input('scroll', { ...normalised(event), delta: event.deltaY < 0 ? lines : -lines })
    .finally(() => { scrolling = false; });
}, { passive: false });

// ---- keyboard ----

$('stage').addEventListener('keydown', (event) => {
  if (keyTable.has(event.key)) {
    input('key', { key: event.key });
  } else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
    input('text', { text: event.key });
  } else {
    return;
  }
  event.preventDefault();
});
$('type').onclick = () => { clearError(); input('text', { text: $('text').value }); };
$('sendKey').onclick = () => { clearError(); input('key', { key: $('key').value }); };
for (const button of $('shortcuts').querySelectorAll('button')) {
  button.onclick = () => {
    clearError();
    const params = button.dataset.action === 'switchApp' ? { shift: button.dataset.shift === '1' }
      : { toClipboard: $('toClipboard').checked };
    input(button.dataset.action, params);
  };
}

// ---- clipboard ----

function showClipboard(content) {
  if (!content) return;
  if (content.mimeType === 'text/plain') {
    $('clipText').value = content.text;
    $('clipImage').hidden = true;
    $('clipInfo').textContent = `Text, ${content.text.length} characters`;
  } else {
    $('clipImage').src = `data:${content.mimeType};base64,${content.data}`;
    $('clipImage').hidden = false;
    $('clipInfo').textContent = `Image, ${content.width}×${content.height}`;
  }
}

async function readAfter(before) {
  const sequence = await tool('clipboardSequence');
  if (!sequence) return;
  if (before) await before();
  showClipboard(await tool('clipboardRead', { afterSequence: sequence.sequence }));
}

$('clipRead').onclick = async () => { clearError(); showClipboard(await tool('clipboardRead')); };
$('clipNext').onclick = () => { clearError(); return readAfter(null); };
$('clipCopy').onclick = () => { clearError(); return readAfter(() => input('copy')); };
$('clipWrite').onclick = async () => {
  clearError();
  if (await tool('clipboard', { mimeType: 'text/plain', text: $('clipText').value })) {
    $('clipInfo').textContent = 'Text written to the remote clipboard';
  }
};
$('clipWriteImage').onclick = () => {
  clearError();
  const file = $('clipFile').files[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = async () => {
    const data = String(reader.result).replace(/^data:[^,]*,/, '');
    if (await tool('clipboard', { mimeType: file.type, data })) {
      $('clipInfo').textContent = 'Image written to the remote clipboard';
    }
  };
  reader.readAsDataURL(file);
};

// ---- displays ----

let displays = [];
function showModes() {
  const display = displays.find((entry) => entry.id === $('display').value);
  $('mode').replaceChildren(...(display ? display.modes : []).map((mode) => {
    const option = new Option(`${mode.width}×${mode.height}${mode.current ? ' (current)' : ''}`, mode.id);
    option.selected = mode.current === 1;
    return option;
  }));
}
$('displays').onclick = async () => {
  clearError();
  const reply = await tool('displays');
  if (!reply) return;
  displays = reply.displays;
  $('display').replaceChildren(...displays.map((entry) =>
    new Option(`${entry.title} (${entry.width}×${entry.height})`, entry.id)));
  $('displayInfo').textContent = reply.message;
  showModes();
};
$('display').onchange = showModes;
$('resolution').onclick = async () => {
  clearError();
  const applied = await tool('resolution', { displayId: $('display').value, modeId: $('mode').value });
  if (applied) $('displayInfo').textContent = `Switched to ${applied.width}×${applied.height}`;
};

// ---- presence ----

// Keeps the computer's "Being viewed" while the page is open, also when it shows nothing.
setInterval(() => { fetch('ping', { method: 'POST', body: '{}' }).catch(() => {}); }, 1000);
refreshTargets();
