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

// ---- chat and files ----

// What the worker shows the person ("support/state.json"), polled once a second. Bytes move only
// for a request the person has allowed there; the console checks that again for every request.
const waitingUploads = new Map();  // request id -> the File to send once allowed
const moved = new Set();           // request ids whose bytes this page has moved or tried to
const saved = new Map();           // request id -> { name, url } of a fetched file
let shownMessages = '';
let shownTransfers = '';
let folder = null;                 // { id, root, path } of the allowed folder being browsed

const directionLabel = { browse: 'Browse', upload: 'Send to computer', download: 'Fetch from computer' };
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);

function showMessages(messages) {
  const text = JSON.stringify(messages);
  if (text === shownMessages) return;  // keeps a selection in place while nothing changed
  shownMessages = text;
  $('messages').replaceChildren(...messages.map((message) => {
    const item = document.createElement('li');
    item.textContent = `${message.from}: ${message.text}`;
    return item;
  }));
  $('messages').scrollTop = $('messages').scrollHeight;
}

async function sendUpload(id, file) {
  const response = await fetch(`upload/${id}`, {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file,
  }).catch(() => null);
  const reply = response && response.ok ? await response.json() : { error: 'The console cannot be reached.' };
  if ('error' in reply) showError(String(reply.error));
}

async function fetchDownload(id, path) {
  const response = await fetch(`download/${id}`).catch(() => null);
  if (!response) return showError('The console cannot be reached.');
  if (!response.ok) {
    const reply = await response.json().catch(() => ({ error: `The console refused the request (${response.status}).` }));
    return showError(String(reply.error));
  }
  saved.set(id, { name: baseName(path), url: URL.createObjectURL(await response.blob()) });
}

// An allowed upload whose file this page does not have (it was chosen before a reload): the file
// chosen again, or the request given up, so that it never stays allowed for good.
function offerUploadAgain(transfer) {
  const choose = document.createElement('input');
  choose.type = 'file';
  choose.className = 'again';
  choose.setAttribute('aria-label', 'Choose the file again');
  choose.onchange = () => {
    clearError();
    const file = choose.files[0];
    if (!file) return;
    if (file.size !== transfer.size) {
      return showError(`That file has ${file.size} bytes; the person allowed one of ${transfer.size}.`);
    }
    moved.add(transfer.id);
    sendUpload(transfer.id, file);
  };
  const cancel = document.createElement('button');
  cancel.className = 'cancel';
  cancel.textContent = 'Cancel';
  cancel.onclick = () => { clearError(); ask('cancel', { id: transfer.id }); };
  return [choose, ' ', cancel];
}

// Moves the bytes of requests that have just been allowed, once each.
function moveAllowed(transfers) {
  for (const transfer of transfers) {
    if (transfer.state !== 'allowed' || moved.has(transfer.id)) continue;
    if (transfer.direction === 'upload' && waitingUploads.has(transfer.id)) {
      moved.add(transfer.id);
      sendUpload(transfer.id, waitingUploads.get(transfer.id));
      waitingUploads.delete(transfer.id);
    } else if (transfer.direction === 'download' && transfer.movedBy === 'operator') {
      moved.add(transfer.id);
      fetchDownload(transfer.id, transfer.path);
    }
  }
}

