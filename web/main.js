// The page: opens the bundle the user picks or drops, lists its tracks and
// plays the album through the worker (the decoder) and the audio worklet,
// with the system's media controls and the position kept per bundle.
import {setUpExport} from './export.js';
import {forgetLastOpened, formatTime, loadLastOpened, loadSaved, saveLastOpened,
        saveSaved} from './storage.js';

const StreamRate = 22050;
const Album = 'Zelvor Soundtrack';
const Artist = 'Zelvor';
// "Previous" within this many seconds of a track's start goes to the track
// before; later it starts the track again.
const RestartSeconds = 3;
const SeekStepSeconds = 5;
const PlayShape = 'M7 5v14l12-7z';
const PauseShape = 'M6 5h4v14H6zM14 5h4v14h-4z';

const $ = (id) => document.getElementById(id);
const ui = {
  input: $('file-input'), folder: $('folder-input'), reopen: $('reopen'),
  shuffle: $('shuffle'), repeat: $('repeat'),
  loudness: $('loudness'),
  message: $('message'), player: $('player'), tracks: $('tracks'),
  number: $('track-number'), title: $('track-title'), time: $('time'), length: $('length'),
  seek: $('seek'), play: $('play'), previous: $('previous'), next: $('next'), volume: $('volume'),
};

const state = {
  identity: '',
  tracks: [],
  track: 0,
  frame: 0,
  playing: false,
  // The stream in the worker starts again (a seek, another track) with a
  // new generation; reports of older ones are ignored.
  gen: 0,
  streamed: false, // the worker's stream stands where state says
  seeking: false,
  shuffle: false,
  repeat: false,
  loudness: 'album', // album, track or off, as zelvor-play's --gain
  gains: null, // the worker's figures once every track is measured
  // The track numbers in the order they play: all of them in the
  // catalogue's order, or the playable ones shuffled.
  order: [],
  heard: -1, // the latest generation whose samples the audio graph has played
};

// The single file (zelvortrack.html) carries the worker's and the worklet's
// scripts and the icon inside itself; the site has them beside the page.
const inlined = window.zelvortrackInline;
const iconUrl = inlined ? inlined.icon : new URL('icon.svg', document.baseURI).href;

const scriptUrl = (name) => (inlined
  ? URL.createObjectURL(new Blob([inlined[name]], {type: 'text/javascript'}))
  : 'worker.js');
const worker = new Worker(scriptUrl('worker.js'));
// A second worker measures the loudness, so that the first streams on, and
// writes the files of an export.
const measurer = new Worker(scriptUrl('measurer.js'), {name: 'measurer'});
const keep = setUpExport(measurer);
const channel = new MessageChannel();
worker.postMessage({type: 'port', port: channel.port1}, [channel.port1]);

let audio = null; // {context, node, gain}
let captured = null; // resolves the samples the worklet hands back

let making = null; // the audio graph being made, once

// The audio graph, made on the first call: every caller gets the same.
function audioGraph() {
  if (making === null) making = makeAudioGraph();
  return making;
}

async function makeAudioGraph() {
  let context;
  try {
    context = new AudioContext({sampleRate: StreamRate, latencyHint: 'playback'});
  } catch (error) {
    context = new AudioContext({latencyHint: 'playback'});
  }
  // A page opened from file:// has no origin of its own, and a worklet's
  // module is fetched as from another: a data: URL is what it may load.
  await context.audioWorklet.addModule(inlined
    ? `data:text/javascript;charset=utf-8,${encodeURIComponent(inlined['worklet.js'])}`
    : 'worklet.js');
  const node = new AudioWorkletNode(context, 'zelvor-source',
                                    {numberOfInputs: 0, outputChannelCount: [2]});
  const gain = new GainNode(context, {gain: Number(ui.volume.value)});
  node.connect(gain).connect(context.destination);
  node.port.postMessage({type: 'worker', port: channel.port2}, [channel.port2]);
  node.port.onmessage = (event) => fromWorklet(event.data);
  audio = {context, node, gain};
  sendGains();
  return audio;
}

