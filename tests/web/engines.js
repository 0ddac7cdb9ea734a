// engines.js: the player's first promises, kept in every browser engine this
// machine has beside Chromium.  node tests/web/engines.js BUILD_WEB_DIR
//
//   Firefox ESR  Debian's firefox-esr through puppeteer-core (WebDriver BiDi),
//                with a window on a private X server (headless Firefox has no
//                WebGL) and a private PulseAudio with a null sink (without a
//                sound server Firefox never runs an audio context).
//   WebKit       Debian's webkit2gtk-driver: WebKitWebDriver driving
//                MiniBrowser on the same X server, over plain W3C WebDriver.
//
// The cases are written once, against a small driver with the same few
// verbs in both engines.  WebDriver classic cannot run a script before the
// page's own, so the probe the cases read (console errors, the samples the
// page hands to the sound card, frames, a storage switch) comes inside
// index.html from the test server, for both engines alike.
//
// Every process started here (X server, sound server, drivers, browsers) is
// ended when the tests end, failed or not, and everything they write (their
// homes, profiles, sockets and cookies) lives in one temporary folder,
// removed at the end.  VELK_ENGINES picks engines (firefox,webkit) and
// VELK_WEB_TESTS cases by a pattern.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { serve, decodePng, adultAt, sleep, until, litShare, brightness, differ, soundTap, keepPictures, scoreShown,
        replayShown, linkOf } = require('./browser');

const dir = path.resolve(process.argv[2] || 'build/web');
const WIDTH = 800, HEIGHT = 450;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const FIREFOX = process.env.VELK_FIREFOX || '/usr/bin/firefox-esr';

// --- Processes of our own, and where they write ----------------------------

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-engines-'));
const children = new Set();

// A process in a group of its own, so that ending it ends what it started
// (WebKitWebDriver's MiniBrowser and its web processes).
function start(cmd, args, env, stdio = 'ignore') {
  const child = spawn(cmd, args, { env, stdio, detached: true });
  children.add(child.pid);
  child.on('error', (err) => console.log(`     could not start ${cmd}: ${err.message}`));
  return child;
}

// Signals a process group; false when it is gone.
function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
    return true;
  } catch (err) {
    return false;
  }
}

async function stopAll() {
  for (const pid of children) signalGroup(pid, 'SIGTERM');
  const end = Date.now() + 5000;
  while ([...children].some((pid) => signalGroup(pid, 0)) && Date.now() < end) await sleep(100);
  for (const pid of children) signalGroup(pid, 'SIGKILL');
  children.clear();
  fs.rmSync(tmp, { recursive: true, force: true });
}
// Whatever ends this process ends its children too.
process.on('exit', () => {
  for (const pid of children) signalGroup(pid, 'SIGKILL');
  fs.rmSync(tmp, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));

// A home of its own for each program (caches, cookies, configuration).
function homeEnv(name, extra = {}) {
  const home = path.join(tmp, name);
  for (const d of ['config', 'cache', 'data', 'run']) fs.mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
  return Object.assign({}, process.env, {
    HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'), XDG_RUNTIME_DIR: path.join(home, 'run'),
  }, extra);
}

// A private X server on a free display: Xvfb writes the display's number to
// the descriptor it is given once it takes connections.
async function startX() {
  const x = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                  homeEnv('x'), ['ignore', 'ignore', 'ignore', 'pipe']);
  let text = '';
  const display = await new Promise((resolve, reject) => {
    x.stdio[3].on('data', (d) => {
      text += d;
      if (/\n/.test(text)) resolve(':' + text.trim());
    });
    x.on('exit', () => reject(new Error('Xvfb ended at start')));
    setTimeout(() => reject(new Error('Xvfb gave no display')), 10000);
  });
  return display;
}

// A private PulseAudio with one null sink, for Firefox, its socket and
// cookie in the temporary folder.
async function startSound() {
  const env = homeEnv('pulse');
  start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disallow-exit',
                       '-L', 'module-null-sink sink_name=null',
                       '-L', 'module-native-protocol-unix auth-anonymous=1'], env);
  const socket = path.join(env.XDG_RUNTIME_DIR, 'pulse', 'native');
  await until('the sound server', () => fs.existsSync(socket), 10000);
  return 'unix:' + socket;
}

