// The page in Debian's Chromium, headless: the tracks of a bundle the tests
// make, what the audio graph is fed compared with zelvor-export's samples,
// the media controls, damaged and foreign files, the position kept across a
// reload, what was opened reopened on a later visit, and screenshots at a
// phone's and a desktop's size.
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, rmSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, afterEach, before, beforeEach, describe, it} from 'node:test';

import {captureAround, launchBrowser, makeFixtures, openPage, pick, playingAt, Rate, root,
        serveSite, site, state} from './support.mjs';

let fixtures;
let server;
let browser;

before(async () => {
  fixtures = makeFixtures();
  server = await serveSite();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  fixtures?.remove();
});

// Where two runs of samples first differ, -1 when actual is a prefix of
// expected.
function firstDifference(actual, expected) {
  for (let i = 0; i < actual.length; ++i) {
    if (i >= expected.length || actual[i] !== expected[i]) return i;
  }
  return -1;
}

function joined(...parts) {
  return parts.flatMap((part) => Array.from(part));
}

// The served site, and the single file opened from the disk.
const places = [
  ['the site', () => server.url],
  ['the single file', () => pathToFileURL(join(site, 'zelvortrack.html')).href],
];

// Runs body with a fresh page in a browser context of its own; the page must
// throw nothing.
async function withPage(body, url = server.url) {
  const context = await browser.createBrowserContext();
  const errors = [];
  try {
    const page = await openPage(context, url, errors);
    await body(page, context, errors);
  } finally {
    await context.close();
  }
  assert.deepEqual(errors, []);
}

function listed(page) {
  return page.$$eval('#tracks li', (items) => items.map((item) => ({
    number: Number(item.dataset.number),
    title: item.querySelector('.title').textContent,
    length: item.querySelector('.length').textContent,
    damaged: item.classList.contains('damaged'),
  })));
}

const metadataTitle = (page) => page.evaluate(() => navigator.mediaSession.metadata?.title);

describe('opening a bundle', () => {
  it('lists the tracks with their titles and lengths from the file input', async () => {
    await withPage(async (page) => {
      await pick(page, fixtures.good);
      assert.deepEqual(await listed(page), [
        {number: 0, title: fixtures.titles[0], length: '0:03', damaged: false},
        {number: 1, title: fixtures.titles[1], length: '0:03', damaged: false},
        {number: 2, title: fixtures.titles[2], length: '0:02', damaged: false},
      ]);
      assert.equal(await page.$eval('#track-title', (e) => e.textContent), fixtures.titles[0]);
      assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    });
  });

  it('opens a file dropped on the page', async () => {
    await withPage(async (page) => {
      // A file of the user's, as a drop hands it over: taken from an input
      // of the test's own, which the page does not listen to.
      await page.evaluate(() => {
        const source = document.createElement('input');
        source.type = 'file';
        source.id = 'drop-source';
        document.body.append(source);
      });
      await (await page.$('#drop-source')).uploadFile(fixtures.good);
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(document.getElementById('drop-source').files[0]);
        document.body.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true,
                                                               cancelable: true}));
        document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                                           cancelable: true}));
      });
      await page.waitForSelector('#tracks li');
      assert.deepEqual((await listed(page)).map((track) => track.title), fixtures.titles);
    });
  });

  // The bundle is found in a picked folder as the native programs find it.
  const folders = [
    ["a CD's root, the bundle in its ZELVOR folder", 'cd', true],
    ['a folder holding the bundle under its 8.3 name', 'short', true],
    ['a folder without the bundle', 'none', false],
  ];
  for (const [name, folder, found] of folders) {
    it(`opens ${name} from the folder input`, async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.folders[folder], '#folder-input');
        if (found) {
          assert.deepEqual((await listed(page)).map((track) => track.title), fixtures.titles);
        } else {
          assert.match(await page.$eval('#message', (e) => e.textContent), /music: no zelvormusic\.bun there/);
          await pick(page, fixtures.good);
          assert.equal((await listed(page)).length, 3);
        }
      });
    });
  }

  // CD images and cue sheets, read in place as the native programs read
  // them: the same bundle, so the same identity and samples.
  const images = [
    ['an ISO image', () => [fixtures.images.iso]],
    ['a cue sheet and its .bin picked together', () => [fixtures.images.cue, fixtures.images.bin]],
  ];
  for (const [name, files] of images) {
    it(`plays the bundle on ${name}`, async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.good);
        const identity = await page.evaluate(() => window.zelvortrack.state.identity);
        await pick(page, files());
        assert.deepEqual((await listed(page)).map((track) => track.title), fixtures.titles);
        assert.equal(await page.evaluate(() => window.zelvortrack.state.identity), identity);
        const samples = await captureAround(page, () => page.click('#play'),
                                            () => playingAt(page, 0, 0.3));
        assert.ok(samples.length >= 0.3 * Rate * 2);
        assert.equal(firstDifference(samples, fixtures.reference[0]), -1);
      });
    });
  }

  it("says a cue sheet's data file is missing", async () => {
    await withPage(async (page) => {
      await pick(page, fixtures.images.lonelyCue);
      assert.match(await page.$eval('#message', (e) => e.textContent),
                   /lonely\.cue: the cue sheet's data file is missing/);
    });
  });

  // Each of these gives a message, the native programs' own where they
  // have one; the page then opens a good bundle as if nothing had happened.
  const refused = [
    ['random bytes', () => fixtures.random, /random\.bun is not a Zelvor music bundle/],
    ['random bytes named as a CD image', () => fixtures.randomImage,
     /random\.bin: not a readable CD image/],
    ['an empty file', () => fixtures.empty, /empty\.bun is not a Zelvor music bundle/],
  ];
  for (const [name, file, message] of refused) {
    it(`refuses ${name} with a message and stays usable`, async () => {
      await withPage(async (page) => {
        await pick(page, file());
        assert.match(await page.$eval('#message', (e) => e.textContent), message);
        assert.equal((await listed(page)).length, 0);
        await pick(page, fixtures.good);
        assert.equal((await listed(page)).length, 3);
        await page.click('#play');
        await playingAt(page, 0, 0.2);
      });
    });
  }
});

