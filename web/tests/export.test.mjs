// The page's downloads: the ticked tracks as FLAC or WAV in one zip with the
// playlist, compared with what zelvor-export writes of the same bundle (its
// defaults: ReplayGain tags, standard quality), from the site and from the
// single file; damaged tracks said so, and the page usable after.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, describe, it} from 'node:test';
import {unzipSync} from 'fflate';

import {exporter, launchBrowser, makeFixtures, openPage, pick, serveSite, site} from './support.mjs';

const ZipName = 'Zelvor Soundtrack.zip';
const Playlist = 'Zelvor Soundtrack.m3u8';

let fixtures;
let server;
let browser;
let scratch;

before(async () => {
  fixtures = makeFixtures();
  server = await serveSite();
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'zelvor-web-export-'));
});

after(async () => {
  await browser?.close();
  await server?.close();
  fixtures?.remove();
  if (scratch) rmSync(scratch, {recursive: true, force: true});
});

// zelvor-export's files of bundle's tracks in format, by name. A damaged
// track makes it end with status 1, its files written all the same.
function referenceFiles(bundle, numbers, format) {
  const out = mkdtempSync(join(scratch, 'reference-'));
  spawnSync(exporter, ['export', bundle, ...numbers.map(String), '--format', format, '-o', out],
            {stdio: 'ignore', env: {...process.env, XDG_CACHE_HOME: join(out, '.cache')}});
  return Object.fromEntries(readdirSync(out).filter((name) => !name.startsWith('.'))
    .map((name) => [name, readFileSync(join(out, name))]));
}

// Opens bundle in a fresh page at url, ticks numbers (every listed track
// when numbers is null), downloads the zip in format and returns its files
// by name with the page's export message.
async function download(url, bundle, numbers, format) {
  const context = await browser.createBrowserContext();
  const errors = [];
  const into = mkdtempSync(join(scratch, 'download-'));
  try {
    const page = await openPage(context, url, errors);
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior',
                       {behavior: 'allow', downloadPath: into, browserContextId: context.id});
    await pick(page, bundle);
    await page.evaluate(() => { document.getElementById('keep').open = true; });
    await page.$$eval('#export-tracks input', (boxes, wanted) => {
      for (const box of boxes) box.checked = wanted === null || wanted.includes(Number(box.value));
    }, numbers);
    await page.select('#export-format', format);
    await page.click('#export-start');
    await page.waitForFunction(() => document.getElementById('export-start').disabled === false,
                               {timeout: 60000});
    const message = await page.$eval('#export-message', (element) => element.textContent);
    const zipPath = join(into, ZipName);
    // The browser writes the download under another name and renames it
    // when complete.
    for (let waited = 0; !existsSync(zipPath) && waited < 20000; waited += 100) {
      await new Promise((done) => setTimeout(done, 100));
    }
    const files = existsSync(zipPath) ? unzipSync(readFileSync(zipPath)) : {};
    // The player goes on working after an export.
    await page.click('#tracks li');
    await page.waitForFunction(() => window.zelvortrack.state.playing, {timeout: 15000});
    return {message, files};
  } finally {
    await context.close();
    assert.deepEqual(errors, []);
  }
}

function writeOut(name, bytes) {
  const path = join(mkdtempSync(join(scratch, 'flac-')), name);
  writeFileSync(path, bytes);
  return path;
}

// What of a FLAC file must match: the MD5 of its samples and its tags.
function flacFacts(path) {
  // flac -t decodes the file and checks its samples against that MD5.
  execFileSync('flac', ['-t', '-s', path]);
  return {
    md5: execFileSync('metaflac', ['--show-md5sum', path], {encoding: 'utf8'}),
    tags: execFileSync('metaflac', ['--export-tags-to=-', path], {encoding: 'utf8'}),
    rate: execFileSync('metaflac', ['--show-sample-rate', path], {encoding: 'utf8'}),
  };
}

// The same files as a music library and a player read them: every tag as
// mutagen (beets' reader) gives it, and the stream and tags as ffprobe
// (ffmpeg, mpv) gives them.
function readBack(path) {
  const mutagen = execFileSync('/usr/bin/python3', ['-c', `
import sys, mutagen
f = mutagen.File(sys.argv[1])
print(type(f).__name__, f.info.sample_rate, f.info.channels, f.info.bits_per_sample, f.info.total_samples)
for key, values in sorted(f.tags.as_dict().items()):
    print(key, values)
`, path], {encoding: 'utf8'});
  const ffprobe = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-of', 'json', '-show_entries',
    'stream=codec_name,sample_rate,channels,duration_ts:format_tags', path], {encoding: 'utf8'});
  return {mutagen, ffprobe: JSON.parse(ffprobe)};
}

const places = [
  ['the site', () => server.url],
  ['the single file', () => pathToFileURL(join(site, 'zelvortrack.html')).href],
];

describe('downloading tracks', () => {
  for (const [place, url] of places) {
    it(`gives zelvor-export's WAV files byte for byte and its playlist, from ${place}`, async () => {
      const expected = referenceFiles(fixtures.good, [0, 1, 2], 'wav');
      const {message, files} = await download(url(), fixtures.good, null, 'wav');
      assert.match(message, /downloaded: 3 tracks\.$/);
      assert.deepEqual(Object.keys(files).sort(), Object.keys(expected).sort());
      for (const [name, bytes] of Object.entries(expected)) {
        assert.ok(Buffer.from(files[name]).equals(bytes), `${name} differs from zelvor-export's`);
      }
    });
  }

  it("gives the ticked tracks as FLAC with zelvor-export's samples and tags", async () => {
    const expected = referenceFiles(fixtures.good, [0, 2], 'flac');
    const {message, files} = await download(server.url, fixtures.good, [0, 2], 'flac');
    assert.match(message, /downloaded: 2 tracks\.$/);
    assert.deepEqual(Object.keys(files).sort(), Object.keys(expected).sort());
    assert.equal(Buffer.from(files[Playlist]).toString(), expected[Playlist].toString());
    for (const name of Object.keys(expected).filter((key) => key.endsWith('.flac'))) {
      const page = writeOut(name, files[name]);
      const reference = writeOut(name, expected[name]);
      const facts = flacFacts(page);
      assert.deepEqual(facts, flacFacts(reference), name);
      assert.match(facts.tags, /^REPLAYGAIN_ALBUM_GAIN=/m);
      const read = readBack(page);
      assert.deepEqual(read, readBack(reference), name);
      assert.match(read.mutagen, /^FLAC 22050 2 16 \d+$/m);
      assert.equal(read.ffprobe.format.tags.album_artist, 'Zelvor');
    }
  });

  it('says which tracks are damaged or not written, and writes the rest', async () => {
    // Blocks of track 0 spoilt: written as the player plays it, as
    // zelvor-export writes it, and said so.
    const spoilt = await download(server.url, fixtures.blockDamaged, [0], 'wav');
    const expected = referenceFiles(fixtures.blockDamaged, [0], 'wav');
    assert.match(spoilt.message, /downloaded: 1 track\. Track 0 damaged, written as the player plays it: /);
    const name = Object.keys(expected)[0];
    assert.ok(Buffer.from(spoilt.files[name]).equals(expected[name]));

    // Track 1's header spoilt: ticked, it cannot be written; the others are.
    const unplayable = await download(server.url, fixtures.damaged, null, 'flac');
    assert.match(unplayable.message, /downloaded: 2 tracks\. Track 1 not exported: /);
    assert.deepEqual(Object.keys(unplayable.files).filter((key) => key.endsWith('.flac')).length, 2);
  });
});
