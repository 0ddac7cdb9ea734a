// browser.js: what the browser tests share: a static server for build/web on
// 127.0.0.1, headless Chromium (the system's, through puppeteer-core) with
// WebGL on SwiftShader, a page that records every console error, page error
// and failed request, and the pixels of a screenshot.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.png': 'image/png', '.webmanifest': 'application/manifest+json',
};

// Serves `dir` as a static host would; `served` lists what was asked for,
// `answers` what each request got ({ name, status, bytes }).  `host` picks
// the behaviours of real hosts (see hostAnswer below); `host.inject` (for
// drivers that cannot run a script before the page's own, as WebDriver
// classic cannot) is script text put at the top of index.html's head,
// ahead of every script of the page.
function serve(dir, host = {}) {
  const served = [];
  const answers = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
    const file = path.join(dir, path.normalize(name));
    served.push(name);
    if (hostAnswer(req, res, { url, name, file, root: dir }, host, answers)) return;
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    answers.push({ name, status: 200, bytes: fs.statSync(file).size });
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    if (host.inject && name === '/index.html') {
      res.end(fs.readFileSync(file, 'utf8').replace(/<head>/, () => `<head><script>${host.inject}</script>`));
      return;
    }
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      // drop() also cuts the connections a browser keeps open: the host gone.
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, served, answers, host, close: () => server.close(),
                drop: () => { server.close(); server.closeAllConnections(); } });
    });
  });
}

// --- Hosts as they are out there ------------------------------------------
//
// What `host` (an object the test may change while it serves) asks for:
//   redirectIndex  /index.html answers 308 to / (which serves index.html)
//   etags          an ETag on every file, and 304 to a matching If-None-Match
//   stale          { '/velk.js': '/some/other/file', ... }: a file served in
//                  place of the build's own (a deploy half done, an old edge)
// Returns true when it answered the request itself.
function hostAnswer(req, res, { url, name, file, root }, host, answers) {
  if (host.redirectIndex && url.pathname === '/index.html') {
    answers.push({ name, status: 308, bytes: 0 });
    res.writeHead(308, { Location: '/' });
    res.end();
    return true;
  }
  if (!host.etags && !host.stale) return false;
  const real = (host.stale && host.stale[name]) || file;
  if (real === file && !file.startsWith(root)) return false;
  if (!fs.existsSync(real) || !fs.statSync(real).isFile()) return false;
  const body = fs.readFileSync(real);
  const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' };
  if (host.etags) {
    const tag = '"' + require('crypto').createHash('sha256').update(body).digest('hex').slice(0, 16) + '"';
    headers.ETag = tag;
    headers['Cache-Control'] = 'no-cache';
    if (req.headers['if-none-match'] === tag) {
      answers.push({ name, status: 304, bytes: 0 });
      res.writeHead(304, headers);
      res.end();
      return true;
    }
  }
  answers.push({ name, status: 200, bytes: body.length });
  res.writeHead(200, headers);
  res.end(body);
  return true;
}