for (const [place, url] of places) {
  describe(`playing the album from ${place}`, () => {
    it('feeds the audio graph the end of one track and the next back to back', async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.good);
        assert.equal(await metadataTitle(page), fixtures.titles[0]);
        const frames0 = fixtures.reference[0].length / 2;
        const from = frames0 - Math.round(0.6 * Rate);
        const samples = await captureAround(page, async () => {
          await page.evaluate((seconds) =>
            window.zelvortrack.mediaHandlers.seekto({seekTime: seconds}), from / Rate);
          assert.equal((await state(page)).frame, from);
          await page.click('#play');
        }, () => playingAt(page, 1, 0.5));
        const expected = joined(fixtures.reference[0].subarray(from * 2), fixtures.reference[1]);
        assert.ok(samples.length >= (frames0 - from + 0.5 * Rate) * 2, `${samples.length} samples`);
        assert.equal(firstDifference(samples, expected), -1);
        assert.equal(await metadataTitle(page), fixtures.titles[1]);
        assert.equal(await page.$eval('#track-title', (e) => e.textContent), fixtures.titles[1]);
      }, url());
    });

    it('moves playback by next, previous and seek to, from the media controls and the keys',
       async () => {
         await withPage(async (page) => {
           await pick(page, fixtures.good);
           await page.click('#play');
           await playingAt(page, 0, 0.2);
           const moves = [
             ['next track', () => page.evaluate(() => window.zelvortrack.mediaHandlers.nexttrack()),
              1, 0],
             ['previous track',
              () => page.evaluate(() => window.zelvortrack.mediaHandlers.previoustrack()), 0, 0],
             ['seek to 2 s', () => page.evaluate(() =>
               window.zelvortrack.mediaHandlers.seekto({seekTime: 2})), 0, 2 * Rate],
             ['key n', () => page.keyboard.press('n'), 1, 0],
             ['key p', () => page.keyboard.press('p'), 0, 0],
           ];
           for (const [name, action, track, frame] of moves) {
             const samples = await captureAround(page, action,
                                                 () => playingAt(page, track, frame / Rate + 0.3));
             assert.ok(samples.length >= 0.3 * Rate * 2, name);
             assert.equal(firstDifference(samples, fixtures.reference[track].subarray(frame * 2)), -1,
                          name);
             assert.equal(await metadataTitle(page), fixtures.titles[track], name);
           }
           await page.keyboard.press(' ');
           assert.equal((await state(page)).playing, false);
           assert.equal(await page.$eval('#play', (e) => e.getAttribute('aria-label')), 'Play');
         }, url());
       });

    it('takes the media controls play, pause, stop and seek forward and backward, and the arrow keys',
       async () => {
         await withPage(async (page) => {
           await pick(page, fixtures.good);
           const handle = (action, details) => page.evaluate((a, d) =>
             window.zelvortrack.mediaHandlers[a](d), action, details);
           // Paused, each seek lands on its frame exactly.
           const seeks = [
             [() => handle('seekto', {seekTime: 1}), Rate],
             [() => handle('seekforward', {seekOffset: 1}), 2 * Rate],
             [() => handle('seekbackward', {seekOffset: 0.5}), 1.5 * Rate],
             [() => page.keyboard.press('ArrowLeft'), 0],
             [() => page.keyboard.press('ArrowRight'), 5 * Rate], // past the end: its last frame
             [() => handle('seekto', {seekTime: 1.5}), 1.5 * Rate],
           ];
           for (const [seek, frame] of seeks) {
             await seek();
             const expected = Math.min(frame, fixtures.reference[0].length / 2 - 1);
             assert.deepEqual(await state(page), {track: 0, frame: expected, playing: false});
           }
           const samples = await captureAround(page, () => handle('play'),
                                               () => playingAt(page, 0, 1.8));
           assert.equal(firstDifference(samples, fixtures.reference[0].subarray(1.5 * Rate * 2)), -1);
           for (const action of ['pause', 'play', 'stop']) {
             await handle(action);
             await page.waitForFunction((playing) => window.zelvortrack.state.playing === playing,
                                        {}, action === 'play');
             assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState),
                          action === 'play' ? 'playing' : 'paused');
           }
         }, url());
       });

    it('says a track with damaged blocks is damaged and plays it as zelvor-export writes it',
       async () => {
         await withPage(async (page) => {
           await pick(page, fixtures.blockDamaged);
           const samples = await captureAround(page, () => page.click('#play'),
                                               () => playingAt(page, 0, 1.5));
           assert.equal(firstDifference(samples, fixtures.blockDamagedReference), -1);
           assert.match(await page.$eval('#message', (e) => e.textContent),
                        /Track 0 has \d+ damaged block/);
         }, url());
       });

    it("stops at the album's end, back at its first track", async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.good);
        await page.click('#tracks li[data-number="2"]');
        await playingAt(page, 2, 0);
        await page.evaluate(() => window.zelvortrack.mediaHandlers.seekto({seekTime: 1.6}));
        await page.waitForFunction(() => !window.zelvortrack.state.playing, {timeout: 10000});
        assert.deepEqual(await state(page), {track: 0, frame: 0, playing: false});
        assert.equal(await page.$eval('#track-title', (e) => e.textContent), fixtures.titles[0]);
      }, url());
    });

    it('plays the album again from its first track on repeat', async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.good);
        await page.keyboard.press('r');
        assert.equal(await page.$eval('#repeat', (e) => e.getAttribute('aria-pressed')), 'true');
        await page.click('#tracks li[data-number="2"]');
        await playingAt(page, 2, 0);
        const from = Math.round(1.6 * Rate);
        const samples = await captureAround(page, () => page.evaluate((seconds) =>
          window.zelvortrack.mediaHandlers.seekto({seekTime: seconds}), from / Rate),
                                            () => playingAt(page, 0, 0.4));
        assert.equal(firstDifference(samples, joined(fixtures.reference[2].subarray(from * 2),
                                                     fixtures.reference[0])), -1);
        // Next after the last track goes round too.
        await page.evaluate(() => window.zelvortrack.mediaHandlers.seekto({seekTime: 0}));
        await page.click('#tracks li[data-number="2"]');
        await playingAt(page, 2, 0.1);
        await page.keyboard.press('n');
        await playingAt(page, 0, 0.1);
      }, url());
    });

    it('shuffles the playable tracks, the playing one first, and plays them in that order',
       async () => {
         await withPage(async (page) => {
           await pick(page, fixtures.good);
           await page.click('#shuffle');
           assert.equal(await page.$eval('#shuffle', (e) => e.getAttribute('aria-pressed')), 'true');
           const order = await page.evaluate(() => window.zelvortrack.state.order);
           assert.equal(order[0], 0);
           assert.deepEqual([...order].sort(), [0, 1, 2]);
           const [first, second, third] = order;
           const from = fixtures.reference[first].length / 2 - Math.round(0.5 * Rate);
           const samples = await captureAround(page, async () => {
             await page.evaluate((seconds) =>
               window.zelvortrack.mediaHandlers.seekto({seekTime: seconds}), from / Rate);
             await page.click('#play');
           }, () => playingAt(page, second, 0.3));
           assert.equal(firstDifference(samples, joined(fixtures.reference[first].subarray(from * 2),
                                                        fixtures.reference[second])), -1);
           assert.equal(await metadataTitle(page), fixtures.titles[second]);
           const after = await captureAround(page, () => page.keyboard.press('n'),
                                             () => playingAt(page, third, 0.3));
           assert.equal(firstDifference(after, fixtures.reference[third]), -1);
           // The last of an order that does not repeat has no next.
           await page.keyboard.press('n');
           assert.equal((await state(page)).track, third);
         }, url());
       });

    it('says a damaged track is damaged and plays on past it', async () => {
      await withPage(async (page) => {
        await pick(page, fixtures.damaged);
        const tracks = await listed(page);
        assert.deepEqual(tracks.map((track) => track.damaged), [false, true, false]);
        assert.match(await page.$eval('#message', (e) => e.textContent), /1 damaged track/);
        const frames0 = fixtures.reference[0].length / 2;
        const from = frames0 - Math.round(0.4 * Rate);
        const samples = await captureAround(page, async () => {
          await page.evaluate((seconds) =>
            window.zelvortrack.mediaHandlers.seekto({seekTime: seconds}), from / Rate);
          await page.click('#play');
        }, () => playingAt(page, 2, 0.4));
        assert.equal(firstDifference(samples,
                                     joined(fixtures.reference[0].subarray(from * 2),
                                            fixtures.reference[2])), -1);
        assert.match(await page.$eval('#message', (e) => e.textContent),
                     /Track 1 is damaged and was skipped/);
      }, url());
    });

    it('says so when the file goes away while it plays, and opens another after', async () => {
      const vanishing = join(fixtures.dir, 'vanishing.bun');
      copyFileSync(fixtures.good, vanishing);
      await withPage(async (page) => {
        await pick(page, vanishing);
        await page.click('#play');
        await playingAt(page, 0, 0.2);
        rmSync(vanishing);
        // Track 2 lies beyond what has been read so far.
        await page.evaluate(() => document.querySelector('#tracks li[data-number="2"]').click());
        await page.waitForFunction(() => !window.zelvortrack.state.playing, {timeout: 15000});
        assert.match(await page.$eval('#message', (e) => e.textContent),
                     /Track 2 is damaged and was skipped: /);
        await pick(page, fixtures.good);
        await page.click('#play');
        await playingAt(page, 0, 0.2);
      }, url());
    });
  });
}

