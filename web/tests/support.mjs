// What the page's tests share: the bundles they make with the native tools,
// the native decoder's samples to compare with, a static server for
// build/web/ and Debian's Chromium driven headless.
import {execFileSync, spawn, spawnSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {extname, join, normalize, resolve} from 'node:path';
import puppeteer from 'puppeteer-core';

export const root = resolve(import.meta.dirname, '../..');
export const site = resolve(root, process.env.ZELVOR_WEB_DIR || 'build/web');
const tools = resolve(root, process.env.ZELVOR_TOOLS_DIR || 'build/ci/tools');
const pack = join(tools, 'zelvor-pack/zelvor-pack');
export const exporter = join(tools, 'zelvor-export/zelvor-export');

export const Rate = 22050;

// The samples of a 16-bit WAV file's data chunk.
function wavSamples(path) {
  const bytes = readFileSync(path);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      const data = bytes.subarray(at + 8, at + 8 + size);
      return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

// A bundle of three short tracks (0 and 1 of 3 s, 2 of 2 s), the same with
// track 1's header spoilt, files that are no bundle at all, and the samples
// zelvor-export decodes from the good one (its files are numbered from 1,
// as they are tagged).
export function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvor-web-'));
  const good = join(dir, 'zelvormusic.bun');
  execFileSync(pack, [good, '0=synth:1:3', '1=synth:2:3', '2=synth:3:2'], {stdio: 'ignore'});
  const refDir = join(dir, 'reference');
  execFileSync(exporter, ['export', good, '0', '1', '2', '--format', 'wav', '--no-replaygain',
                          '--no-playlist', '-o', refDir], {stdio: 'ignore'});
  const reference = ['01 Abbey (Cloister).wav', '02 Abbey (Crypt).wav', '03 Abbey (Bells).wav']
    .map((name) => wavSamples(join(refDir, name)));
  // The ReplayGain figures zelvor-export writes in its FLAC files' tags.
  const flacDir = join(dir, 'flac');
  execFileSync(exporter, ['export', good, '0', '1', '2', '--no-playlist', '-o', flacDir],
               {stdio: 'ignore'});
  const tag = (name, field) => execFileSync('metaflac', [`--show-tag=${field}`, join(flacDir, name)],
                                            {encoding: 'utf8'}).trim().split('=')[1];
  const flacs = ['01 Abbey (Cloister).flac', '02 Abbey (Crypt).flac', '03 Abbey (Bells).flac'];
  const gains = {track: flacs.map((name) => tag(name, 'REPLAYGAIN_TRACK_GAIN')),
                 album: tag(flacs[0], 'REPLAYGAIN_ALBUM_GAIN')};
  const list = execFileSync(exporter, ['list', good], {encoding: 'utf8'});
  const titles = [0, 1, 2].map((number) => {
    const line = list.split('\n').find((text) => text.trimStart().startsWith(`${number} `));
    return line.trim().split(/\s{2,}/)[1];
  });

  // The track headers begin "COMP"; the one whose loss makes zelvor-export
  // call track 1 unplayable is track 1's.
  const bytes = readFileSync(good);
  const damaged = join(dir, 'damaged.bun');
  for (let at = bytes.indexOf('COMP'); at >= 0; at = bytes.indexOf('COMP', at + 1)) {
    const spoilt = Buffer.from(bytes);
    spoilt.write('XXXX', at, 'ascii');
    writeFileSync(damaged, spoilt);
    const listed = execFileSync(exporter, ['list', damaged], {encoding: 'utf8'});
    if (/^\s*1 .*cannot play/m.test(listed) && !/^\s*0 .*cannot play/m.test(listed)) break;
  }
  // Track 0 with a stretch of its blocks spoilt (its header and table
  // whole), and the samples zelvor-export writes of it, as the player
  // plays it; the export ends with status 1 for a damaged track.
  const blockDamaged = join(dir, 'block-damaged.bun');
  const spoilt = Buffer.from(bytes);
  spoilt.fill(0xff, bytes.indexOf('COMP') + 30000, bytes.indexOf('COMP') + 34000);
  writeFileSync(blockDamaged, spoilt);
  const damagedDir = join(dir, 'damaged-reference');
  spawnSync(exporter, ['export', blockDamaged, '0', '--format', 'wav', '--no-replaygain', '-o',
                       damagedDir], {stdio: 'ignore'});
  const blockDamagedReference = wavSamples(join(damagedDir, '01 Abbey (Cloister).wav'));
  const random = join(dir, 'random.bun');
  writeFileSync(random, randomBytes(200000));
  // Named as a CD image's data file, random bytes are taken for one.
  const randomImage = join(dir, 'random.bin');
  writeFileSync(randomImage, randomBytes(200000));
  const empty = join(dir, 'empty.bun');
  writeFileSync(empty, '');
  const copy = join(dir, 'renamed-copy.bun');
  copyFileSync(good, copy);
  // Folders as a user has them: a CD's root with the bundle in its "zelvor"
  // folder (in capitals, as some systems mount a disc), a folder holding
  // the bundle under its 8.3 name, and one without any.
  const folders = {cd: join(dir, 'ZELVOR_CD'), short: join(dir, 'copy'), none: join(dir, 'music')};
  mkdirSync(join(folders.cd, 'ZELVOR'), {recursive: true});
  copyFileSync(good, join(folders.cd, 'ZELVOR/ZELVORMUSIC.BUN'));
  writeFileSync(join(folders.cd, 'README.TXT'), 'Zelvor\n');
  mkdirSync(folders.short);
  copyFileSync(good, join(folders.short, 'zelvormu.bun'));
  mkdirSync(folders.none);
  writeFileSync(join(folders.none, 'notes.txt'), 'nothing here\n');
  // The CD's folder as an ISO 9660 image with Joliet and Rock Ridge names,
  // and the same image as a cue sheet's data file in cooked sectors; a cue
  // sheet whose data file is not there.
  const images = {iso: join(dir, 'zelvor.iso'), cue: join(dir, 'zelvor.cue'),
                  bin: join(dir, 'zelvor.bin'), lonelyCue: join(dir, 'lonely.cue')};
  execFileSync('genisoimage', ['-quiet', '-J', '-R', '-o', images.iso, folders.cd]);
  copyFileSync(images.iso, images.bin);
  writeFileSync(images.cue, 'FILE "zelvor.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n');
  writeFileSync(images.lonelyCue,
                'FILE "elsewhere.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n');
  return {dir, good, damaged, images, blockDamaged, blockDamagedReference, random, randomImage, empty, copy, folders,
          reference, titles, gains,
          remove: () => rmSync(dir, {recursive: true, force: true})};
}

const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.svg': 'image/svg+xml', '.json': 'application/json',
               '.webmanifest': 'application/manifest+json'};