function setMessage(text) {
  ui.message.textContent = text;
}

// Opens what the user picked or dropped: files (a bundle, a CD image, a cue
// sheet with its data files), or a folder's files with their paths in it;
// handles, where the browser gave them, are kept once the bundle opens.
function openPicked(files, folder, handles = null) {
  if (files.length === 0) return;
  stop();
  opening = handles;
  setMessage(folder ? 'Looking for zelvormusic.bun in the folder…' : `Opening ${files[0].path}…`);
  worker.postMessage({type: 'open', files, folder});
  measurer.postMessage({type: 'open', files, folder, measure: true});
}

function openFiles(fileList) {
  openPicked([...fileList].map((file) => ({path: file.name, file})), false);
}

// Where the browser has file system access (Chromium), the pickers and a
// drop give handles, which are kept for a later visit's "Reopen"; elsewhere
// (Firefox, Safari) the file inputs work alone and nothing of this shows.
const canKeep = typeof window.showOpenFilePicker === 'function' && 'indexedDB' in window;
let opening = null; // the handles of what is being opened
let lastOpened = null; // {name, handles} kept from an earlier visit

// The name the page gives what handles open: the folder's, the cue sheet's
// among several files, or the file's (as the worker names them).
function handlesName(handles) {
  return (handles.find((handle) => /\.cue$/i.test(handle.name)) || handles[0]).name;
}

async function addFolderFiles(directory, path, files) {
  for await (const entry of directory.values()) {
    const inside = `${path}/${entry.name}`;
    if (entry.kind === 'directory') await addFolderFiles(entry, inside, files);
    else files.push({path: inside, file: await entry.getFile()});
  }
}

// What the page says when handles cannot be read: the file moved or
// deleted, or the browser (its user) not letting the page read it.
function readProblem(name, error) {
  if (error.name === 'NotFoundError') {
    return `${name} is no longer there: it was moved or deleted. Open it again with the buttons above.`;
  }
  if (error.name === 'NotAllowedError' || error.name === 'SecurityError') {
    return `Reading ${name} again was not allowed. Open it with the buttons above.`;
  }
  return `${name} could not be read: ${error.message}`;
}

// Opens the files behind handles as the inputs' files are opened: one
// folder's handle as the folder input's files, with their paths in it.
// False, with a message, when they cannot be read.
async function openHandles(handles) {
  const name = handlesName(handles);
  try {
    if (handles.length === 1 && handles[0].kind === 'directory') {
      setMessage(`Reading ${name}…`);
      const files = [];
      await addFolderFiles(handles[0], name, files);
      if (files.length === 0) {
        setMessage(`${name} is empty.`);
        return false;
      }
      openPicked(files, true, handles);
    } else {
      const files = await Promise.all(handles.map(async (handle) =>
        ({path: handle.name, file: await handle.getFile()})));
      openPicked(files, false, handles);
    }
    return true;
  } catch (error) {
    setMessage(readProblem(name, error));
    return false;
  }
}

// The pickers' handles, or nothing when the user closed the picker.
async function pickHandles(pick) {
  try {
    await openHandles(await pick());
  } catch (error) {
    if (error.name !== 'AbortError') setMessage(`The file could not be picked: ${error.message}`);
  }
}

function showReopen() {
  ui.reopen.hidden = lastOpened === null || state.tracks.length > 0;
  if (lastOpened !== null) ui.reopen.textContent = `Reopen ${lastOpened.name}`;
}

// The click is the gesture the browser asks for before it lets the page
// read the files again; what cannot be read is forgotten.
async function reopen() {
  const {name, handles} = lastOpened;
  let opened = false;
  try {
    for (const handle of handles) {
      if ((await handle.queryPermission({mode: 'read'})) !== 'granted' &&
          (await handle.requestPermission({mode: 'read'})) !== 'granted') {
        throw new DOMException('refused', 'NotAllowedError');
      }
    }
    opened = await openHandles(handles);
  } catch (error) {
    setMessage(readProblem(name, error));
  }
  if (!opened) {
    lastOpened = null;
    showReopen();
    await forgetLastOpened();
  }
}

