// Time from the click on a track in the list to the audio graph playing its
// first samples (the worklet's first report of the new stream), on the
// served site in headless Chromium. The first click also makes the audio
// graph; the clicks after it find it made.
//
//   node web/bench/first-sound.mjs BUNDLE TRACK...
//
// build/web/ must be built (scripts/web).
import {withBundlePicked} from '../tests/support.mjs';

const [bundle, ...tracks] = process.argv.slice(2);
if (!bundle || tracks.length === 0) {
  console.error('usage: node web/bench/first-sound.mjs BUNDLE TRACK...');
  process.exit(2);
}

await withBundlePicked(bundle, async (page) => {
  await page.waitForSelector('#tracks li');
  for (const track of tracks) {
    const ms = await page.evaluate((number) => new Promise((done) => {
      const began = performance.now();
      document.querySelector(`#tracks li[data-number="${number}"]`).click();
      const state = window.zelvortrack.state;
      const wait = () => {
        if (state.heard === state.gen) done(performance.now() - began);
        else setTimeout(wait, 1);
      };
      wait();
    }), Number(track));
    console.log(`track ${track}: first samples played ${ms.toFixed(1)} ms after the click`);
  }
});