// Headless Chromium with WebGL through SwiftShader, its profile and every
// other file it writes in a fresh temporary folder.  `autoplay` lets sound
// start without a gesture, as only a test may; `policy` names Chromium's
// autoplay policy instead (document-user-activation-required is the one
// browsers ship).
async function launch({ autoplay = true, policy = null, width = 1280, height = 720 } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-web-'));
  const args = [
    '--headless=new', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    `--window-size=${width},${height}`, '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--mute-audio',
  ];
  // Headless Chromium lets sound start freely unless told otherwise.
  args.push('--autoplay-policy=' + (policy || (autoplay ? 'no-user-gesture-required' : 'user-gesture-required')));
  const env = Object.assign({}, process.env, {
    HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
  });
  const browser = await puppeteer.launch({
    executablePath: process.env.VELK_CHROMIUM || '/usr/lib/chromium/chromium',
    headless: true, args, env, userDataDir: path.join(home, 'profile'),
    defaultViewport: { width, height },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(home, { recursive: true, force: true });
  };
  return browser;
}

// A page that keeps every problem a player could meet: console errors,
// uncaught exceptions, requests that failed or came back with an error.
async function open(browser, url, { beforeLoad, viewport } = {}) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  page.problems = [];
  page.log = [];
  page.requests = [];
  page.on('request', (req) => page.requests.push(req.url()));
  page.on('console', (msg) => {
    page.log.push(`${msg.type()}: ${msg.text()}`);
    // One exception: Chromium's own notice that a touchend it had already
    // made uncancelable (a long press, now and then) was asked to be
    // cancelled, which SDL's touch handler on the canvas asks of every
    // touch.  The browser ignores the request and nothing changes for the
    // player; the page's own stillness is what the phone tests check.
    if (msg.type() === 'error' && !/^Ignored attempt to cancel a touch\w+ event with cancelable=false/.test(msg.text()))
      page.problems.push(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (err) => page.problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => page.problems.push(`request failed: ${req.url()} ${req.failure().errorText}`));
  page.on('response', (res) => {
    if (res.status() >= 400) page.problems.push(`request answered ${res.status()}: ${res.url()}`);
  });
  // One script or a list, each run before the page's own.
  for (const script of [].concat(beforeLoad || [])) await page.evaluateOnNewDocument(script);
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// The page's pixels as the player sees them: { width, height, at(x, y) -> [r, g, b],
// png } (the screenshot itself, to keep when a test fails).
async function pixels(page) {
  const png = Buffer.from(await page.screenshot({ type: 'png' }));
  return Object.assign(decodePng(png), { png });
}

// Keeps the pictures a failed test looked at in the temporary folder, as
// velk-<name>-<what>.png, and says where.
function keepPictures(name, pictures) {
  const kept = [];
  for (const [what, img] of Object.entries(pictures)) {
    if (!img || !img.png) continue;
    const file = path.join(os.tmpdir(), `velk-${name}-${what}.png`);
    fs.writeFileSync(file, img.png);
    kept.push(file);
  }
  return kept.length ? ` (pictures: ${kept.join(' ')})` : '';
}

// 8-bit RGB or RGBA, not interlaced: what Chromium's screenshots are.
function decodePng(buf) {
  let pos = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unexpected PNG format');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error('unexpected PNG colour type ' + body[9]);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  return {
    width, height,
    at: (x, y) => {
      const i = y * stride + x * channels;
      return [out[i], out[i + 1], out[i + 2]];
    },
  };
}

// The boxes of the page's own elements over the canvas, a few pixels wider.
// (Pictures compared for stillness leave them out.)
const overlays = (page) => page.evaluate(() => ['buttons', 'controls', 'stick', 'velk-storage-line']
  .map((id) => document.getElementById(id))
  .filter((e) => e && !e.hidden)
  .map((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left - 4, y: r.top - 4, w: r.width + 8, h: r.height + 8 };
  }));

// Where the adult stands: the middle of its blue trousers (CGA blue, 0 0
// 170, which no other sprite uses), in page pixels; null when they do not
// show.  The plasma passes through that blue too, in bands that drift with
// its time, so a colour alone finds the plasma as often as the adult: what
// tells them apart is the edge.  A patch of that blue in a sprite ends at
// once in colours far from it (the black outline, the belt, the shoes),
// while the plasma fades into it over many pixels: its band's neighbours
// are all but blue themselves.  So a patch counts only when the pixels
// around it are, on average, far from blue.
const ADULT_BLUE = [0, 0, 170];
const blueness = (p) => Math.abs(p[0] - ADULT_BLUE[0]) + Math.abs(p[1] - ADULT_BLUE[1]) + Math.abs(p[2] - ADULT_BLUE[2]);
function adultAt(img, { near = 30, edge = 90 } = {}) {
  const w = img.width, h = img.height;
  const blue = new Uint8Array(w * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) if (blueness(img.at(x, y)) < near) blue[y * w + x] = 1;
  const seen = new Uint8Array(w * h);
  const xs = [], ys = [];
  const stack = [];
  for (let start = 0; start < w * h; start++) {
    if (!blue[start] || seen[start]) continue;
    // One patch, and the pixels around it.
    const patch = [];
    let around = 0, far = 0;
    seen[start] = 1;
    stack.push(start);
    while (stack.length) {
      const i = stack.pop();
      patch.push(i);
      const x = i % w, y = (i - x) / w;
      for (const [nx, ny] of [[x - 1, y], [x + 1, y], [x, y - 1], [x, y + 1]]) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const j = ny * w + nx;
        if (blue[j]) {
          if (!seen[j]) {
            seen[j] = 1;
            stack.push(j);
          }
        } else {
          around++;
          far += blueness(img.at(nx, ny));
        }
      }
    }
    // (Here a sprite's edge measures 230 to 290 from that blue, the
    // plasma's 30 to 45; specks of a few pixels where a sprite's outline
    // crosses a band of the plasma do not count.)
    if (patch.length < 6 || !around || far / around < edge) continue;
    for (const i of patch) {
      xs.push(i % w);
      ys.push(Math.floor(i / w));
    }
  }
  if (xs.length < 6) return null;
  xs.sort((a, b) => a - b);
  ys.sort((a, b) => a - b);
  return { x: xs[xs.length >> 1], y: ys[ys.length >> 1] };
}