// Serves build/web/ on a free port of 127.0.0.1, keeping the paths asked for.
export async function serveSite() {
  const requests = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    requests.push(path);
    const file = normalize(join(site, path.endsWith('/') ? path + 'index.html' : path));
    let body;
    try {
      if (!file.startsWith(site)) throw new Error('outside');
      body = readFileSync(file);
    } catch (error) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'content-type': types[extname(file)] || 'application/octet-stream'});
    response.end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {url: `http://127.0.0.1:${server.address().port}/`, requests,
          // The browser keeps its connections open: they are cut, so that
          // the server is gone at once.
          close: () => new Promise((done) => {
            server.close(done);
            server.closeAllConnections();
          })};
}

// A private PulseAudio with a null sink, for a browser that renders audio
// only into an output (Firefox): its address for PULSE_SERVER, and stop.
export async function startPulseAudio() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvor-pulse-'));
  const socket = join(dir, 'native');
  const server = spawn('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--disable-shm',
    '-L', 'module-null-sink sink_name=out',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
  ], {env: {...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir}, stdio: 'ignore'});
  const ended = new Promise((done) => server.once('exit', done));
  for (let waited = 0; !existsSync(socket); waited += 50) {
    if (waited > 10000 || server.exitCode !== null) {
      server.kill();
      throw new Error('PulseAudio did not start');
    }
    await new Promise((done) => setTimeout(done, 50));
  }
  return {
    address: `unix:${socket}`,
    stop: async () => {
      server.kill();
      await ended;
      rmSync(dir, {recursive: true, force: true});
    },
  };
}

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root (CI) Chromium needs --no-sandbox; no sound card, so the
    // audio clock runs on its own, and sound may start without a gesture.
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
  });
}

// The served site in headless Chromium with bundle picked through the
// page's file input: what the benchmarks measure on. Returns what use(page)
// returns; the browser and the server are gone after it.
export async function withBundlePicked(bundle, use) {
  const server = await serveSite();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await (await page.$('#file-input')).uploadFile(resolve(bundle));
    return await use(page);
  } finally {
    await browser.close();
    await server.close();
  }
}

// A page of the site in a browser context of its own (its own storage),
// failing the test on any error the page throws.
export async function openPage(context, url, errors) {
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return page;
}

// Picks file (or files, an array) through the page's file input and waits
// for the list or a message.
export async function pick(page, file, input = '#file-input') {
  await page.evaluate(() => {
    document.getElementById('message').textContent = '';
    document.getElementById('tracks').replaceChildren();
  });
  await (await page.$(input)).uploadFile(...[file].flat());
  // A message ending in "…" says the page is still at work.
  await page.waitForFunction(() => {
    const text = document.getElementById('message').textContent;
    return document.querySelector('#tracks li') !== null || (text !== '' && !text.endsWith('…'));
  });
}

export function state(page) {
  return page.evaluate(() => {
    const {track, frame, playing} = window.zelvortrack.state;
    return {track, frame, playing};
  });
}

// Waits until the page plays track at least seconds into it.
export function playingAt(page, track, seconds) {
  return page.waitForFunction((t, f) => {
    const s = window.zelvortrack.state;
    return s.playing && s.track === t && s.frame >= f;
  }, {timeout: 15000}, track, Math.round(seconds * Rate));
}

// The samples the audio graph was fed from the last start of the stream
// after action.
export async function captureAround(page, action, until) {
  await page.evaluate(() => window.zelvortrack.capture(true));
  await action();
  await until();
  return Array.from(await page.evaluate(async () =>
    Array.from(await window.zelvortrack.capture(false))));
}
