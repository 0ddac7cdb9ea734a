// sw.js: the page's service worker, which keeps one build's files so the game
// loads without the network after one visit.  The build writes its files'
// names, each with the SHA-256 of its contents, and a hash of them all in
// place of the two marks below (tools/web/worker.py), so every build has a
// worker of its own bytes and a cache of its own name.
//
// A new build's worker fills its own cache while the page of the old build
// plays on from the old one; the page lets it take over only once all its
// own files are loaded (index.html), so no page ever runs files of two
// builds.  The next load then gets the new build, and the old cache goes.
//
// What a host sends is checked before it is kept: only a 200 from this
// origin whose bytes are the build's own.  A host half way through a deploy,
// or an edge still serving an older file, fails the install, which the
// browser tries again at a later visit; the cache of a build is whole or
// absent, never two builds mixed.  A host that redirects index.html to the
// folder is followed, and a clean copy kept: a response marked redirected is
// one a browser refuses for a page load.
'use strict';

const FILES = /*@files@*/{};
const CACHE = 'velk ' + new URL(self.registration.scope).pathname + ' /*@build@*/';

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

// One file, as a response to keep, or an error saying what was wrong.  The
// HTTP cache may answer (revalidated with the server): on a first visit the
// page is downloading the same files, and asking past the cache would
// download each of them twice.
async function fetchChecked(name) {
  // The page itself is asked for as the folder, as players load it (and
  // the HTTP cache keeps it): where the folder is something else, by name.
  if (name === 'index.html') return fetchAs('./', name).catch(() => fetchAs(name, name));
  return fetchAs(name, name);
}

async function fetchAs(url, name) {
  const response = await fetch(new Request(url, { cache: 'no-cache' }));
  if (response.status !== 200 || new URL(response.url).origin !== self.location.origin)
    throw new Error(`${name}: answered ${response.status} from ${response.url}`);
  const body = await response.arrayBuffer();
  const got = hex(await crypto.subtle.digest('SHA-256', body));
  if (got !== FILES[name]) throw new Error(`${name}: not this build's file (SHA-256 ${got})`);
  return new Response(body, { status: 200, statusText: response.statusText, headers: response.headers });
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const checked = await Promise.all(Object.keys(FILES).map(fetchChecked));
    try {
      const cache = await caches.open(CACHE);
      await Promise.all(Object.keys(FILES).map((name, i) => cache.put(name, checked[i])));
    } catch (err) {
      await caches.delete(CACHE);
      throw err;
    }
  })());
});

self.addEventListener('activate', (event) => {
  const mine = 'velk ' + new URL(self.registration.scope).pathname + ' ';
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((n) => n.startsWith(mine) && n !== CACHE).map((n) => caches.delete(n)))));
});

self.addEventListener('message', (event) => {
  if (event.data === 'velk-take-over') self.skipWaiting();
});

// Cache first, for exactly this build's files (the folder itself is its
// index.html); anything else goes to the network untouched.
self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  const scope = new URL(self.registration.scope);
  if (event.request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname))
    return;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  if (!Object.prototype.hasOwnProperty.call(FILES, name)) return;
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(name)).then((hit) => hit || fetch(event.request)));
});