// --- The probe, put in the page before its own scripts -----------------------

// What the cases read: problems a player could meet (console errors, page
// errors, rejections nobody handled); when the first real input came and
// when the first sound; the frames drawn; the sound written while the page
// was hidden; and a switch that makes the storage refuse every write.
function probe() {
  const problems = [];
  window.velkProblems = problems;
  const error = console.error;
  console.error = function (...args) {
    problems.push('console error: ' + args.join(' '));
    return error.apply(this, args);
  };
  window.addEventListener('error', (e) => problems.push('page error: ' + (e.message || (e.target && e.target.src))), true);
  window.addEventListener('unhandledrejection', (e) => problems.push('unhandled rejection: ' + (e.reason && e.reason.message || e.reason)));
  window.velkInputAt = null;
  for (const type of ['pointerdown', 'mousedown', 'keydown', 'click'])
    window.addEventListener(type, (e) => {
      if (e.isTrusted && window.velkInputAt === null) window.velkInputAt = performance.now();
    }, true);
  window.velkFrames = 0;
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => frame((t) => {
    window.velkFrames++;
    fn(t);
  });
  const audio = { soundAt: null, hiddenAudioAt: null, hidden: 0, hiddenLate: 0, hiddenPeak: 0, events: [] };
  window.velkAudio = audio;
  // The audio clock when the page was first seen hidden: at its
  // visibilitychange, or at an audio callback that came first (the page is
  // hidden before the event is dispatched).
  const seenHidden = () => {
    const ctx = window.Module && Module.SDL2 && Module.SDL2.audioContext;
    if (audio.hiddenAudioAt === null) audio.hiddenAudioAt = ctx ? ctx.currentTime : 0;
  };
  document.addEventListener('visibilitychange', () => {
    audio.events.push(`${Math.round(performance.now())} ${document.visibilityState}`);
    if (document.hidden) seenHidden();
    else audio.hiddenAudioAt = null;
  });
  // What the page asks of its audio context, and what the context does:
  // a failure names them.
  for (const verb of ['suspend', 'resume']) {
    const real = AudioContext.prototype[verb];
    AudioContext.prototype[verb] = function (...args) {
      const from = (new Error().stack || '').split('\n').slice(1, 4).map((l) => l.trim()).join(' < ');
      audio.events.push(`${Math.round(performance.now())} ${verb}() in state ${this.state}, ` +
                        `${document.visibilityState}, from ${from}`);
      if (!this.velkWatched) {
        this.velkWatched = true;
        this.addEventListener('statechange', () => audio.events.push(
          `${Math.round(performance.now())} now ${this.state}, ${document.visibilityState}`));
      }
      return real.apply(this, args);
    };
  }
  window.velkHeard = (e, peak) => {
    if (peak > 0.001 && audio.soundAt === null) audio.soundAt = performance.now();
    if (!document.hidden) return;
    seenHidden();
    audio.hidden++;
    audio.hiddenPeak = Math.max(audio.hiddenPeak, peak);
    // Sound more than a tenth of a second after the page was hidden, on the
    // audio clock, beyond the one buffer already on its way.
    if (peak > 0.001 && e.playbackTime - audio.hiddenAudioAt > 0.1 + e.outputBuffer.duration) audio.hiddenLate++;
  };
  window.velkFail = { puts: false };
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (...args) {
    if (window.velkFail.puts) throw new DOMException('the test filled the quota', 'QuotaExceededError');
    return put.apply(this, args);
  };
}
const PROBE = `(${probe})();(${soundTap})();`;

// --- Drivers: the same verbs in each engine --------------------------------
//
//   goto(url), reload(), ask(expression) -> its value (JSON; a promise is
//   awaited; never a user activation), shot() -> pixels, click(x, y),
//   keyDown(key), keyUp(key), hide(), show(), log(), quit().
// Keys are named as puppeteer names them.