function showTransfers(transfers) {
  // Redrawn only when something changed, so that a button is not replaced under the pointer.
  const text = JSON.stringify([transfers, [...saved.keys()], [...moved]]);
  if (text === shownTransfers) return;
  shownTransfers = text;
  $('transfers').replaceChildren(...transfers.map((transfer) => {
    const item = document.createElement('li');
    item.dataset.id = transfer.id;
    item.dataset.state = transfer.state;
    const size = transfer.direction === 'browse' ? '' : ` · ${transfer.position}/${transfer.size} bytes`;
    item.append(`${directionLabel[transfer.direction] || transfer.direction} · ${transfer.state}${size} · ${transfer.path}`);
    if (transfer.error) {
      const error = document.createElement('div');
      error.className = 'failed';
      error.textContent = transfer.error;
      item.append(error);
    }
    const file = saved.get(transfer.id);
    if (file) {
      const link = document.createElement('a');
      link.href = file.url;
      link.download = file.name;
      link.textContent = `Save ${file.name}`;
      item.append(' ', link);
    }
    if (transfer.direction === 'upload' && transfer.state === 'allowed' && transfer.movedBy === 'operator' &&
        !moved.has(transfer.id) && !waitingUploads.has(transfer.id)) {
      item.append(' ', ...offerUploadAgain(transfer));
    }
    if (transfer.direction === 'browse' && transfer.state === 'allowed' && transfer.movedBy === 'operator') {
      const open = document.createElement('button');
      open.textContent = 'Open folder';
      open.onclick = () => { clearError(); openFolder(transfer.id, transfer.path, ''); };
      item.append(' ', open);
    }
    return item;
  }));
  // Browsing ends with the person's consent.
  if (folder && !transfers.some((t) => t.id === folder.id && t.state === 'allowed')) {
    folder = null;
    $('folder').hidden = true;
  }
}

async function openFolder(id, root, path) {
  const listing = await ask('browse', { id, path });
  if (!listing) return;
  folder = { id, root, path: listing.path };
  $('folder').hidden = false;
  $('folderPath').textContent = listing.path;
  $('folderUp').disabled = listing.path === root;
  $('entries').replaceChildren(...listing.entries.map((entry) => {
    const item = document.createElement('li');
    item.dataset.kind = entry.kind;
    const full = `${listing.path === '/' ? '' : listing.path}/${entry.name}`;
    if (entry.kind === 'folder') {
      const open = document.createElement('button');
      open.textContent = `${entry.name}/`;
      open.onclick = () => { clearError(); openFolder(id, root, full); };
      item.append(open);
    } else {
      item.append(entry.kind === 'file' ? `${entry.name} · ${entry.size} bytes` : `${entry.name} (${entry.kind})`);
      if (entry.kind === 'file') {
        const fetchIt = document.createElement('button');
        fetchIt.textContent = 'Ask to fetch';
        fetchIt.onclick = () => { clearError(); ask('request', { direction: 'download', path: full }); };
        item.append(' ', fetchIt);
      }
    }
    return item;
  }));
  $('folderInfo').textContent = listing.cut ? 'Only the first entries are shown.' : `${listing.entries.length} entries`;
}
$('folderUp').onclick = () => {
  if (!folder) return;
  clearError();
  openFolder(folder.id, folder.root, folder.path.slice(0, folder.path.lastIndexOf('/')) || '/');
};

async function refreshSupport() {
  const support = await ask('support', {});
  if (!support) return;
  showMessages(support.messages);
  moveAllowed(support.transfers);
  showTransfers(support.transfers);
}

async function sendChat() {
  clearError();
  if (await ask('chat', { text: $('chatText').value })) $('chatText').value = '';
}
$('chatSend').onclick = sendChat;
$('chatText').addEventListener('keydown', (event) => {
  if (event.key === 'Enter') sendChat();
});

$('ask').onclick = async () => {
  clearError();
  const direction = $('direction').value;
  let path = $('remotePath').value.trim();
  const file = $('uploadFile').files[0];
  if (direction === 'upload') {
    if (!file) return showError('Choose the file to send first.');
    // A folder (ending in /) receives the file under its own name.
    if (path.endsWith('/')) path += file.name;
  }
  const request = await ask('request', { direction, path, size: file ? file.size : 0 });
  if (request && direction === 'upload') waitingUploads.set(request.id, file);
};

// ---- presence ----

// Keeps the computer's "Being viewed" while the page is open, also when it shows nothing.
setInterval(() => { fetch('ping', { method: 'POST', body: '{}' }).catch(() => {}); }, 1000);
setInterval(refreshSupport, 1000);
refreshSupport();
refreshTargets();
