// The page's decoder: the WebAssembly core reads the picked files in place,
// in slices (WORKERFS: File.slice read synchronously, which only a worker
// may do), and streams the album, one track after the other without a gap,
// to the audio worklet through the port the page hands over.
/* global createZelvorCore, fflate, importScripts, readInWindows */
'use strict';

// What the single-file page puts before this script, in place of the site's
// separate files. The worker that measures the loudness also exports, with
// the core that holds the encoders and the zip writer; the one that streams
// loads the smaller.
if (typeof createZelvorCore === 'undefined') {
  if (self.name === 'measurer') {
    importScripts('zelvor_export_core.js', 'file_window.js', 'fflate.js');
  } else {
    importScripts('zelvor_core.js', 'file_window.js');
  }
}

const BatchSamples = 8192; // a full batch of the core, left and right
// Frames decoded ahead of what the worklet has played: about 0.75 s.
const FramesAhead = 16384;
// Where the picked files are mounted.
const Picked = '/picked';

let core = null;
let opened = false;
let port = null;
let tracks = [];

// The stream: which generation of playback it belongs to (a seek or a
// change of track starts a new one), where it is, and how far it runs ahead.
const stream = {
  gen: 0,
  playing: false,
  open: false,
  // The tracks in the order they play (shuffled or not), where in it the
  // stream is, and whether the order starts again after its last.
  order: [],
  index: 0,
  repeat: false,
  track: 0,
  frame: 0,
  queued: 0,
  noted: 0,
};

async function loadCore() {
  if (core === null) {
    core = await createZelvorCore();
    readInWindows(core);
    core.FS.mkdir(Picked);
  }
  return core;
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

// What of the picked files to open: a folder's own path, a cue sheet among
// several files (its data files beside it), or the one file.
function placeToOpen(files, folder) {
  if (folder) return `${Picked}/${files[0].path.split('/')[0]}`;
  const cue = files.find((entry) => /\.cue$/i.test(entry.path));
  return `${Picked}/${(cue || files[0]).path}`;
}

// Opens the bundle in the picked files (each {path, file}, the path inside
// the picked folder when folder is set, else the file's name) and lists its
// tracks to the page; or, for the page's second worker (measure set),
// measures their loudness instead, apart from the streaming, which a long
// track's measuring would hold up.
async function openPicked(files, folder, measure) {
  await loadCore();
  stopStream();
  measuring += 1;
  tracks = [];
  if (opened) {
    core._webClose();
    core.FS.unmount(Picked);
  }
  core.FS.mount(core.FS.filesystems.WORKERFS,
                {blobs: files.map(({path, file}) => ({name: path, data: file}))}, Picked);
  opened = true;
  const place = placeToOpen(files, folder);
  const name = place.slice(Picked.length + 1);
  const count = withText(place, (text) => core._webOpen(text));
  if (count < 0) {
    if (!measure) postMessage({type: 'refused', name, problem: core.UTF8ToString(core._webProblem())});
    return;
  }
  const identity = core.UTF8ToString(core._webIdentity());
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
    tracks = [];
    if (!measure) postMessage({type: 'refused', name});
    return;
  }
  if (measure) {
    measureFrom(0, ++measuring, identity);
  } else {
    postMessage({type: 'opened', name, identity, tracks});
  }
}

// The loudness of every track, one track a task so that a bundle opened
// meanwhile ends the run, then the gains to the page: the tags' figures as
// zelvor-export writes them and the gains played, as zelvor-play plays them.
let measuring = 0;
function measureFrom(number, run, identity) {
  if (run !== measuring) return;
  if (number < tracks.length) {
    core._webMeasure(number);
    setTimeout(() => measureFrom(number + 1, run, identity), 0);
    return;
  }
  measured = true;
  const text = (at) => core.UTF8ToString(core._webGainText(at));
  postMessage({
    type: 'gains',
    identity,
    track: tracks.map((track) => core._webPlayGain(track.number)),
    album: core._webPlayGain(-1),
    trackText: tracks.map((track) => text(track.number)),
    albumText: text(-1),
  });
  if (waitingExport !== null) startExport(waitingExport.numbers, waitingExport.format);
}

// Exports: the tracks asked for, written as zelvor-export writes them once
// every track's loudness is known (the tags carry the album's gain), one
// track a task, into one zip with the playlist when there are several. An
// export asked for while measuring waits for its end; a bundle opened
// meanwhile ends it.
let measured = false;
let waitingExport = null;
const Exported = '/export';