describe('a browser without 22050 Hz', () => {
  it('plays at the rate it offers, every frame in order and on time', async () => {
    await withPage(async (page) => {
      // A browser that refuses the stream's rate, as one whose contexts
      // run at the device's rate only.
      await page.evaluateOnNewDocument(() => {
        const Original = window.AudioContext;
        window.madeRates = [];
        window.AudioContext = function AudioContext(options = {}) {
          if (options.sampleRate === 22050) throw new DOMException('no such rate', 'NotSupportedError');
          const context = new Original(options);
          window.madeRates.push(context.sampleRate);
          return context;
        };
      });
      await page.reload();
      await pick(page, fixtures.good);
      await page.evaluate(() => window.zelvortrack.capture(true));
      await page.click('#play');
      const started = Date.now();
      await playingAt(page, 0, 1);
      const took = (Date.now() - started) / 1000;
      const played = Array.from(await page.evaluate(async () =>
        Array.from(await window.zelvortrack.capture(false))));
      const [rate] = await page.evaluate(() => window.madeRates);
      assert.notEqual(rate, Rate);
      // Each of the context's frames holds the stream's frame at its time.
      const frames = played.length / 2;
      assert.ok(frames >= rate * 0.9, `${frames} frames at ${rate} Hz`);
      for (let i = 0; i < frames; ++i) {
        const at = Math.floor((i * Rate) / rate);
        if (played[i * 2] !== fixtures.reference[0][at * 2] ||
            played[i * 2 + 1] !== fixtures.reference[0][at * 2 + 1]) {
          assert.fail(`frame ${i} at ${rate} Hz is not the stream's frame ${at}`);
        }
      }
      // A second of the stream took about a second to play.
      assert.ok(took > 0.8 && took < 2.5, `a second of music played in ${took} s`);
    });
  });
});