function renderTracks() {
  // The rows a bundle of fewer tracks leaves empty are not listed.
  const listed = state.tracks.filter((track) => !track.missing);
  ui.tracks.replaceChildren(...listed.map((track) => {
    const item = document.createElement('li');
    item.dataset.number = track.number;
    item.tabIndex = 0;
    const number = document.createElement('span');
    number.className = 'number';
    number.textContent = String(track.number);
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = track.title;
    const length = document.createElement('span');
    length.className = 'length';
    if (track.problem) {
      item.classList.add('damaged');
      length.textContent = 'damaged';
      item.title = track.problem;
      item.setAttribute('aria-label', `${track.number} ${track.title}: damaged, ${track.problem}`);
    } else {
      length.textContent = formatTime(track.frames / StreamRate);
    }
    item.append(number, title, length);
    return item;
  }));
}

function currentTrack() {
  return state.tracks[state.track];
}

function showTrack() {
  const track = currentTrack();
  if (!track) return;
  ui.number.textContent = `${track.number}.`;
  ui.title.textContent = track.title;
  ui.length.textContent = formatTime(track.frames / StreamRate);
  ui.seek.max = String(track.frames / StreamRate);
  for (const item of ui.tracks.children) {
    item.setAttribute('aria-current', String(Number(item.dataset.number) === state.track));
  }
  if ('mediaSession' in navigator) {
    navigator.mediaSession.metadata = new MediaMetadata({
      title: track.title, artist: Artist, album: Album,
      artwork: [{src: iconUrl, sizes: '512x512', type: 'image/svg+xml'}],
    });
  }
  showTime();
}

function showTime() {
  const seconds = state.frame / StreamRate;
  ui.time.textContent = formatTime(seconds);
  if (!state.seeking) ui.seek.value = String(seconds);
  const track = currentTrack();
  if ('mediaSession' in navigator && track && track.frames > 0) {
    navigator.mediaSession.setPositionState({
      duration: track.frames / StreamRate, playbackRate: 1,
      position: Math.min(seconds, track.frames / StreamRate),
    });
  }
}

function showPlaying() {
  document.getElementById('play-shape').setAttribute('d', state.playing ? PauseShape : PlayShape);
  ui.play.setAttribute('aria-label', state.playing ? 'Pause' : 'Play');
  if ('mediaSession' in navigator) {
    navigator.mediaSession.playbackState = state.playing ? 'playing' : 'paused';
  }
}

function remember() {
  if (state.identity === '') return;
  saveSaved(state.identity, {track: state.track, frame: state.frame,
                             volume: Number(ui.volume.value), shuffle: state.shuffle,
                             repeat: state.repeat, loudness: state.loudness});
}

// A new order of play: shuffled, the current track first and then the other
// playable ones at random; else every track in the catalogue's order.
function makeOrder() {
  if (!state.shuffle) {
    state.order = state.tracks.map((track) => track.number);
    return;
  }
  const rest = state.tracks.filter((track) => !track.problem && track.number !== state.track)
    .map((track) => track.number);
  for (let i = rest.length - 1; i > 0; --i) {
    const j = Math.floor(Math.random() * (i + 1));
    [rest[i], rest[j]] = [rest[j], rest[i]];
  }
  state.order = [state.track, ...rest];
}

// Each track's loudness gain as a factor, for the worklet: the album's
// gain for every track, each track's own, or none; none while not measured.
function sendGains() {
  ui.loudness.value = state.loudness;
  if (audio === null) return;
  const factor = (decibels) => (Number.isFinite(decibels) ? 10 ** (decibels / 20) : 1);
  const factors = state.tracks.map((track) => {
    if (state.gains === null || state.loudness === 'off') return 1;
    return factor(state.loudness === 'album' ? state.gains.album : state.gains.track[track.number]);
  });
  audio.node.port.postMessage({type: 'gains', factors});
}

