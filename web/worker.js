// The page's decoder: the WebAssembly core reads the picked file in slices
// (File.slice, read synchronously, which only a worker may do) and streams
// the album, one track after the other without a gap, to the audio worklet
// through the port the page hands over.
/* global createZelvorCore, importScripts, FileReaderSync */
'use strict';

// What the single-file page sets up before this script, in place of the
// site's separate file.
if (typeof createZelvorCore === 'undefined') {
  importScripts('zelvor_core.js');
}

const SampleRate = 22050;
const BatchSamples = 8192; // a full batch of the core, left and right
// Frames decoded ahead of what the worklet has played: about 0.75 s.
const FramesAhead = 16384;
// Reads of the file go through one window this long, so that the core's
// many small reads of one stretch cost one slice.
const WindowBytes = 256 * 1024;

let core = null;
let file = null;
let window0 = -1;
let windowBytes = null;
let port = null;
let tracks = [];

// The stream: which generation of playback it belongs to (a seek or a
// change of track starts a new one), where it is, and how far it runs ahead.
const stream = {
  gen: 0,
  playing: false,
  open: false,
  track: 0,
  frame: 0,
  queued: 0,
  noted: 0,
};

function readSlice(position, size) {
  const end = Math.min(position + size, file.size);
  if (position >= end) return new ArrayBuffer(0);
  if (windowBytes === null || position < window0 || end > window0 + windowBytes.byteLength) {
    window0 = position;
    try {
      windowBytes = new FileReaderSync().readAsArrayBuffer(
        file.slice(position, Math.max(end, Math.min(position + WindowBytes, file.size))));
    } catch (error) {
      window0 = -1;
      windowBytes = null;
      return new ArrayBuffer(0);
    }
  }
  return windowBytes.slice(position - window0, end - window0);
}

async function loadCore() {
  if (core === null) {
    core = await createZelvorCore({readSlice});
  }
  return core;
}

async function openFile(picked) {
  await loadCore();
  file = picked;
  window0 = -1;
  windowBytes = null;
  stopStream();
  const count = core._webOpen(file.size);
  const identity = core.UTF8ToString(core._webIdentity());
  tracks = [];
  for (let number = 0; number < count; ++number) {
    // RowState: 0 ready, 1 no track where the catalogue places it (a
    // bundle of fewer tracks), anything else damaged.
    const rowState = core._webStart(number, 0);
    tracks.push({
      number,
      title: core.UTF8ToString(core._webTitle(number)),
      frames: core._webLength(),
      missing: rowState === 1,
      problem: core.UTF8ToString(core._webProblem()),
    });
  }
  if (identity === '' || tracks.every((track) => track.problem !== '')) {
    file = null;
    postMessage({type: 'refused', name: picked.name});
    return;
  }
  postMessage({type: 'opened', name: picked.name, identity, tracks});
}

// The bundle among the files of a picked folder (each with its path inside
// it, the folder's own name first), looked for by the core in a copy of the
// folder's tree of empty files.
async function openFolder(files) {
  await loadCore();
  const root = '/picked';
  core.FS.mkdirTree(root);
  const byPath = new Map();
  for (const {path: inside, file: picked} of files) {
    const path = `${root}/${inside}`;
    core.FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
    core.FS.writeFile(path, '');
    byPath.set(path, picked);
  }
  const top = files.length > 0 ? files[0].path.split('/')[0] : '';
  const folder = `${root}/${top}`;
  const found = core.UTF8ToString(withText(folder, (text) => core._webBundleInFolder(text)));
  removeTree(root);
  if (found === '' || !byPath.has(found)) {
    postMessage({type: 'refused', name: top || 'The folder', folder: true});
    return;
  }
  await openFile(byPath.get(found));
}

// Calls call with text in the module's memory.
function withText(text, call) {
  const size = text.length * 4 + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  try {
    return call(at);
  } finally {
    core._free(at);
  }
}

function removeTree(path) {
  for (const name of core.FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const inner = `${path}/${name}`;
    if (core.FS.isDir(core.FS.stat(inner).mode)) removeTree(inner);
    else core.FS.unlink(inner);
  }
  core.FS.rmdir(path);
}

function stopStream() {
  stream.playing = false;
  stream.open = false;
  stream.gen += 1;
}

// Opens the first track from stream.track on that can be streamed, saying
// which were skipped; false past the album's end.
function openStreamTrack() {
  while (stream.track < tracks.length) {
    if (core._webStart(stream.track, stream.frame) === 0) {
      stream.open = true;
      stream.noted = 0;
      return true;
    }
    if (!tracks[stream.track].missing) {
      postMessage({type: 'skipped', track: stream.track,
                   problem: core.UTF8ToString(core._webProblem())});
    }
    stream.track += 1;
    stream.frame = 0;
  }
  return false;
}

function pump() {
  while (stream.playing && stream.queued < FramesAhead) {
    if (!stream.open && !openStreamTrack()) {
      stream.playing = false;
      port.postMessage({type: 'end', gen: stream.gen});
      return;
    }
    const count = core._webFill();
    if (count > 0) {
      const at = core._webSamples() / 2;
      const samples = core.HEAP16.slice(at, at + count);
      port.postMessage({type: 'chunk', gen: stream.gen, track: stream.track, frame: stream.frame,
                        samples}, [samples.buffer]);
      stream.frame += count / 2;
      stream.queued += count / 2;
    }
    const noted = core._webNotedBlocks();
    if (noted > stream.noted) {
      stream.noted = noted;
      postMessage({type: 'damaged', track: stream.track, blocks: noted});
    }
    if (count < BatchSamples) {
      stream.open = false;
      stream.track += 1;
      stream.frame = 0;
    }
  }
}

function play(track, frame, gen) {
  stream.gen = gen;
  stream.playing = true;
  stream.open = false;
  stream.track = track;
  stream.frame = Math.max(0, Math.floor(frame));
  stream.queued = 0;
  port.postMessage({type: 'flush', gen});
  pump();
}

onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
  case 'port':
    port = message.port;
    port.onmessage = (portEvent) => {
      const note = portEvent.data;
      if (note.type === 'consumed' && note.gen === stream.gen) {
        stream.queued -= note.frames;
        pump();
      }
    };
    break;
  case 'open':
    openFile(message.file).catch((error) => {
      console.error(error);
      postMessage({type: 'refused', name: message.file.name});
    });
    break;
  case 'open-folder':
    openFolder(message.files).catch((error) => {
      console.error(error);
      postMessage({type: 'refused', name: 'The folder', folder: true});
    });
    break;
  case 'play':
    if (file !== null) play(message.track, message.frame, message.gen);
    break;
  case 'stop':
    stopStream();
    if (port !== null) port.postMessage({type: 'flush', gen: stream.gen});
    break;
  default:
    break;
  }
};

postMessage({type: 'ready', sampleRate: SampleRate});