describe('loudness', () => {
  it("measures the gains zelvor-export writes and plays each track's or the album's", async () => {
    await withPage(async (page) => {
      await pick(page, fixtures.good);
      await page.waitForFunction(() => window.zelvortrack.state.gains !== null);
      const gains = await page.evaluate(() => window.zelvortrack.state.gains);
      assert.deepEqual(gains.trackText.slice(0, 3), fixtures.gains.track);
      assert.equal(gains.albumText, fixtures.gains.album);
      // What the worklet puts out: the decoded samples times the gain.
      const modes = [
        ['album', () => 10 ** (gains.album / 20)],
        ['track', () => 10 ** (gains.track[0] / 20)],
        ['off', () => 1],
      ];
      for (const [mode, factor] of modes) {
        await page.select('#loudness', mode);
        await page.evaluate(() => window.zelvortrack.capture(true, true));
        await page.evaluate(() => window.zelvortrack.mediaHandlers.seekto({seekTime: 0}));
        await page.click('#play');
        await playingAt(page, 0, 0.3);
        const played = await page.evaluate(async () =>
          Array.from(await window.zelvortrack.capture(false)));
        await page.click('#play'); // pause
        assert.ok(played.length >= 0.3 * Rate * 2, mode);
        const worst = played.reduce((most, sample, i) => Math.max(most,
          Math.abs(sample - (fixtures.reference[0][i] / 32768) * factor())), 0);
        assert.ok(worst < 1e-6, `${mode}: off by ${worst}`);
      }
      assert.ok(gains.album !== gains.track[0]);
    });
  });
});

