// Decoding speed of the page's WebAssembly core against the native decoder,
// same machine, same track, one run each: the core decodes the whole track
// in a worker of headless Chromium, reading the file in slices as the page
// does; the native zelvor-decode writes it to /dev/null.
//
//   node web/bench/decode-speed.mjs BUNDLE TRACK [ZELVOR_DECODE]
//
// build/web/ must be built (scripts/web); ZELVOR_DECODE defaults to the ci
// build's (cmake --build --preset ci --target zelvor-decode).
import {spawnSync} from 'node:child_process';
import {statSync} from 'node:fs';
import {resolve} from 'node:path';

import {launchBrowser, root, serveSite} from '../tests/support.mjs';

const [bundle, track, decoder = resolve(root, 'build/ci/tools/zelvor-decode/zelvor-decode')] =
  process.argv.slice(2);
if (!bundle || track === undefined) {
  console.error('usage: node web/bench/decode-speed.mjs BUNDLE TRACK [ZELVOR_DECODE]');
  process.exit(2);
}

// The worker of the measurement: the file mounted and opened as the page's
// worker does (read in place through WORKERFS, in windows), the whole track decoded
// batch by batch.
const measuring = `
importScripts(self.name + 'zelvor_core.js', self.name + 'file_window.js');
onmessage = async (event) => {
  const {file, track} = event.data;
  const core = await createZelvorCore();
  readInWindows(core);
  core.FS.mkdir('/picked');
  core.FS.mount(core.FS.filesystems.WORKERFS, {blobs: [{name: file.name, data: file}]}, '/picked');
  const path = '/picked/' + file.name;
  const at = core._malloc(path.length * 4 + 1);
  core.stringToUTF8(path, at, path.length * 4 + 1);
  core._webOpen(at);
  // Twice: the first run includes the engine's compiling the hot code
  // again at its top tier.
  const runs = [];
  for (const run of [0, 1]) {
    const began = performance.now();
    let frames = 0;
    if (core._webStart(track, 0) === 0) {
      for (let count = 8192; count === 8192;) {
        count = core._webFill();
        frames += count / 2;
      }
    }
    runs.push({frames, ms: performance.now() - began});
  }
  postMessage({runs, heap: core.HEAP8.length});
};`;

const server = await serveSite();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await (await page.$('#file-input')).uploadFile(resolve(bundle));
  const wasm = await page.evaluate((source, number) => new Promise((done) => {
    const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    const worker = new Worker(url, {name: document.baseURI});
    worker.onmessage = (event) => done(event.data);
    worker.postMessage({file: document.getElementById('file-input').files[0], track: number});
  }), measuring, Number(track));

  const began = process.hrtime.bigint();
  const run = spawnSync(decoder, [bundle, track], {stdio: ['ignore', 'ignore', 'inherit']});
  const nativeMs = Number(process.hrtime.bigint() - began) / 1e6;
  if (run.status !== 0) throw new Error(`${decoder} failed: ${run.status}`);

  const seconds = wasm.runs[0].frames / 22050;
  console.log(`track ${track}: ${wasm.runs[0].frames} frames (${seconds.toFixed(1)} s of music)`);
  for (const [name, run] of [['first', wasm.runs[0]], ['second', wasm.runs[1]]]) {
    console.log(`WebAssembly (Chromium worker), ${name} run: ${run.ms.toFixed(0)} ms, ` +
                `${(seconds / (run.ms / 1000)).toFixed(0)}x real time, ` +
                `speed / native ${(nativeMs / run.ms).toFixed(2)}`);
  }
  console.log(`WebAssembly memory after both runs: ${(wasm.heap / 1048576).toFixed(1)} MiB ` +
              `for a bundle of ${(statSync(bundle).size / 1048576).toFixed(1)} MiB`);
  console.log(`native zelvor-decode (whole process): ${nativeMs.toFixed(0)} ms, ` +
              `${(seconds / (nativeMs / 1000)).toFixed(0)}x real time`);
} finally {
  await browser.close();
  await server.close();
}
