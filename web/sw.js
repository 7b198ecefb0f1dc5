// Keeps the site's own files, so that the page opens and plays without a
// network once it has been opened. Each build names its cache after its
// files (scripts/web fills in the name), so a new build replaces the old.
'use strict';

const Cache = 'zelvortrack-@BUILD@';
const Files = ['./', 'index.html', 'main.js', 'storage.js', 'export.js', 'worker.js',
               'file_window.js', 'worklet.js', 'zelvor_core.js', 'zelvor_export_core.js', 'fflate.js',
               'style.css', 'icon.svg', 'manifest.webmanifest'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(Cache).then((cache) => cache.addAll(Files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== Cache).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(Cache)
    .then((cache) => cache.match(event.request, {ignoreSearch: true}))
    .then((kept) => kept || fetch(event.request)));
});