describe('the single file', () => {
  it('plays from file:// without any request after it has loaded', async () => {
    await withPage(async (page) => {
      const requests = [];
      page.on('request', (request) => requests.push(request.url()));
      await pick(page, fixtures.good);
      await page.click('#play');
      await playingAt(page, 0, 0.5);
      await page.evaluate(() => window.zelvortrack.mediaHandlers.nexttrack());
      await playingAt(page, 1, 0.3);
      // Its own scripts are handed to the worker and worklet as blob: and
      // data: URLs, which never leave the page.
      assert.deepEqual(requests.filter((url) => !/^(blob|data):/.test(url)), []);
    }, pathToFileURL(join(site, 'zelvortrack.html')).href);
  });
});

describe('the site offline', () => {
  it('can be installed, and opens and plays with its server gone once it has been opened',
     async () => {
       const own = await serveSite();
       let serving = true;
       // The browser's own context: a page in any other cannot be installed.
       const context = browser.defaultBrowserContext();
       const errors = [];
       let page;
       try {
         page = await openPage(context, own.url, errors);
         await page.evaluate(() => navigator.serviceWorker.ready);
         const devtools = await page.createCDPSession();
         const {installabilityErrors} = await devtools.send('Page.getInstallabilityErrors');
         assert.deepEqual(installabilityErrors, []);
         await own.close();
         serving = false;
         await page.reload();
         await pick(page, fixtures.good);
         const samples = await captureAround(page, () => page.click('#play'),
                                             () => playingAt(page, 0, 0.3));
         assert.equal(firstDifference(samples, fixtures.reference[0]), -1);
       } finally {
         await page?.close();
         if (serving) await own.close();
       }
       assert.deepEqual(errors, []);
     });
});

describe('remembering', () => {
  for (const [place, url] of places) {
    it(`keeps the track, position and settings of a bundle across a reload, on ${place}`, async () => {
      const context = await browser.createBrowserContext();
      const errors = [];
      try {
        const page = await openPage(context, url(), errors);
        await pick(page, fixtures.good);
        await page.focus('body');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('r');
        await page.keyboard.press('s');
        await page.select('#loudness', 'track');
        await page.click('#tracks li[data-number="1"]');
        await page.evaluate(() => window.zelvortrack.mediaHandlers.seekto({seekTime: 1.5}));
        await playingAt(page, 1, 1.7);
        await page.keyboard.press(' ');
        const kept = await state(page);
        assert.equal(kept.playing, false);
        await page.reload();
        // The same bytes under another name are the same bundle.
        await pick(page, fixtures.copy);
        assert.deepEqual(await state(page), kept);
        assert.equal(await page.$eval('#track-title', (e) => e.textContent), fixtures.titles[1]);
        assert.equal(await page.$eval('#time', (e) => e.textContent), '0:01');
        assert.equal(await page.$eval('#volume', (e) => e.value), '0.9');
        for (const mode of ['#repeat', '#shuffle']) {
          assert.equal(await page.$eval(mode, (e) => e.getAttribute('aria-pressed')), 'true', mode);
        }
        assert.equal(await page.$eval('#loudness', (e) => e.value), 'track');
        // Play goes on from there.
        const samples = await captureAround(page, () => page.click('#play'),
                                            () => playingAt(page, 1, kept.frame / Rate + 0.3));
        assert.equal(firstDifference(samples, fixtures.reference[1].subarray(kept.frame * 2)), -1);
      } finally {
        await context.close();
      }
      assert.deepEqual(errors, []);
    });
  }
});