function showModes() {
  ui.shuffle.setAttribute('aria-pressed', String(state.shuffle));
  ui.repeat.setAttribute('aria-pressed', String(state.repeat));
}

function setModes(shuffle, repeat) {
  const reorder = shuffle !== state.shuffle || state.order.length === 0;
  state.shuffle = shuffle;
  state.repeat = repeat;
  if (reorder) makeOrder();
  showModes();
  worker.postMessage({type: 'order', order: state.order, repeat: state.repeat});
}

// Starts the stream at track and frame; the worker skips what cannot be
// played from there on. The state says so at once, so that a seek or a
// pause while the audio graph is first made applies to this start.
async function startAt(track, frame) {
  state.gen += 1;
  const gen = state.gen;
  state.track = track;
  state.frame = frame;
  state.streamed = true;
  state.playing = true;
  showTrack();
  showPlaying();
  const {context} = await audioGraph();
  if (gen !== state.gen || !state.playing) {
    // Moved elsewhere or paused meanwhile: that start or pause holds.
    if (gen === state.gen) state.streamed = false;
    return;
  }
  worker.postMessage({type: 'play', track, frame, gen, order: state.order,
                      repeat: state.repeat});
  await context.resume();
}

async function play() {
  if (state.tracks.length === 0) return;
  if (state.streamed && audio !== null) {
    state.playing = true;
    await audio.context.resume();
    showPlaying();
  } else {
    await startAt(state.track, state.frame);
  }
}

async function pause() {
  state.playing = false;
  if (audio !== null) await audio.context.suspend();
  showPlaying();
  remember();
}

function stop() {
  if (state.playing) remember();
  state.playing = false;
  state.streamed = false;
  state.gen += 1;
  worker.postMessage({type: 'stop'});
  if (audio !== null) audio.context.suspend();
  showPlaying();
}

// Moves to track at frame, playing on if it played.
function moveTo(track, frame) {
  if (track < 0 || track >= state.tracks.length) return;
  if (state.playing) {
    startAt(track, frame);
  } else {
    state.track = track;
    state.frame = frame;
    state.streamed = false;
    worker.postMessage({type: 'stop'});
    showTrack();
    remember();
  }
}

function seekTo(seconds) {
  const track = currentTrack();
  if (!track) return;
  const limit = Math.max(0, track.frames - 1);
  moveTo(state.track, Math.min(limit, Math.max(0, Math.round(seconds * StreamRate))));
}

// The track step places from the current one in the order of play, or -1
// past either end of an order that does not repeat.
function stepInOrder(step) {
  const count = state.order.length;
  const at = state.order.indexOf(state.track) + step;
  if (at >= 0 && at < count) return state.order[at];
  return state.repeat && count > 0 ? state.order[(at + count) % count] : -1;
}

function next() {
  const track = stepInOrder(1);
  if (track >= 0) moveTo(track, 0);
}

function previous() {
  const track = stepInOrder(-1);
  if (state.frame > RestartSeconds * StreamRate || track < 0) {
    moveTo(state.track, 0);
  } else {
    moveTo(track, 0);
  }
}

