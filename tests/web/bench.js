// bench.js: the browser build's figures.  node tests/web/bench.js BUILD_WEB_DIR
//
// Download size (raw and gzip-compressed, per file and of everything the
// page loads, its manifest, icons and worker included), time from the
// page's start to the game loop's first frame (the splash's first picture),
// and frames per second with the browser's CPU per frame and the drawing
// buffer's size over ten seconds of play in headless Chromium (SwiftShader)
// at 1280 x 720, and on an emulated phone (844 x 390 at device pixel ratio
// 3) with the page's cap on the drawing buffer and without it; then, when the desktop game
// is built (VELK_DESKTOP_GAME, by default build/test/src/murv), the same
// figures of the desktop game in a 1280 x 720 window under Xvfb with Mesa's
// software rasteriser, on the same machine in the same run.  Not a test: it
// prints.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const os = require('os');
const { execFileSync } = require('child_process');
const { serve, launch, open, sleep } = require('./browser');

const dir = path.resolve(process.argv[2] || 'build/web');

// CPU seconds (user + system) of a process and all its descendants.
function cpuOf(rootPid) {
  const tick = 100;  // USER_HZ on Linux
  const procs = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const parent = {}, cpu = {};
  for (const p of procs) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent[p] = f[1];
      cpu[p] = (Number(f[11]) + Number(f[12])) / tick;
    } catch (e) { /* gone */ }
  }
  const inTree = (p) => { for (let q = p; q && q !== '0'; q = parent[q]) if (q === String(rootPid)) return true; return false; };
  return Object.keys(cpu).filter(inTree).reduce((s, p) => s + cpu[p], 0);
}

function countFrames() {
  window.velkFrames = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => { window.velkFrames.push(performance.now()); fn(t); });
}