// Firefox, through puppeteer-core over WebDriver BiDi.
async function firefox(display, pulse) {
  const env = homeEnv('firefox', { DISPLAY: display, PULSE_SERVER: pulse, MOZ_CRASHREPORTER_DISABLE: '1' });
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: FIREFOX, headless: false, env,
    userDataDir: path.join(env.HOME, 'profile'), defaultViewport: { width: WIDTH, height: HEIGHT },
    // A browser as a player has it, less its updates and first-run pages.
    extraPrefsFirefox: { 'app.update.enabled': false, 'browser.shell.checkDefaultBrowser': false },
  });
  children.add(browser.process().pid);  // puppeteer starts it in a group of its own
  const page = (await browser.pages())[0] || await browser.newPage();
  await page.setViewport({ width: WIDTH, height: HEIGHT });
  const log = [];
  page.on('console', (msg) => log.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => log.push(`page error: ${err.message}`));
  let other = null;
  return {
    name: 'Firefox ESR ' + (await browser.version()).replace(/^firefox\//i, ''),
    goto: (url) => page.goto(url, { waitUntil: 'load' }),
    reload: () => page.reload({ waitUntil: 'load' }),
    // puppeteer's own evaluate runs as a user activation, which would let
    // sound start where a player's page could not: ask BiDi directly.
    ask: async (expression) => {
      const result = await page.mainFrame().mainRealm().realm.evaluate(
        `(async () => JSON.stringify(await (${expression})))()`, true,
        { userActivation: false, resultOwnership: 'none' });
      if (result.type === 'exception') throw new Error(`${expression}: ${result.exceptionDetails.text}`);
      return result.result.type === 'string' ? JSON.parse(result.result.value) : undefined;
    },
    shot: async () => {
      const png = Buffer.from(await page.screenshot({ type: 'png' }));
      return Object.assign(decodePng(png), { png });
    },
    click: (x, y) => page.mouse.click(x, y),
    keyDown: (key) => page.keyboard.down(key),
    keyUp: (key) => page.keyboard.up(key),
    hide: async () => {
      other = await browser.newPage();
      await other.bringToFront();
    },
    show: async () => {
      await page.bringToFront();
      if (other) await other.close();
      other = null;
    },
    log: () => log,
    quit: () => browser.close(),
  };
}

// WebKit, through WebKitWebDriver and MiniBrowser, over W3C WebDriver.
const WEBDRIVER_KEYS = { ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
                         Enter: '\uE007', Escape: '\uE00C', Space: ' ' };