describe('reopening what was opened last', () => {
  // A browser of each test's own: after a test that drops files through the
  // DevTools protocol, the next context of the same browser was now and then
  // refused by the protocol ("Session with given id not found").
  let shared;
  beforeEach(async () => {
    shared = browser;
    browser = await launchBrowser();
  });
  afterEach(async () => {
    await browser.close();
    browser = shared;
  });
  // Headless Chromium shows no picker, and puppeteer's file chooser cannot
  // answer the pickers of the browser's file system access. Real handles
  // come from the origin's private file system, with the browser's pickers
  // made to answer with them, and from the disk through a drop as the
  // browser's own drag and drop hands it over.

  // Copies files of the disk ([path inside, path on the disk] each) into the
  // page's private file system, through a file input of the test's own.
  async function putInPrivateFiles(page, entries) {
    await page.evaluate(() => {
      const source = document.createElement('input');
      source.type = 'file';
      source.multiple = true;
      source.id = 'private-source';
      document.body.append(source);
    });
    await (await page.$('#private-source')).uploadFile(...entries.map(([, disk]) => disk));
    await page.evaluate(async (paths) => {
      const source = document.getElementById('private-source');
      const root = await navigator.storage.getDirectory();
      for (const [index, path] of paths.entries()) {
        const parts = path.split('/');
        let folder = root;
        for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, {create: true});
        const writing = await (await folder.getFileHandle(parts.at(-1), {create: true})).createWritable();
        await writing.write(source.files[index]);
        await writing.close();
      }
      source.remove();
    }, entries.map(([path]) => path));
  }

  // The browser's pickers answer with the private file system's handles, as
  // with the user's pick; the page's own open buttons are clicked.
  async function pickPrivate(page, names, input) {
    await page.evaluate((picked) => {
      const root = () => navigator.storage.getDirectory();
      window.showOpenFilePicker = async () => Promise.all(picked.map(async (name) =>
        (await root()).getFileHandle(name)));
      window.showDirectoryPicker = async () => (await root()).getDirectoryHandle(picked[0]);
    }, names);
    await page.click(`label[for="${input}"]`);
  }

  // Drops files of the disk on the page as the browser's drag and drop does,
  // which gives handles to them.
  async function dropFromDisk(page, paths) {
    const devtools = await page.createCDPSession();
    const data = {items: [], files: paths, dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await devtools.send('Input.dispatchDragEvent', {type, x: 20, y: 20, data});
    }
    await devtools.detach();
  }

  // A copy of a fixture in a folder of its own, for a test that deletes it.
  let copies = 0;
  function diskCopy(file, name) {
    const folder = join(fixtures.dir, `disk-${++copies}`);
    mkdirSync(folder);
    copyFileSync(file, join(folder, name));
    return join(folder, name);
  }

  // The name the page keeps handles under, null when it keeps none.
  function keptName(page) {
    return page.evaluate(() => new Promise((resolve, reject) => {
      const opening = indexedDB.open('zelvortrack');
      opening.onerror = () => reject(opening.error);
      opening.onsuccess = () => {
        const database = opening.result;
        if (!database.objectStoreNames.contains('handles')) {
          database.close();
          resolve(null);
          return;
        }
        const request = database.transaction('handles').objectStore('handles').get('last');
        request.onsuccess = () => {
          database.close();
          resolve(request.result ? request.result.name : null);
        };
      };
    }));
  }

  const reopenShown = (page) => page.$eval('#reopen', (e) => e.checkVisibility());

  async function waitKept(page, name) {
    for (let tries = 0; (await keptName(page)) !== name; ++tries) {
      assert.ok(tries < 100, `${name} not kept`);
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  // A name too long for a phone's width in one line.
  const longName = 'zelvormusic-copied-from-the-game-disc-before-it-went-missing.bun';
  const opened = [
    ['a bundle picked', 'the site', longName, async (page) => {
      await putInPrivateFiles(page, [[longName, fixtures.good]]);
      await pickPrivate(page, [longName], 'file-input');
    }],
    ['a cue sheet and its .bin picked together', 'the site', 'zelvor.cue', async (page) => {
      await putInPrivateFiles(page, [['zelvor.cue', fixtures.images.cue],
                                     ['zelvor.bin', fixtures.images.bin]]);
      // The cue sheet names what is opened, in whichever order the picker lists it.
      await pickPrivate(page, ['zelvor.bin', 'zelvor.cue'], 'file-input');
    }],
    ["a CD's folder picked", 'the site', 'ZELVOR_CD', async (page) => {
      await putInPrivateFiles(page, [
        ['ZELVOR_CD/ZELVOR/ZELVORMUSIC.BUN', join(fixtures.folders.cd, 'ZELVOR/ZELVORMUSIC.BUN')],
        ['ZELVOR_CD/README.TXT', join(fixtures.folders.cd, 'README.TXT')]]);
      await pickPrivate(page, ['ZELVOR_CD'], 'folder-input');
    }],
    ['a bundle dropped from the disk', 'the site', 'zelvormusic.bun',
     (page) => dropFromDisk(page, [diskCopy(fixtures.good, 'zelvormusic.bun')])],
    ['a bundle dropped from the disk', 'the single file', 'zelvormusic.bun',
     (page) => dropFromDisk(page, [diskCopy(fixtures.good, 'zelvormusic.bun')])],
  ];
  for (const [what, place, name, open] of opened) {
    it(`reopens ${what} on ${place} with one click, at the position it was left`, async () => {
      const url = places.find(([placeName]) => placeName === place)[1]();
      const context = await browser.createBrowserContext();
      const errors = [];
      try {
        const page = await openPage(context, url, errors);
        await page.setViewport({width: 390, height: 844});
        await open(page);
        await page.waitForSelector('#tracks li');
        assert.deepEqual((await listed(page)).map((track) => track.title), fixtures.titles);
        const identity = await page.evaluate(() => window.zelvortrack.state.identity);
        await waitKept(page, name);
        assert.equal(await reopenShown(page), false);
        await page.click('#tracks li[data-number="1"]');
        await page.evaluate(() => window.zelvortrack.mediaHandlers.seekto({seekTime: 1.5}));
        await playingAt(page, 1, 1.7);
        await page.click('#play');
        const kept = await state(page);
        assert.equal(kept.playing, false);

        await page.reload();
        await page.waitForSelector('#reopen', {visible: true});
        assert.equal(await page.$eval('#reopen', (e) => e.textContent), `Reopen ${name}`);
        assert.ok(await page.evaluate(() =>
          document.documentElement.scrollWidth <= document.documentElement.clientWidth));
        const named = (await page.accessibility.snapshot()).children
          .filter((node) => node.role === 'button').map((node) => node.name);
        assert.ok(named.includes(`Reopen ${name}`), JSON.stringify(named));
        // The first stop of the Tab key, and Enter presses it.
        await page.focus('body');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'reopen');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#tracks li');
        assert.deepEqual((await listed(page)).map((track) => track.title), fixtures.titles);
        assert.equal(await page.evaluate(() => window.zelvortrack.state.identity), identity);
        assert.deepEqual(await state(page), kept);
        assert.equal(await reopenShown(page), false);
        assert.equal(await page.$eval('#message', (e) => e.textContent), '');
        const samples = await captureAround(page, () => page.click('#play'),
                                            () => playingAt(page, 1, kept.frame / Rate + 0.3));
        assert.ok(samples.length >= 0.3 * Rate * 2);
        assert.equal(firstDifference(samples, fixtures.reference[1].subarray(kept.frame * 2)), -1);
      } finally {
        await context.close();
      }
      assert.deepEqual(errors, []);
    });
  }

  // Each of these says so and forgets the handles; the page then opens a
  // bundle through its input as if nothing had happened. Each spoils the
  // handles after the reload, while the page has no file open.
  const failing = [
    ['a file deleted from the private file system', async (page) => {
      await putInPrivateFiles(page, [['zelvormusic.bun', fixtures.good]]);
      await pickPrivate(page, ['zelvormusic.bun'], 'file-input');
      return () => page.evaluate(async () =>
        (await navigator.storage.getDirectory()).removeEntry('zelvormusic.bun'));
    }, /^zelvormusic\.bun is no longer there: it was moved or deleted\./],
    ['a file deleted from the disk', async (page) => {
      const path = diskCopy(fixtures.good, 'zelvormusic.bun');
      await dropFromDisk(page, [path]);
      return () => rmSync(path);
    }, /^zelvormusic\.bun is no longer there: it was moved or deleted\./],
    ['a cue sheet whose .bin was deleted', async (page) => {
      const cue = diskCopy(fixtures.images.cue, 'zelvor.cue');
      const bin = join(dirname(cue), 'zelvor.bin');
      copyFileSync(fixtures.images.bin, bin);
      await dropFromDisk(page, [cue, bin]);
      return () => rmSync(bin);
    }, /^zelvor\.cue is no longer there: it was moved or deleted\./],
    ["reading refused when the browser asks the user", async (page) => {
      const path = diskCopy(fixtures.good, 'zelvormusic.bun');
      await dropFromDisk(page, [path]);
      // The user answers no to the browser's question.
      return () => page.evaluate(() => {
        FileSystemHandle.prototype.queryPermission = async () => 'prompt';
        FileSystemHandle.prototype.requestPermission = async () => 'denied';
      });
    }, /^Reading zelvormusic\.bun again was not allowed\./],
  ];
  for (const [what, open, message] of failing) {
    it(`says so of ${what} and forgets it`, async () => {
      await withPage(async (page) => {
        const spoil = await open(page);
        await page.waitForSelector('#tracks li');
        const name = await page.$eval('#reopen', (e) => e.textContent.replace('Reopen ', ''));
        await waitKept(page, name);
        await page.reload();
        await page.waitForSelector('#reopen', {visible: true});
        await spoil();
        await page.click('#reopen');
        await page.waitForFunction(() => document.getElementById('message').textContent !== '');
        assert.match(await page.$eval('#message', (e) => e.textContent), message);
        assert.equal(await reopenShown(page), false);
        assert.equal((await listed(page)).length, 0);
        assert.equal(await keptName(page), null);
        await pick(page, fixtures.good);
        assert.equal((await listed(page)).length, 3);
        await page.click('#play');
        await playingAt(page, 0, 0.2);
      });
    });
  }

  it('keeps nothing of a picked file that is no bundle', async () => {
    await withPage(async (page) => {
      await putInPrivateFiles(page, [['random.bun', fixtures.random]]);
      await pickPrivate(page, ['random.bun'], 'file-input');
      await page.waitForFunction(() => /not a Zelvor/.test(document.getElementById('message').textContent));
      assert.equal(await keptName(page), null);
      await page.reload();
      await page.waitForFunction(() => window.zelvortrack !== undefined);
      assert.equal(await keptName(page), null);
      assert.equal(await reopenShown(page), false);
    });
  });

  it('shows nothing of it where the browser has no file system access, and opens through the input',
     async () => {
       await withPage(async (page) => {
         await dropFromDisk(page, [diskCopy(fixtures.good, 'zelvormusic.bun')]);
         await page.waitForSelector('#tracks li');
         await waitKept(page, 'zelvormusic.bun');
         // As in Firefox and Safari.
         await page.evaluateOnNewDocument(() => {
           delete window.showOpenFilePicker;
           delete window.showDirectoryPicker;
         });
         await page.reload();
         await page.waitForFunction(() => window.zelvortrack !== undefined);
         assert.equal(await page.evaluate(() => typeof window.showOpenFilePicker), 'undefined');
         // The kept handles are looked for (or not) as the page starts.
         await new Promise((done) => setTimeout(done, 300));
         assert.equal(await reopenShown(page), false);
         // The open button is the file input's own, whose picker puppeteer
         // answers.
         const [chooser] = await Promise.all([page.waitForFileChooser(),
                                              page.click('label[for="file-input"]')]);
         await chooser.accept([fixtures.good]);
         await page.waitForSelector('#tracks li');
         assert.equal((await listed(page)).length, 3);
       });
     });
});

