// The page in Firefox: Debian's firefox-esr, headless, driven through
// WebDriver BiDi, with a private PulseAudio to play into (Firefox renders
// audio only into an output). The single file opened from the disk and the
// served site: the tracks listed with their titles, the album played with
// the samples zelvor-export decodes and no gap across a natural track change,
// the system's media metadata following it, and the loudness measured as
// zelvor-export measures it.
import assert from 'node:assert/strict';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {after, before, describe, it} from 'node:test';
import puppeteer from 'puppeteer-core';

import {captureAround, makeFixtures, pick, playingAt, Rate, serveSite, site,
        startPulseAudio} from './support.mjs';

let fixtures;
let server;
let pulse;
let browser;

before(async () => {
  fixtures = makeFixtures();
  server = await serveSite();
  pulse = await startPulseAudio();
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    env: {...process.env, PULSE_SERVER: pulse.address},
    // Sound may start without a gesture, as in the Chromium tests.
    extraPrefsFirefox: {'media.autoplay.default': 0},
  });
});

after(async () => {
  await browser?.close();
  await pulse?.stop();
  await server?.close();
  fixtures?.remove();
});

const places = [
  ['the single file', () => pathToFileURL(join(site, 'zelvortrack.html')).href],
  ['the site', () => server.url],
];

describe('Firefox', () => {
  for (const [place, url] of places) {
    it(`plays the album without a gap from ${place}`, async () => {
      const context = await browser.createBrowserContext();
      const errors = [];
      try {
        const page = await context.newPage();
        page.on('pageerror', (error) => errors.push(String(error)));
        await page.goto(url());
        await pick(page, fixtures.good);
        assert.deepEqual(await page.$$eval('#tracks .title', (items) => items.map((i) => i.textContent)),
                         fixtures.titles);
        const frames0 = fixtures.reference[0].length / 2;
        const from = frames0 - Math.round(0.5 * Rate);
        const samples = await captureAround(page, async () => {
          await page.evaluate((seconds) =>
            window.zelvortrack.mediaHandlers.seekto({seekTime: seconds}), from / Rate);
          await page.click('#play');
        }, () => playingAt(page, 1, 0.3));
        const expected = [...fixtures.reference[0].subarray(from * 2), ...fixtures.reference[1]];
        assert.ok(samples.length > Math.round(0.5 * Rate) * 2);
        assert.deepEqual(samples, expected.slice(0, samples.length));
        assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title),
                     fixtures.titles[1]);
        await page.waitForFunction(() => window.zelvortrack.state.gains !== null, {timeout: 30000});
        assert.deepEqual(await page.evaluate(() => window.zelvortrack.state.gains.trackText.slice(0, 3)),
                         fixtures.gains.track);
      } finally {
        await context.close();
      }
      assert.deepEqual(errors, []);
    });
  }
});
