// bench.js: the browser build's figures.  node tests/web/bench.js BUILD_WEB_DIR
//
// Download size (raw and gzip-compressed), time from the page's start to the
// game loop's first frame (the splash's first picture), and frames per
// second with the browser's CPU per frame over ten seconds of play in
// headless Chromium (SwiftShader) at 1280 x 720; then, when the desktop game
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

(async () => {
  let raw = 0, gz = 0;
  for (const f of fs.readdirSync(dir)) {
    const data = fs.readFileSync(path.join(dir, f));
    const z = zlib.gzipSync(data, { level: 9 }).length;
    raw += data.length;
    gz += z;
    console.log(`${f.padEnd(12)} ${(data.length / 1024).toFixed(0).padStart(6)} KiB  gzip ${(z / 1024).toFixed(0).padStart(6)} KiB`);
  }
  console.log(`${'total'.padEnd(12)} ${(raw / 1048576).toFixed(2).padStart(6)} MiB  gzip ${(gz / 1048576).toFixed(2).padStart(6)} MiB`);

  const server = await serve(dir);
  const browser = await launch();
  try {
    const page = await open(browser, server.url, { beforeLoad: countFrames });
    let first;
    for (let i = 0; i < 200 && first === undefined; i++) {
      await sleep(100);
      first = await page.evaluate(() => window.velkFrames[0]);
    }
    console.log(`page start to the first frame of the loop (the splash): ${first.toFixed(0)} ms`);
    await sleep(11000);  // past the splash, into the game
    const pid = browser.process().pid;
    const cpu0 = cpuOf(pid), n0 = await page.evaluate(() => window.velkFrames.length), t0 = Date.now();
    await sleep(10000);
    const cpu1 = cpuOf(pid), n1 = await page.evaluate(() => window.velkFrames.length), t1 = Date.now();
    const frames = n1 - n0, secs = (t1 - t0) / 1000;
    console.log(`game at 1280x720: ${(frames / secs).toFixed(1)} frames/s, browser CPU ${((cpu1 - cpu0) / secs * 100).toFixed(0)} % ` +
                `of one core, ${((cpu1 - cpu0) / frames * 1000).toFixed(1)} ms CPU per frame`);
    if (page.problems.length) console.log('problems:\n' + page.problems.join('\n'));
  } finally {
    await browser.close();
    server.close();
  }
  const game = path.resolve(process.env.VELK_DESKTOP_GAME || path.join(__dirname, '../../build/test/src/murv'));
  if (fs.existsSync(game)) desktop(game);
  else console.log(`no desktop game at ${game}: build it (scripts/test.sh) for its figures beside these`);
})();