// The REPLAY mark of a record played back, in the canvas's top left corner
// (`box`, page pixels): a plate of black and dark grey under light cyan
// letters, which the plasma never makes (here the plate is 55 % of the
// samples and the letters 33 %).
function replayShown(img, box = { x: 0, y: 0, w: img.width, h: img.height }) {
  let plate = 0, letters = 0, n = 0;
  for (let v = 0.025; v <= 0.055; v += 0.005)
    for (let u = 0.03; u <= 0.17; u += 0.004) {
      const [r, g, b] = img.at(Math.round(box.x + u * box.w), Math.round(box.y + v * box.h));
      n++;
      if (Math.abs(r - g) < 12 && Math.abs(g - b) < 12 && r < 100) plate++;
      if (Math.abs(r - 85) < 30 && g > 220 && b > 220) letters++;
    }
  return plate > n * 0.4 && letters > n * 0.15;
}

// Records what the program's audio callback writes (SDL plays through a
// ScriptProcessorNode), without touching the page's audio context:
// `velkPeak` is the loudest sample since the test last set it to 0.  Run
// before the page's scripts (it is handed to the page as text).
function soundTap() {
  window.velkPeak = 0;
  const create = AudioContext.prototype.createScriptProcessor;
  AudioContext.prototype.createScriptProcessor = function (...args) {
    const node = create.apply(this, args);
    let handler = null;
    Object.defineProperty(node, 'onaudioprocess', {
      get: () => handler,
      set: (fn) => {
        handler = fn;
        node.addEventListener('audioprocess', (e) => {
          fn.call(node, e);
          let peak = 0;
          for (let c = 0; c < e.outputBuffer.numberOfChannels; c++)
            for (const s of e.outputBuffer.getChannelData(c)) peak = Math.max(peak, Math.abs(s));
          if (peak > window.velkPeak) window.velkPeak = peak;
          if (window.velkHeard) window.velkHeard(e, peak);
        });
      },
    });
    return node;
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The score and best rows are on screen (a level ended): the score's first
// digit, always a 0 (the score has fewer than ten digits), is an opaque
// grey-on-black cell left of the picture's middle.  `box` is where the
// picture lies in `img` (the whole of it by default).
function scoreShown(img, box = { x: 0, y: 0, w: img.width, h: img.height }) {
  const cx = box.x + box.w * 0.25, cy = box.y + box.h / 2;
  // Filtering blends the two, so every shade from black to that grey counts.
  let neutral = 0, grey = 0, n = 0;
  const hw = 0.022 * box.w, hh = 0.02 * box.h;  // inside the cell
  for (let v = -1; v <= 1; v += 0.2)
    for (let u = -1; u <= 1; u += 0.15) {
      const [r, g, b] = img.at(Math.round(cx + u * hw), Math.round(cy + v * hh));
      n++;
      if (Math.abs(r - g) < 10 && Math.abs(g - b) < 10 && r < 182) neutral++;
      if (r > 150 && r < 182) grey++;
    }
  return neutral === n && grey > 0;
}

// --- Reading pictures, shared by the browser tests ------------------------

// `test()` until it gives something truthy, polled every `step` ms; an
// error naming `what` after `timeout` ms.
async function until(what, test, timeout, step = 200) {
  const end = Date.now() + timeout;
  for (;;) {
    const result = await test();
    if (result) return result;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

// The share of lit pixels in a box of the picture (fractions of its size),
// sampled every `step` pixels; 0 for an empty box.
function litShare(img, top, bottom, left = 0, right = 1, step = 4) {
  let lit = 0, all = 0;
  for (let y = Math.floor(img.height * top); y < Math.floor(img.height * bottom); y += step)
    for (let x = Math.floor(img.width * left); x < Math.floor(img.width * right); x += step) {
      const [r, g, b] = img.at(x, y);
      all++;
      if (r + g + b > 30) lit++;
    }
  return all ? lit / all : 0;
}

// The mean brightness of the whole picture, 0 to 255.
function brightness(img) {
  let sum = 0, n = 0;
  for (let y = 0; y < img.height; y += 4)
    for (let x = 0; x < img.width; x += 4) {
      const [r, g, b] = img.at(x, y);
      sum += (r + g + b) / 3;
      n++;
    }
  return sum / n;
}

// How many of a grid of sample points, `step` pixels apart, differ between
// two pictures, leaving out the boxes in `skip` (the page's own elements
// over the canvas, see overlays: the controls line fades out 12 s after the
// page loads).
function differ(a, b, skip = [], step = 8) {
  let n = 0;
  for (let y = 0; y < a.height; y += step)
    for (let x = 0; x < a.width; x += step) {
      if (skip.some((r) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)) continue;
      const p = a.at(x, y), q = b.at(x, y);
      if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 6) n++;
    }
  return n;
}

// The viruses and infections: pixels of CGA light green (85 255 85), a
// colour the plasma never makes, sampled every `step` pixels.
function virusesAt(img, step = 2) {
  const found = [];
  for (let y = 0; y < img.height; y += step)
    for (let x = 0; x < img.width; x += step) {
      const [r, g, b] = img.at(x, y);
      if (g > 230 && Math.abs(r - 85) < 25 && Math.abs(b - 85) < 25) found.push({ x, y });
    }
  return found;
}

// --- Links of games ----------------------------------------------------------

// The desktop build's murv (scripts/test.sh builds it and names it in
// VELK_MURV), which makes and checks links as the page does.
function murv(args) {
  const exe = process.env.VELK_MURV;
  if (!exe) throw new Error('VELK_MURV names no desktop murv (scripts/test.sh sets it)');
  return require('child_process').spawnSync(exe, args, { encoding: 'utf8', timeout: 60000 });
}

// The link's part from "#" of a recorded game, from murv --share.
function linkOf(file) {
  const run = murv(['--share', file]);
  if (run.status !== 0 || !/^#v1\.[A-Za-z0-9_-]+\n$/.test(run.stdout))
    throw new Error(`murv --share ${file}: status ${run.status}, ${JSON.stringify(run.stdout + run.stderr)}`);
  return run.stdout.trim();
}

// murv --verify of a link (whole, or its fragment): the score it prints,
// or an error naming what it printed instead of "score N" and "ok".
function verifyLink(link) {
  const run = murv(['--verify', link]);
  const ok = /^score (\d+)\nok\n$/.exec(run.stdout);
  if (run.status !== 0 || !ok) throw new Error(`murv --verify ${link}: status ${run.status}, ${JSON.stringify(run.stdout + run.stderr)}`);
  return +ok[1];
}

// The page's lines about links: what came of one (`link`), and the score
// to beat after a link's game (`beat`), each with whether it shows.
const linkLines = (page) => page.evaluate(() => {
  const line = (id) => { const e = document.getElementById(id); return { text: e.textContent, shown: !e.hidden }; };
  return { link: line('link-line'), beat: line('beat-line') };
});

// Stand-ins, run before the page's scripts, for what only a real press may
// use: the clipboard (the copied texts in window.velkCopied) and the
// system's share sheet (what it was given in window.velkShared).
function clipboardStub() {
  window.velkCopied = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: (text) => { window.velkCopied.push(text); return Promise.resolve(); } },
  });
}
function shareStub() {
  window.velkShared = [];
  navigator.share = (data) => { window.velkShared.push(data); return Promise.resolve(); };
}

// Opens `url` (the page with a link) and watches what it shows: the REPLAY
// mark first (and never the splash before it), then the line with the
// score to beat.  Returns { page, score, first } (`first`: ms from the
// page's start to the first picture with the mark).
async function watchLink(browser, url, options = {}) {
  const started = Date.now();
  const page = await open(browser, url, options);
  let splash = false;
  const first = await until('the link\'s game with its REPLAY mark', async () => {
    const img = await pixels(page);
    if (litShare(img, 0.42, 0.58) > 0.05 && litShare(img, 0, 0.3) < 0.01) splash = true;
    return replayShown(img) && Date.now() - started;
  }, 30000, 50);
  if (splash) throw new Error('the splash showed before the link\'s game');
  const lines = await until('the score to beat', async () => {
    const l = await linkLines(page);
    return l.beat.shown && l;
  }, 120000, 200);
  const score = /^Score to beat: (\d+)$/.exec(lines.beat.text);
  if (!score) throw new Error('the line to beat says ' + JSON.stringify(lines.beat.text));
  if (page.log.some((l) => /went apart/.test(l))) throw new Error('the playback went apart from its record');
  return { page, score: +score[1], first };
}

// Whether the game asks for initials (a score that entered the top ten):
// the page marks its body while it does.
function asking(page) {
  return page.evaluate(() => document.body.classList.contains('asking'));
}

module.exports = { serve, launch, open, pixels, keepPictures, overlays, decodePng, adultAt, replayShown, sleep, soundTap,
                   scoreShown, asking, until, litShare, brightness, differ, virusesAt,
                   linkOf, verifyLink, linkLines, clipboardStub, shareStub, watchLink };
