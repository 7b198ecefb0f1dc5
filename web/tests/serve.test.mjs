// scripts/web serve: builds, prints the address and serves build/web/ there.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {createServer} from 'node:net';
import {join} from 'node:path';
import {it} from 'node:test';

import {root} from './support.mjs';

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const {port} = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

it('serves the site and the single file at the address it prints', async () => {
  const port = await freePort();
  const serving = spawn(join(root, 'scripts/web'), ['serve', String(port)],
                        {stdio: ['ignore', 'pipe', 'inherit']});
  try {
    const address = await new Promise((found, failed) => {
      let output = '';
      serving.stdout.on('data', (chunk) => {
        output += chunk;
        const match = /serving build\/web\/ at (http:\/\/\S+)/.exec(output);
        if (match) found(match[1]);
      });
      serving.on('exit', (code) => failed(new Error(`scripts/web serve ended: ${code}`)));
    });
    assert.equal(address, `http://127.0.0.1:${port}/`);
    // The server may take a moment after the line to listen.
    let page;
    for (let tries = 0; tries < 50 && page === undefined; ++tries) {
      page = await fetch(address).catch(() => new Promise((wait) => setTimeout(wait, 100)));
    }
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>ZelvorTrack<\/title>/);
    for (const name of ['main.js', 'worker.js', 'worklet.js', 'zelvor_core.js', 'zelvor_export_core.js',
                        'fflate.js', 'zelvortrack.html']) {
      assert.equal((await fetch(address + name)).status, 200, name);
    }
    // The terms of everything the page holds, published with it.
    const licences = await (await fetch(address + 'LICENSES.txt')).text();
    for (const part of ['libcdio', 'libebur128', 'libogg', 'libvorbis', 'flac', 'opus', 'libsndfile',
                        'taglib', 'libsoxr', 'fflate 0.8.4', 'ZelvorTrack']) {
      assert.match(licences, new RegExp(`^== ${part}`, 'm'), part);
    }
    assert.match(licences, /GNU GENERAL PUBLIC LICENSE/);
  } finally {
    serving.kill();
  }
});
