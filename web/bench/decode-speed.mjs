// Decoding speed of the page's WebAssembly core against the native decoder,
// same machine, same track: the core decodes the whole track in a worker of
// headless Chromium, reading the file in slices as the page does; the native
// zelvor-decode writes it to /dev/null. The two take turns, round after
// round, so that both meet the same load; the figures are medians over the
// rounds.
//
//   node web/bench/decode-speed.mjs BUNDLE TRACK [ZELVOR_DECODE [ROUNDS]]
//
// build/web/ must be built (scripts/web); ZELVOR_DECODE defaults to the ci
// build's (cmake --build --preset ci --target zelvor-decode), ROUNDS to 7.
import {spawnSync} from 'node:child_process';
import {statSync} from 'node:fs';
import {resolve} from 'node:path';

import {Rate, root, withBundlePicked} from '../tests/support.mjs';

const [bundle, track, decoder = resolve(root, 'build/ci/tools/zelvor-decode/zelvor-decode'),
       rounds = '7'] = process.argv.slice(2);
if (!bundle || track === undefined || !(Number(rounds) >= 1)) {
  console.error('usage: node web/bench/decode-speed.mjs BUNDLE TRACK [ZELVOR_DECODE [ROUNDS]]');
  process.exit(2);
}

// The worker of the measurement: the file mounted and opened as the page's
// worker does (read in place through WORKERFS, in windows), then the whole
// track decoded batch by batch at each message. The slices of the file it
// reads are timed apart: what the decoding waits for the browser.
const measuring = `
importScripts(self.name + 'zelvor_core.js', self.name + 'file_window.js');
let core;
let reading = {ms: 0, slices: 0, bytes: 0};
const readSlice = FileReaderSync.prototype.readAsArrayBuffer;
FileReaderSync.prototype.readAsArrayBuffer = function (blob) {
  const began = performance.now();
  const bytes = readSlice.call(this, blob);
  reading.ms += performance.now() - began;
  reading.slices += 1;
  reading.bytes += bytes.byteLength;
  return bytes;
};
onmessage = async (event) => {
  const {file, track} = event.data;
  if (file) {
    core = await createZelvorCore();
    readInWindows(core);
    core.FS.mkdir('/picked');
    core.FS.mount(core.FS.filesystems.WORKERFS, {blobs: [{name: file.name, data: file}]}, '/picked');
    const path = '/picked/' + file.name;
    const at = core._malloc(path.length * 4 + 1);
    core.stringToUTF8(path, at, path.length * 4 + 1);
    core._webOpen(at);
    postMessage({});
    return;
  }
  reading = {ms: 0, slices: 0, bytes: 0};
  const began = performance.now();
  let frames = 0;
  if (core._webStart(track, 0) === 0) {
    for (let count = 8192; count === 8192;) {
      count = core._webFill();
      frames += count / 2;
    }
  }
  postMessage({frames, ms: performance.now() - began, reading, heap: core.HEAP8.length});
};`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function decodeNatively() {
  const began = process.hrtime.bigint();
  const run = spawnSync(decoder, [bundle, track], {stdio: ['ignore', 'ignore', 'inherit']});
  if (run.status !== 0) throw new Error(`${decoder} failed: ${run.status}`);
  return Number(process.hrtime.bigint() - began) / 1e6;
}

await withBundlePicked(bundle, async (page) => {
  await page.evaluate((source) => new Promise((done) => {
    const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    window.measuring = new Worker(url, {name: document.baseURI});
    window.measuring.onmessage = () => done();
    window.measuring.postMessage({file: document.getElementById('file-input').files[0]});
  }), measuring);
  const decodeInPage = () => page.evaluate((number) => new Promise((done) => {
    window.measuring.onmessage = (event) => done(event.data);
    window.measuring.postMessage({track: number});
  }), Number(track));

  // The first round includes the engine's compiling the hot code again at
  // its top tier; the medians leave it out.
  const runs = [];
  for (let round = 0; round <= Number(rounds); ++round) {
    const wasm = await decodeInPage();
    runs.push({wasm, nativeMs: decodeNatively()});
  }
  const [first, ...later] = runs;
  const seconds = first.wasm.frames / Rate;
  const speed = (ms) => `${(seconds / (ms / 1000)).toFixed(0)}x real time`;
  const wasmMs = median(later.map((run) => run.wasm.ms));
  const readMs = median(later.map((run) => run.wasm.reading.ms));
  const nativeMs = median(later.map((run) => run.nativeMs));
  const ratios = later.map((run) => run.nativeMs / run.wasm.ms);
  const {slices, bytes} = first.wasm.reading;
  console.log(`track ${track}: ${first.wasm.frames} frames (${seconds.toFixed(1)} s of music), ` +
              `read in ${slices} slices of the file (${(bytes / 1048576).toFixed(1)} MiB)`);
  console.log(`first round: WebAssembly ${first.wasm.ms.toFixed(0)} ms, ` +
              `native ${first.nativeMs.toFixed(0)} ms, ` +
              `speed / native ${(first.nativeMs / first.wasm.ms).toFixed(2)}`);
  console.log(`medians of the ${later.length} rounds after it:`);
  console.log(`  WebAssembly (Chromium worker) ${wasmMs.toFixed(0)} ms, ${speed(wasmMs)}, ` +
              `of which reading the slices ${readMs.toFixed(0)} ms`);
  console.log(`  native zelvor-decode (whole process) ${nativeMs.toFixed(0)} ms, ${speed(nativeMs)}`);
  console.log(`  speed / native ${median(ratios).toFixed(2)} ` +
              `(rounds: ${ratios.map((ratio) => ratio.toFixed(2)).join(' ')})`);
  console.log(`WebAssembly memory after all rounds: ` +
              `${(runs.at(-1).wasm.heap / 1048576).toFixed(1)} MiB ` +
              `for a bundle of ${(statSync(bundle).size / 1048576).toFixed(1)} MiB`);
});
