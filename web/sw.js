// sw.js: the page's service worker, which keeps one build's files so the game
// loads without the network after one visit.  The build writes the list of
// its files and a hash of their contents in place of the two marks below
// (tools/web/worker.py), so every build has a worker of its own bytes and a
// cache of its own name.
//
// A new build's worker fills its own cache while the page of the old build
// plays on from the old one; the page lets it take over only once all its
// own files are loaded (index.html), so no page ever runs files of two
// builds.  The next load then gets the new build, and the old cache goes.
'use strict';

const FILES = /*@files@*/[];
const CACHE = 'velk ' + new URL(self.registration.scope).pathname + ' /*@build@*/';

self.addEventListener('install', (event) => {
  // Straight from the server, past the browser's HTTP cache.
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((name) => new Request(name, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  const mine = 'velk ' + new URL(self.registration.scope).pathname + ' ';
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((n) => n.startsWith(mine) && n !== CACHE).map((n) => caches.delete(n)))));
});

self.addEventListener('message', (event) => {
  if (event.data === 'velk-take-over') self.skipWaiting();
});

// Cache first, for exactly this build's files; anything else goes to the
// network untouched.
self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  const scope = new URL(self.registration.scope);
  if (event.request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname))
    return;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  if (!FILES.includes(name)) return;
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(name)).then((hit) => hit || fetch(event.request)));
});