function startExport(numbers, format) {
  if (!measured) {
    waitingExport = {numbers, format};
    postMessage({type: 'export-progress', done: 0, total: numbers.length, measuring: true});
    return;
  }
  waitingExport = null;
  if (!core.FS.analyzePath(Exported).exists) core.FS.mkdir(Exported);
  core._webExportBegin();
  const parts = [];
  const zip = new fflate.Zip((error, chunk) => {
    if (!error) parts.push(chunk);
  });
  exportFrom(0, {numbers, flac: format === 'flac', zip, parts, zipped: new Blob([]), written: 0,
                 problems: [], run: measuring});
}

function addToZip(zip, name, bytes) {
  // Stored, not deflated: FLAC is compressed already, and WAV barely
  // shrinks for the time it would take.
  const entry = new fflate.ZipPassThrough(name);
  zip.add(entry);
  entry.push(bytes, true);
}

function exportFrom(index, job) {
  if (job.run !== measuring) return;
  if (index < job.numbers.length) {
    const number = job.numbers[index];
    const status = withText(Exported, (directory) => core._webExportTrack(number, job.flac ? 1 : 0,
                                                                        directory));
    const said = core.UTF8ToString(core._webExportText());
    if (status === 0) {
      job.problems.push(`Track ${number} not exported: ${said}`);
    } else {
      const path = core.UTF8ToString(core._webExportPath());
      addToZip(job.zip, path.slice(Exported.length + 1), core.FS.readFile(path));
      core.FS.unlink(path);
      // The zip so far goes into a Blob, which the browser may keep on
      // disk, rather than the worker's memory: a WAV album is about a
      // gigabyte.
      job.zipped = new Blob([job.zipped, ...job.parts]);
      job.parts.length = 0;
      job.written += 1;
      if (status === 2) job.problems.push(said.charAt(0).toUpperCase() + said.slice(1));
    }
    postMessage({type: 'export-progress', done: index + 1, total: job.numbers.length});
    setTimeout(() => exportFrom(index + 1, job), 0);
    return;
  }
  if (job.numbers.length > 1 && job.written > 0) {
    addToZip(job.zip, core.UTF8ToString(core._webExportPlaylistName()),
             new TextEncoder().encode(core.UTF8ToString(core._webExportPlaylist())));
  }
  job.zip.end();
  postMessage({type: 'exported', written: job.written, problems: job.problems,
               zip: job.written > 0 ? new Blob([job.zipped, ...job.parts], {type: 'application/zip'})
                 : null});
}

function stopStream() {
  stream.playing = false;
  stream.open = false;
  stream.gen += 1;
}

// Moves the stream to the start of the next track of the order; false past
// its end.
function advance() {
  stream.index += 1;
  if (stream.index >= stream.order.length) {
    if (!stream.repeat) return false;
    stream.index = 0;
  }
  stream.track = stream.order[stream.index];
  stream.frame = 0;
  return true;
}

// Opens the first track from stream.track on, in the order, that can be
// streamed, saying which were skipped; false past the order's end, or when
// no track of a repeated order can be.
function openStreamTrack() {
  for (let tries = 0; tries <= stream.order.length; ++tries) {
    if (core._webStart(stream.track, stream.frame) === 0) {
      stream.open = true;
      stream.noted = 0;
      return true;
    }
    if (!tracks[stream.track].missing) {
      postMessage({type: 'skipped', track: stream.track,
                   problem: core.UTF8ToString(core._webProblem())});
    }
    if (!advance()) return false;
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
      if (!advance()) {
        stream.playing = false;
        port.postMessage({type: 'end', gen: stream.gen});
        return;
      }
    }
  }
}

// Follows the page's order from now on, wherever the stream is in it.
function setOrder(order, repeat) {
  stream.order = order.includes(stream.track) ? order : [stream.track, ...order];
  stream.index = stream.order.indexOf(stream.track);
  stream.repeat = repeat;
}

function play(track, frame, gen, order, repeat) {
  stream.gen = gen;
  stream.playing = true;
  stream.open = false;
  stream.track = track;
  setOrder(order, repeat);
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
    // An export asked for from now on is of this bundle, and waits for its
    // loudness, whether or not the core has loaded yet.
    measured = false;
    waitingExport = null;
    openPicked(message.files, message.folder, message.measure === true).catch((error) => {
      console.error(error);
      postMessage({type: 'refused', name: message.files[0]?.path || ''});
    });
    break;
  case 'play':
    if (tracks.length > 0) {
      play(message.track, message.frame, message.gen, message.order, message.repeat);
    }
    break;
  case 'export':
    startExport(message.numbers, message.format);
    break;
  case 'order':
    setOrder(message.order, message.repeat);
    break;
  case 'stop':
    stopStream();
    if (port !== null) port.postMessage({type: 'flush', gen: stream.gen});
    break;
  default:
    break;
  }
};