function fromWorklet(message) {
  if (message.type === 'captured') {
    if (captured !== null) captured(message.samples);
    captured = null;
    return;
  }
  if (message.gen !== state.gen) return;
  if (message.type === 'position') {
    state.heard = message.gen;
    const changed = message.track !== state.track;
    state.track = message.track;
    state.frame = message.frame;
    if (changed) showTrack();
    else showTime();
  } else if (message.type === 'ended') {
    stop();
    state.track = 0;
    state.frame = 0;
    showTrack();
    remember();
  }
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'opened') {
    state.identity = message.identity;
    state.tracks = message.tracks;
    const saved = loadSaved(message.identity);
    const first = state.tracks.findIndex((track) => !track.problem);
    state.track = first;
    state.frame = 0;
    if (saved && state.tracks[saved.track] && !state.tracks[saved.track].problem) {
      state.track = saved.track;
      state.frame = Math.min(saved.frame, Math.max(0, state.tracks[saved.track].frames - 1));
    }
    if (saved && typeof saved.volume === 'number') setVolume(saved.volume);
    state.order = [];
    setModes(saved?.shuffle === true, saved?.repeat === true);
    state.gains = null;
    state.loudness = ['album', 'track', 'off'].includes(saved?.loudness) ? saved.loudness : 'album';
    sendGains();
    takeGains();
    const damaged = state.tracks.filter((track) => track.problem && !track.missing).length;
    const count = damaged === 1 ? '1 damaged track' : `${damaged} damaged tracks`;
    setMessage(damaged > 0 ? `${message.name}: ${count} will be skipped.` : '');
    if (opening !== null) {
      lastOpened = {name: handlesName(opening), handles: opening};
      saveLastOpened(lastOpened);
      opening = null;
    }
    showReopen();
    ui.player.hidden = false;
    renderTracks();
    keep.list(state.tracks);
    showTrack();
  } else if (message.type === 'refused') {
    keep.list([]);
    opening = null; // what cannot be played is not offered again
    setMessage(message.problem ? `${message.name}: ${message.problem}.`
      : `${message.name} is not a Zelvor music bundle (zelvormusic.bun) that can be played.`);
  } else if (message.type === 'skipped') {
    setMessage(`Track ${message.track} is damaged and was skipped: ${message.problem}`);
  } else if (message.type === 'damaged') {
    setMessage(`Track ${message.track} has ${message.blocks} damaged block(s).`);
  }
};

// The measurer's latest figures, taken for the bundle open when they are
// its own, whichever worker is done first.
let measured = null;
function takeGains() {
  if (measured !== null && measured.identity === state.identity && state.gains !== measured) {
    state.gains = measured;
    sendGains();
  }
}
measurer.onmessage = (event) => {
  if (event.data.type === 'gains') {
    measured = event.data;
    takeGains();
  } else {
    keep.news(event.data);
  }
};

function setVolume(volume) {
  const value = Math.min(1, Math.max(0, volume));
  ui.volume.value = String(value);
  if (audio !== null) audio.gain.gain.value = value;
}

