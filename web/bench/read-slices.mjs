// What Chromium's reading of a picked file costs a worker, by the size of
// the slices: 8 MiB of the bundle read in slices of 64 KiB to 8 MiB with
// FileReaderSync, as the page's worker reads (web/file_window.js), and in
// 1 MiB slices with the asynchronous Blob.arrayBuffer(), at four places in
// the file, each place read once by each way (the first way at a place
// meets the disk, if any; the bundle should be in the page cache).
//
//   node web/bench/read-slices.mjs BUNDLE
//
// build/web/ must be built (scripts/web); the bundle must be larger than
// 202 MiB.
import {withBundlePicked} from '../tests/support.mjs';

const [bundle] = process.argv.slice(2);
if (!bundle) {
  console.error('usage: node web/bench/read-slices.mjs BUNDLE');
  process.exit(2);
}

const reading = `
onmessage = (event) => measure(event.data.file).then(postMessage, (error) => postMessage(String(error)));
async function measure(file) {
  const Span = 8 * 1048576;
  const reader = new FileReaderSync();
  const ways = [
    ...[64, 256, 1024, 4096, 8192].map((kib) => ({
      name: 'FileReaderSync, ' + kib + ' KiB slices',
      read: (at, size) => reader.readAsArrayBuffer(file.slice(at, at + size)),
      size: kib * 1024})),
    {name: 'Blob.arrayBuffer(), 1024 KiB slices',
     read: (at, size) => file.slice(at, at + size).arrayBuffer(), size: 1048576},
  ];
  const times = ways.map(() => []);
  for (let place = 0; place < 4; ++place) {
    // Each way reads a span of its own at the place, so that none finds
    // what another just read in a cache of the browser's.
    for (const [which, way] of ways.entries()) {
      const start = (place * ways.length + which) * Span + 10 * 1048576;
      if (start + Span > file.size) throw new Error('the bundle is too small');
      const began = performance.now();
      for (let at = start; at < start + Span; at += way.size) await way.read(at, way.size);
      times[which].push(performance.now() - began);
    }
  }
  return ways.map((way, which) => ({name: way.name, ms: times[which]}));
}`;

await withBundlePicked(bundle, async (page) => {
  const results = await page.evaluate((source) => new Promise((done, failed) => {
    const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    const worker = new Worker(url);
    worker.onmessage = (event) => done(event.data);
    worker.onerror = (event) => failed(new Error(event.message));
    worker.postMessage({file: document.getElementById('file-input').files[0]});
  }), reading);
  if (typeof results === 'string') throw new Error(results);
  for (const {name, ms} of results) {
    const sorted = [...ms].sort((a, b) => a - b);
    console.log(`${name}: 8 MiB in ${sorted.map((value) => value.toFixed(0)).join(' ')} ms ` +
                `(median ${(8 * 1048.576 / ((sorted[1] + sorted[2]) / 2)).toFixed(0)} MB/s)`);
  }
});