async function webkit(display) {
  const env = homeEnv('webkit', { DISPLAY: display, GDK_BACKEND: 'x11' });
  // A free port: the driver takes the one it is given.
  const port = await new Promise((resolve) => {
    const s = require('net').createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  start('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], env);
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, where, body) => {
    const res = await fetch(base + where, { method, headers: { 'Content-Type': 'application/json' },
                                           signal: AbortSignal.timeout(60000),
                                           body: body === undefined ? undefined : JSON.stringify(body) });
    const value = (await res.json()).value;
    if (value && value.error) throw new Error(`WebDriver ${method} ${where}: ${value.error}: ${value.message}`);
    return value;
  };
  await until('WebKitWebDriver', () => call('GET', '/status').then((v) => v && v.ready, () => false), 10000);
  const session = await call('POST', '/session', { capabilities: { alwaysMatch: {
    'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } });
  const S = `/session/${session.sessionId}`;
  // The window is a little taller than the page: MiniBrowser's own bar.
  const size = async () => {
    await call('POST', `${S}/window/rect`, { width: WIDTH, height: HEIGHT });
    const inner = JSON.parse(await call('POST', `${S}/execute/sync`, { script: 'return JSON.stringify([innerWidth, innerHeight])', args: [] }));
    await call('POST', `${S}/window/rect`, { width: WIDTH, height: HEIGHT + (HEIGHT - inner[1]) });
  };
  await size();
  const key = (type, name) => call('POST', `${S}/actions`, { actions: [
    { type: 'key', id: 'keys', actions: [{ type, value: WEBDRIVER_KEYS[name] || name }] }] });
  return {
    name: 'WebKit ' + session.capabilities.browserVersion + ' (MiniBrowser)',
    goto: (url) => call('POST', `${S}/url`, { url }),
    reload: () => call('POST', `${S}/refresh`, {}),
    ask: async (expression) => {
      const text = await call('POST', `${S}/execute/sync`, {
        script: `return (async () => JSON.stringify(await (${expression})))();`, args: [] });
      return text === undefined || text === null ? undefined : JSON.parse(text);
    },
    shot: async () => {
      const png = Buffer.from(await call('GET', `${S}/screenshot`), 'base64');
      return Object.assign(decodePng(png), { png });
    },
    click: (x, y) => call('POST', `${S}/actions`, { actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
                { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] }),
    keyDown: (name) => key('keyDown', name),
    keyUp: (name) => key('keyUp', name),
    // MiniBrowser's tabs are windows of their own, all shown: a minimised
    // window is what hides a page here.
    hide: () => call('POST', `${S}/window/minimize`, {}),
    show: () => size(),
    log: () => [],
    quit: () => call('DELETE', S),
  };
}

const DRIVERS = { firefox, webkit };

// --- What the player sees -----------------------------------------------------

const isSplash = (img) => litShare(img, 0.42, 0.58) > 0.05 && litShare(img, 0, 0.3) < 0.01;
const isGame = (img) => litShare(img, 0, 0.3) > 0.9;

// The start prompt waits for a click; the click starts sound, the splash and
// the game.  After the first visit's click a browser may let the page's
// sound start at once (the prompt then never shows): it is clicked only
// when it shows.
async function clickToStart(d) {
  const shown = await until('the start prompt or the program running', () => d.ask(
    "!document.getElementById('start').hidden ? 'prompt' : window.Module && Module.calledRun && 'running'"), 30000);
  if (shown !== 'prompt') return;
  await d.click(WIDTH / 2, HEIGHT / 2);
  await until('the prompt gone', () => d.ask("document.getElementById('start').hidden"), 5000);
}

async function waitForGame(d) {
  await until('the splash', async () => isSplash(await d.shot()), 20000);
  await until('the game screen', async () => isGame(await d.shot()), 40000);
}

// No problem a player could meet so far, and every file the page asked of
// the server was there.
async function clean(d, server, ignore = null) {
  const problems = ((await d.ask('window.velkProblems')) || [])
    .concat(d.log().filter((l) => /^(error|page error)/.test(l)).map((l) => 'console ' + l))
    .filter((p) => !ignore || !ignore.test(p));
  const missing = server.served.filter((name) => !fs.existsSync(path.join(dir, name)));
  if (missing.length) problems.push('asked for files the build lacks: ' + missing.join(' '));
  if (problems.length) throw new Error(problems.join('\n'));
}

const hold = async (d, keys, ms) => {
  for (const k of keys) await d.keyDown(k);
  await sleep(ms);
  for (const k of keys) await d.keyUp(k);
};

// Where the adult stands, in device units (x right, y down, -1 to 1).
const units = (img, at) => ({ x: at.x / img.width * 2 - 1, y: at.y / img.height * 2 - 1 });

// Brings the adult in sight: an adult that does not show walked past an
// edge, stands under a sprite, or the level ended (any key starts the next
// one a second after the score shows): walked towards the middle from
// where it was last seen, it comes back, or a new level starts.
async function findAdult(d, last) {
  for (let tries = 0; tries < 10; tries++) {
    const img = await d.shot();
    const at = adultAt(img);
    if (at) return units(img, at);
    const keys = [];
    if (last && Math.abs(last.x) > 0.2) keys.push(last.x > 0 ? 'ArrowLeft' : 'ArrowRight');
    if (last && Math.abs(last.y) > 0.2) keys.push(last.y > 0 ? 'ArrowUp' : 'ArrowDown');
    if (!keys.length) keys.push(tries % 2 ? 'ArrowUp' : 'ArrowDown');
    await hold(d, keys, 300);
    await sleep(300);
  }
  throw new Error('the adult never came in sight');
}

// Holds each arrow key and checks the adult went that way, far enough
// from the edge ahead to stay in sight.  A walk that did not tell (caught,
// held at the television, hidden under a sprite) is walked again.
const MOVES = [
  { key: 'ArrowRight', dx: 1, dy: 0, back: 'ArrowLeft' }, { key: 'ArrowLeft', dx: -1, dy: 0, back: 'ArrowRight' },
  { key: 'ArrowUp', dx: 0, dy: -1, back: 'ArrowDown' }, { key: 'ArrowDown', dx: 0, dy: 1, back: 'ArrowUp' },
];
async function walks(d) {
  let last = null;
  for (const m of MOVES) {
    const got = [];
    let ok = false;
    for (let tries = 0; tries < 6 && !ok; tries++) {
      last = await findAdult(d, last);
      for (let i = 0; i < 3 && last.x * m.dx + last.y * m.dy > 0.3; i++) {
        await hold(d, [m.back], 400);
        last = await findAdult(d, last);
      }
      const before = last;
      await hold(d, [m.key], 500);
      await sleep(150);
      const img = await d.shot();
      const at = adultAt(img);
      if (!at) {
        got.push('out of sight');
        continue;
      }
      last = units(img, at);
      const dx = last.x - before.x, dy = last.y - before.y;
      const ahead = dx * m.dx + dy * m.dy, aside = Math.abs(m.dx ? dy : dx);
      got.push(`${dx.toFixed(2)},${dy.toFixed(2)}`);
      ok = ahead >= 0.08 && aside <= 0.3 * ahead;
      if (!ok && ahead < 0.05 && aside < 0.05) await sleep(1000);  // held at the television
    }
    if (!ok) throw new Error(`${m.key}: wanted ${m.dx},${m.dy}, moved ${got.join(' / ')}`);
  }
}

// Hides the page for two seconds (another tab in front, or a minimised
// window) and checks that no sound was written for later than a tenth of
// a second after it went (on the audio clock, past the buffer already on
// its way), and that the page stopped its audio context, not only the
// game's mix.  A failure names what the page asked of the context.
async function hiddenSilence(d, ctx) {
  await d.hide();
  try {
    await until('the page hidden', () => d.ask('document.hidden'), 5000);
    await sleep(2000);
    const heard = await d.ask('Object.assign({ state: Module.SDL2.audioContext.state }, window.velkAudio)');
    ctx.figures.hidden = `${heard.hidden} audio callbacks while hidden, context ${heard.state}`;
    const events = '\n  ' + heard.events.slice(-8).join('\n  ');
    if (heard.hiddenLate > 0)
      throw new Error(`sound went on while hidden: ${heard.hiddenLate} buffers of sound after 0.1 s ` +
                      `(peak ${heard.hiddenPeak}); the audio context:${events}`);
    if (heard.state !== 'suspended') throw new Error(`the audio context is ${heard.state} while hidden:${events}`);
  } finally {
    await d.show();
  }
  await until('the page in view', async () => !(await d.ask('document.hidden')), 5000);
}

// --- Storage, as the game saves ------------------------------------------------

const bestText = (n) => `velk best score 1\n${n}\n`;
// A save as the game makes one: the file written, then the platform's keep
// step, which hands it to the page's script.
const saveBest = (d, n) => d.ask(`(FS.writeFile('/libsdl/velk/best-score', ${JSON.stringify(bestText(n))}),
                                    Module.velkKeepFiles(), true)`);
const savedBest = (d) => d.ask(`(() => { try { return FS.readFile('/libsdl/velk/best-score', { encoding: 'utf8' }); }
                                         catch (e) { return null; } })()`);
// The file as the page's IndexedDB holds it, read apart from the game.
const storedBest = (d) => d.ask(`new Promise((resolve) => {
  const open = indexedDB.open('/velk');
  open.onupgradeneeded = () => open.transaction.abort();
  open.onerror = () => resolve(null);
  open.onsuccess = () => {
    const db = open.result;
    const get = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA').get('/velk/velk/best-score');
    get.onsuccess = () => { db.close(); resolve(get.result ? new TextDecoder().decode(get.result.contents) : null); };
    get.onerror = () => { db.close(); resolve(null); };
  };
})`);
const storageLine = (d) => d.ask(`(() => {
  const line = document.getElementById('velk-storage-line');
  return line && !line.hidden && line.getBoundingClientRect().height > 0 ? line.textContent : null;
})()`);

// The files the page's worker keeps, by cache.
const cachedFiles = (d) => d.ask(`(async () => {
  const all = [];
  for (const name of await caches.keys())
    all.push((await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname.replace(/^.*\\//, '')));
  return all;
})()`);
// A copy of the build in a temporary folder, its page with the probe at the
// top and its worker naming that page's SHA-256 (the caller removes it).
function siteWithProbe() {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-engines-site-'));
  for (const name of fs.readdirSync(dir)) fs.copyFileSync(path.join(dir, name), path.join(copy, name));
  const page = fs.readFileSync(path.join(dir, 'index.html'), 'utf8').replace(/<head>/, () => `<head><script>${PROBE}</script>`);
  fs.writeFileSync(path.join(copy, 'index.html'), page);
  const hash = require('crypto').createHash('sha256').update(page).digest('hex');
  const worker = fs.readFileSync(path.join(dir, 'sw.js'), 'utf8');
  const named = worker.replace(/("index\.html": ")[0-9a-f]{64}"/, (_, key) => `${key}${hash}"`);
  if (named === worker) throw new Error('sw.js names no hash for index.html');
  fs.writeFileSync(path.join(copy, 'sw.js'), named);
  return copy;
}
const SITE = ['index.html', 'velk.js', 'velk.wasm', 'velk.data', 'velk.png', 'velk-192.png', 'velk-512.png',
              'velk-maskable.png', 'velk.webmanifest'];

// --- The cases, once for every engine --------------------------------------------
//
// They share one page per engine, in order (the first opens it); `figures`
// collects what each engine measured.

const CASES = [
  {
    name: 'the page loads clean; one click, then the splash with its tune, then the game',
    run: async (d, ctx) => {
      await d.goto(ctx.server.url);
      await until('the start prompt', () => d.ask("!document.getElementById('start').hidden"), 30000);
      await sleep(1000);
      if ((await d.ask('window.velkPeak')) > 0) throw new Error('sound before the click');
      if ((await d.ask("Module.SDL2.audioContext.state")) === 'running') throw new Error('an audio context running before the click');
      await clickToStart(d);
      await until('the splash tune', () => d.ask('window.velkPeak > 0.02'), 15000);
      const audio = await d.ask('window.velkAudio');
      const input = await d.ask('window.velkInputAt');
      if (input === null || audio.soundAt < input) throw new Error(`sound at ${audio.soundAt} ms, before the click at ${input} ms`);
      await waitForGame(d);
      // The frames per second in the game (a software rasteriser's).
      const f0 = await d.ask('[window.velkFrames, performance.now()]');
      await sleep(4000);
      const f1 = await d.ask('[window.velkFrames, performance.now()]');
      ctx.figures.fps = ((f1[0] - f0[0]) / (f1[1] - f0[1]) * 1000).toFixed(1);
      for (const f of ['/index.html', '/velk.js', '/velk.wasm', '/velk.data'])
        if (!ctx.server.served.includes(f)) throw new Error('never asked for ' + f);
      await clean(d, ctx.server);
    },
  },
  {
    name: 'arrow keys walk the adult',
    run: async (d, ctx) => {
      await walks(d);
      await clean(d, ctx.server);
    },
  },
  {
    name: 'a hidden page is paused and silent, and P resumes it',
    run: async (d, ctx) => {
      // A level in play, with its music.  A virus may still end the level
      // between the look and the hiding: the score then shows on return,
      // and it is tried again on a new level.
      let before, back;
      for (let tries = 0; ; tries++) {
        await findAdult(d, null);
        await d.ask('window.velkPeak = 0');
        await until('the game\'s music', () => d.ask('window.velkPeak > 0.01'), 10000);
        before = await d.shot();
        await hiddenSilence(d, ctx);
        // Back in view: paused (dimmed, still) and silent until the player resumes.
        await d.ask('window.velkPeak = 0');
        await sleep(1000);
        back = await d.shot();
        if (!scoreShown(back)) break;
        if (tries === 2) throw new Error('every level ended as the page was hidden');
        await sleep(1300);  // keys start a new level a second after the score shows
        await hold(d, ['ArrowDown'], 100);
      }
      if (!(brightness(back) < brightness(before) * 0.7))
        throw new Error(`not paused after the page was hidden: brightness ${brightness(back)} against ${brightness(before)}` +
                        keepPictures(`${ctx.engine}-hidden`, { before, back }));
      await sleep(500);
      // (Left out: the controls line at the bottom, which fades, and the
      // buttons top right, which show while the mouse moves.)
      const page = [{ x: 0, y: HEIGHT * 0.8, w: WIDTH, h: HEIGHT * 0.2 }, { x: WIDTH - 320, y: 0, w: 320, h: 80 }];
      if (differ(back, await d.shot(), page) > 0)
        throw new Error('the paused picture still changes');
      const peak = await d.ask('window.velkPeak');
      if (peak > 0) throw new Error(`sound before the player resumed: peak ${peak}`);
      await hold(d, ['p'], 50);
      await until('the music after P', () => d.ask('window.velkPeak > 0.01'), 5000);
      await sleep(500);
      if (brightness(await d.shot()) < brightness(before) * 0.7) throw new Error('still dimmed after P');
      await clean(d, ctx.server);
    },
  },
  {
    // Not a game in play: nothing to pause, but the sound stops all the same.
    name: 'a page hidden during the splash is silent',
    run: async (d, ctx) => {
      await d.goto(ctx.server.url);
      await clickToStart(d);
      await until('the splash tune', () => d.ask('window.velkPeak > 0.02'), 15000);
      // Hidden with the splash on screen, a few frames into it.
      await until('the splash', async () => isSplash(await d.shot()), 20000);
      await sleep(600);
      await hiddenSilence(d, ctx);
      await waitForGame(d);
      await clean(d, ctx.server);
    },
  },
  {
    name: 'a new best survives a reload',
    run: async (d, ctx) => {
      await saveBest(d, 4200);
      await until('the best stored', async () => (await storedBest(d)) === bestText(4200), 5000);
      await d.reload();
      await clickToStart(d);
      await until('the program running', () => d.ask('!!(window.Module && Module.calledRun)'), 20000);
      const kept = await savedBest(d);
      if (kept !== bestText(4200)) throw new Error('after the reload the game holds ' + JSON.stringify(kept));
      await clean(d, ctx.server);
    },
  },
  {
    name: 'a failed save shows the warning, and a later good one takes it away',
    run: async (d, ctx) => {
      await until('the program running', () => d.ask('!!(window.Module && Module.calledRun)'), 20000);
      if (await storageLine(d)) throw new Error('a warning before any failure: ' + (await storageLine(d)));
      const kept = await storedBest(d);
      await d.ask('window.velkFail.puts = true');
      await saveBest(d, 5040);
      const line = await until('the warning of the failed save', () => storageLine(d), 5000);
      if (!/could not be saved/.test(line)) throw new Error('the warning says: ' + line);
      if ((await storedBest(d)) !== kept) throw new Error('the storage changed after a failed save');
      await d.ask('window.velkFail.puts = false');
      await saveBest(d, 6300);
      await until('the later save stored', async () => (await storedBest(d)) === bestText(6300), 5000);
      await until('the warning gone', async () => !(await storageLine(d)), 3000);
      // The refused write's own report is the page's to show, not an error.
      await clean(d, ctx.server, /QuotaExceededError|the test filled the quota/);
    },
  },
  {
    name: 'a link opens and plays its game, then offers its score to beat',
    run: async (d, ctx) => {
      const link = linkOf(path.join(__dirname, '..', 'replays', 'delivery.replay'));
      // A query of its own: a fragment alone would not load the page again.
      await d.goto(`${ctx.server.url}?link${Date.now()}${link}`);
      await clickToStart(d);
      let splash = false;
      await until('the link\'s game with its REPLAY mark', async () => {
        const img = await d.shot();
        if (isSplash(img)) splash = true;
        return replayShown(img);
      }, 30000, 100);
      if (splash) throw new Error('the splash showed before the link\'s game');
      const beat = await until('the score to beat', () => d.ask(
        "!document.getElementById('beat-line').hidden && document.getElementById('beat-line').textContent"), 60000);
      if (beat !== 'Score to beat: 1680') throw new Error('the line to beat says ' + JSON.stringify(beat));
      await clean(d, ctx.server);
    },
  },
  {
    name: 'a second visit plays offline, from the service worker, with the server gone',
    run: async (d, ctx) => {
      // The worker keeps only files whose hashes its build wrote into it,
      // so a page served with the probe put in on the way would never be
      // kept: this case serves a copy of the build whose page carries the
      // probe and whose worker names that page's hash.
      const site = siteWithProbe();
      const own = await serve(site);
      try {
        await d.goto(own.url);
        await clickToStart(d);
        await until('this build\'s files kept by the worker', async () => {
          const all = await cachedFiles(d);
          return all.length === 1 && SITE.every((f) => all[0].includes(f));
        }, 30000);
        own.drop();
        await d.reload();
        await clickToStart(d);
        await waitForGame(d);
        // The worker's own failed update check with the server gone is no
        // error of the page's.
        await clean(d, own, /sw\.js|ServiceWorker|NetworkError|network/i);
      } finally {
        own.drop();
        fs.rmSync(site, { recursive: true, force: true });
      }
    },
  },
];

// --- Running them ----------------------------------------------------------

const only = process.env.VELK_WEB_TESTS ? new RegExp(process.env.VELK_WEB_TESTS) : null;
const engines = (process.env.VELK_ENGINES || 'firefox,webkit').split(',').filter(Boolean);

(async () => {
  let passed = 0, failed = 0;
  const report = [];
  try {
    const display = await startX();
    const pulse = engines.includes('firefox') ? await startSound() : null;
    const server = await serve(dir, { inject: PROBE });
    for (const engine of engines) {
      const started = Date.now();
      let d;
      try {
        d = await DRIVERS[engine](display, pulse);
      } catch (err) {
        failed++;
        console.log(`FAIL ${engine}: could not start: ${err.stack || err}`);
        continue;
      }
      const ctx = { server, engine, figures: {} };
      let broken = false;
      for (const c of CASES) {
        if (only && !only.test(c.name)) continue;
        const t0 = Date.now();
        // A case after a failed one meets the page that one left: it fails
        // for its own reason or passes on its own.
        try {
          await c.run(d, ctx);
          passed++;
          console.log(`ok   ${d.name}: ${c.name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
        } catch (err) {
          failed++;
          broken = true;
          console.log(`FAIL ${d.name}: ${c.name}\n     ${String(err.stack || err).split('\n').join('\n     ')}`);
          const log = d.log().slice(-15);
          if (log.length) console.log('     browser log:\n       ' + log.join('\n       '));
        }
      }
      const figures = Object.entries(ctx.figures).map(([k, v]) => `${k} ${v}`).join('; ');
      report.push(`${d.name}: ${broken ? 'failures' : 'all passed'} in ${((Date.now() - started) / 1000).toFixed(0)} s` +
                  (figures ? ` (${figures})` : ''));
      await Promise.race([d.quit().catch(() => {}), sleep(10000)]);
    }
    server.close();
  } catch (err) {
    failed++;
    console.log(`FAIL ${err.stack || err}`);
  } finally {
    await stopAll();
  }
  for (const line of report) console.log('     ' + line);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