ui.input.addEventListener('change', () => openFiles(ui.input.files));
if (canKeep) {
  // The inputs' clicks (a label's, the keyboard's) open the pickers that
  // give handles instead.
  ui.input.addEventListener('click', (event) => {
    event.preventDefault();
    pickHandles(() => window.showOpenFilePicker({multiple: true}));
  });
  if (typeof window.showDirectoryPicker === 'function') {
    ui.folder.addEventListener('click', (event) => {
      event.preventDefault();
      pickHandles(async () => [await window.showDirectoryPicker()]);
    });
  }
  ui.reopen.addEventListener('click', reopen);
  loadLastOpened().then((kept) => {
    lastOpened = kept;
    showReopen();
  });
}
ui.folder.addEventListener('change', () => {
  openPicked([...ui.folder.files].map((file) => ({path: file.webkitRelativePath, file})), true);
});
ui.play.addEventListener('click', () => (state.playing ? pause() : play()));
ui.next.addEventListener('click', next);
ui.loudness.addEventListener('change', () => {
  state.loudness = ui.loudness.value;
  sendGains();
  remember();
});
ui.shuffle.addEventListener('click', () => {
  setModes(!state.shuffle, state.repeat);
  remember();
});
ui.repeat.addEventListener('click', () => {
  setModes(state.shuffle, !state.repeat);
  remember();
});
ui.previous.addEventListener('click', previous);
ui.volume.addEventListener('input', () => {
  setVolume(Number(ui.volume.value));
  remember();
});
ui.seek.addEventListener('input', () => {
  state.seeking = true;
  ui.time.textContent = formatTime(Number(ui.seek.value));
});
ui.seek.addEventListener('change', () => {
  state.seeking = false;
  seekTo(Number(ui.seek.value));
});
ui.tracks.addEventListener('click', (event) => {
  const item = event.target.closest('li');
  if (item && !item.classList.contains('damaged')) startAt(Number(item.dataset.number), 0);
});
ui.tracks.addEventListener('keydown', (event) => {
  const item = event.target.closest('li');
  if (item && event.key === 'Enter' && !item.classList.contains('damaged')) {
    startAt(Number(item.dataset.number), 0);
  }
});

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey || state.tracks.length === 0) return;
  const target = event.target;
  const typing = (target instanceof HTMLInputElement && target.type !== 'file') ||
    target instanceof HTMLSelectElement;
  // Space on a button presses it, on the file input opens the picker.
  const ownSpace = target instanceof HTMLButtonElement ||
    (target instanceof HTMLInputElement && target.type === 'file');
  if (event.key === ' ' && !ownSpace) {
    event.preventDefault();
    if (state.playing) pause(); else play();
  } else if (typing) {
    return; // the range inputs keep their own arrow keys
  } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
    event.preventDefault();
    const step = event.key === 'ArrowRight' ? SeekStepSeconds : -SeekStepSeconds;
    seekTo(state.frame / StreamRate + step);
  } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
    event.preventDefault();
    setVolume(Number(ui.volume.value) + (event.key === 'ArrowUp' ? 0.05 : -0.05));
    remember();
  } else if (event.key === 'n') {
    next();
  } else if (event.key === 'p') {
    previous();
  } else if (event.key === 's') {
    ui.shuffle.click();
  } else if (event.key === 'r') {
    ui.repeat.click();
  }
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
// A drop's handles must be asked for while the event runs, and come later;
// a drop that gives none (another browser, files from elsewhere) opens its
// files as they are.
const dropGivesHandles = canKeep && typeof DataTransferItem === 'function' &&
  'getAsFileSystemHandle' in DataTransferItem.prototype;
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = [...event.dataTransfer.files];
  const asked = dropGivesHandles
    ? [...event.dataTransfer.items].filter((item) => item.kind === 'file')
      .map((item) => item.getAsFileSystemHandle().catch(() => null))
    : [];
  Promise.all(asked).then((handles) => {
    // Items made by a script rather than a drag give no handle (undefined).
    if (handles.length > 0 && handles.every((handle) => handle)) openHandles(handles);
    else openFiles(files);
  });
});

// The system's media controls: the lock screen, media keys and media panels.
const mediaHandlers = {
  play: () => play(),
  pause: () => pause(),
  stop: () => stop(),
  previoustrack: () => previous(),
  nexttrack: () => next(),
  seekto: (details) => seekTo(details.seekTime),
  seekbackward: (details) => seekTo(state.frame / StreamRate - (details.seekOffset || SeekStepSeconds)),
  seekforward: (details) => seekTo(state.frame / StreamRate + (details.seekOffset || SeekStepSeconds)),
};
if ('mediaSession' in navigator) {
  for (const [action, handler] of Object.entries(mediaHandlers)) {
    try {
      navigator.mediaSession.setActionHandler(action, handler);
    } catch (error) {
      // A browser without this action: the others still work.
    }
  }
}

// The served site keeps its files for opening offline; the single file has
// them inside itself.
if (!inlined && 'serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js').catch((error) => console.warn(error));
}

setInterval(() => {
  if (state.playing) remember();
}, 2000);
addEventListener('pagehide', remember);

// For the page's tests: the state, the media controls' handlers (which only
// the system calls otherwise) and the samples the worklet played while
// capturing (as decoded, or as output after the loudness gain).
window.zelvortrack = {
  state,
  mediaHandlers,
  capture(on, output = false) {
    return audioGraph().then(({node}) => new Promise((resolve) => {
      if (on) {
        node.port.postMessage({type: 'capture', on: true, output});
        resolve(null);
      } else {
        captured = resolve;
        node.port.postMessage({type: 'capture', on: false});
      }
    }));
  },
};