describe('looks', () => {
  it('names every control for screen readers and reaches each by the Tab key', async () => {
    await withPage(async (page) => {
      await pick(page, fixtures.good);
      const controls = [];
      const walk = (node) => {
        if (['button', 'slider', 'combobox'].includes(node.role)) {
          controls.push({role: node.role, name: (node.name || '').trim()});
        }
        for (const child of node.children || []) walk(child);
      };
      walk(await page.accessibility.snapshot({interestingOnly: false}));
      // The two openers, previous, play, next, shuffle, repeat, the seek
      // bar, volume and loudness at least.
      assert.ok(controls.length >= 10, JSON.stringify(controls));
      assert.deepEqual(controls.filter((control) => control.name === ''), []);
      const reached = new Set();
      await page.focus('body');
      for (let presses = 0; presses < 40; ++presses) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => document.activeElement.id ||
          (document.activeElement.dataset.number !== undefined ? 'track' : '')));
      }
      for (const id of ['file-input', 'folder-input', 'seek', 'previous', 'play', 'next', 'shuffle',
                        'repeat', 'loudness', 'volume', 'track']) {
        assert.ok(reached.has(id), id);
      }
    });
  });

  it('writes screenshots at a phone size and a desktop size under build/', async () => {
    const folder = join(root, 'build/web-screenshots');
    mkdirSync(folder, {recursive: true});
    for (const [width, height] of [[390, 844], [1280, 800]]) {
      await withPage(async (page) => {
        await page.setViewport({width, height});
        await pick(page, fixtures.damaged);
        await page.click('#play');
        await playingAt(page, 0, 0.3);
        // Nothing sticks out sideways at either width.
        assert.ok(await page.evaluate(() =>
          document.documentElement.scrollWidth <= document.documentElement.clientWidth));
        await page.screenshot({path: join(folder, `page-${width}x${height}.png`)});
        // The downloads opened, the whole page.
        await page.evaluate(() => { document.getElementById('keep').open = true; });
        assert.ok(await page.evaluate(() =>
          document.documentElement.scrollWidth <= document.documentElement.clientWidth));
        await page.screenshot({path: join(folder, `page-${width}x${height}-download.png`),
                               fullPage: true});
      });
    }
  });
});