// The desktop game's frames per second and CPU per frame from 14 to 24 s
// after its start (past the splash, into the game, as above): its buffer
// swaps counted by a preloaded wrapper (swapcount.c), its CPU from /proc.
function desktop(game) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-bench-'));
  try {
    const wrapper = path.join(tmp, 'swapcount.so');
    execFileSync('cc', ['-shared', '-fPIC', '-O2', '-o', wrapper, path.join(__dirname, 'swapcount.c'), '-ldl']);
    const script = `
      LD_PRELOAD="$2" "$0" --window 1280x720 2>"$1/game.err" & pid=$!
      sleep 14; a=$(cut -d' ' -f14,15 /proc/$pid/stat)
      sleep 10; b=$(cut -d' ' -f14,15 /proc/$pid/stat)
      kill -TERM $pid; wait $pid
      echo "$a $b"`;
    const out = execFileSync('xvfb-run', ['-a', '-s', '-screen 0 1280x720x24 -noreset', 'sh', '-c', script, game, tmp, wrapper], {
      cwd: path.resolve(__dirname, '../..'),
      env: Object.assign({}, process.env, {
        HOME: tmp, XDG_DATA_HOME: path.join(tmp, 'data'), SDL_AUDIODRIVER: 'dummy',
        VELK_SWAP_FROM: '14',
      }),
    }).toString().trim().split(/\s+/).map(Number);
    const err = fs.readFileSync(path.join(tmp, 'game.err'), 'utf8');
    const m = /swaps after 14 s: (\d+) over ([\d.]+) s/.exec(err);
    if (!m || out.length !== 4) throw new Error('no figures from the desktop game:\n' + err);
    const cpu = (out[2] + out[3] - out[0] - out[1]) / 100;  // USER_HZ ticks, 10 s
    const frames = Number(m[1]) * 10 / Number(m[2]);  // swaps in the same 10 s
    console.log(`desktop game at 1280x720: ${(frames / 10).toFixed(1)} frames/s, CPU ${(cpu * 10).toFixed(0)} % ` +
                `of one core, ${(cpu / frames * 1000).toFixed(1)} ms CPU per frame`);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Without the page's cap on the drawing buffer: the page caps it by
// standing in for window.devicePixelRatio, which this makes impossible (the
// page then warns and draws at the screen's ratio).
function noCap() {
  const ratio = window.devicePixelRatio;
  Object.defineProperty(window, 'devicePixelRatio', { configurable: false, get: () => ratio });
}

// One page of the game in a browser of its own: the time to the loop's
// first frame, then frames per second, CPU per frame and the drawing
// buffer's size from 14 to 24 s after the start (past the splash, in the
// game).  `served` gets every file the page and its worker asked for.
async function browserRun(label, { width, height, viewport, hooks = [] }, served) {
  const server = await serve(dir);
  const browser = await launch({ width, height });
  try {
    const page = await open(browser, server.url, { viewport, beforeLoad: [countFrames].concat(hooks) });
    let first;
    for (let i = 0; i < 200 && first === undefined; i++) {
      await sleep(100);
      first = await page.evaluate(() => window.velkFrames[0]);
    }
    await sleep(Math.max(0, 14000 - (await page.evaluate(() => performance.now()))));
    const pid = browser.process().pid;
    const cpu0 = cpuOf(pid), n0 = await page.evaluate(() => window.velkFrames.length), t0 = Date.now();
    await sleep(10000);
    const cpu1 = cpuOf(pid), n1 = await page.evaluate(() => window.velkFrames.length), t1 = Date.now();
    const frames = n1 - n0, secs = (t1 - t0) / 1000;
    const canvas = await page.evaluate(() => {
      const r = Module.canvas.getBoundingClientRect();
      return { w: Module.canvas.width, h: Module.canvas.height, cssW: r.width, cssH: r.height, ratio: window.devicePixelRatio };
    });
    console.log(`${label}: ${(frames / secs).toFixed(1)} frames/s, browser CPU ${((cpu1 - cpu0) / secs * 100).toFixed(0)} % ` +
                `of one core, ${((cpu1 - cpu0) / frames * 1000).toFixed(1)} ms CPU per frame; drawing buffer ` +
                `${canvas.w}x${canvas.h} (${((canvas.w * canvas.h) / 1e6).toFixed(2)} Mpx) for a ${canvas.cssW}x${canvas.cssH} ` +
                `canvas; first frame of the loop after ${first.toFixed(0)} ms`);
    if (page.problems.length) console.log('problems:\n' + page.problems.join('\n'));
    // The worker keeps the build's files a moment after the start.
    await sleep(1000);
    for (const f of server.served) served.add(f);
  } finally {
    await browser.close();
    server.close();
  }
}

const PHONE = { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true };
const BUDGET = 2.5 * 1048576;  // what the page may weigh, compressed

(async () => {
  const gzipOf = (f) => zlib.gzipSync(fs.readFileSync(path.join(dir, f)), { level: 9 }).length;
  let raw = 0, gz = 0;
  for (const f of fs.readdirSync(dir)) {
    const data = fs.readFileSync(path.join(dir, f));
    const z = gzipOf(f);
    raw += data.length;
    gz += z;
    console.log(`${f.padEnd(18)} ${(data.length / 1024).toFixed(0).padStart(6)} KiB  gzip ${(z / 1024).toFixed(0).padStart(6)} KiB`);
  }
  console.log(`${'total'.padEnd(18)} ${(raw / 1048576).toFixed(2).padStart(6)} MiB  gzip ${(gz / 1048576).toFixed(2).padStart(6)} MiB`);

  const served = new Set();
  await browserRun('game at 1280x720', { width: 1280, height: 720 }, served);
  await browserRun('phone 844x390 at ratio 3, capped', { width: 844, height: 390, viewport: PHONE }, served);
  await browserRun('phone 844x390 at ratio 3, uncapped', { width: 844, height: 390, viewport: PHONE, hooks: [noCap] },
                   served);

  // Everything the page loaded, the manifest, icons and worker included
  // (the worker fetches the rest of the build's files for offline play).
  const files = [...served].map((u) => (u === '/' ? 'index.html' : u.replace(/^\//, '').replace(/\?.*$/, '')))
    .filter((f, i, all) => all.indexOf(f) === i && fs.existsSync(path.join(dir, f)));
  const loaded = files.reduce((sum, f) => sum + gzipOf(f), 0);
  console.log(`the page loads ${files.length} files (${files.sort().join(' ')}): gzip ` +
              `${(loaded / 1048576).toFixed(2)} MiB, ${loaded <= BUDGET ? 'within' : 'OVER'} the 2.5 MiB budget`);

  const game = path.resolve(process.env.VELK_DESKTOP_GAME || path.join(__dirname, '../../build/test/src/murv'));
  if (fs.existsSync(game)) desktop(game);
  else console.log(`no desktop game at ${game}: build it (scripts/test.sh) for its figures beside these`);
})();
