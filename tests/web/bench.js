// bench.js: the browser build's figures.  node tests/web/bench.js BUILD_WEB_DIR
//
// Download size (raw and gzip-compressed), time from the page's start to the
// game loop's first frame (the splash's first picture), and frames per
// second with the browser's CPU per frame over ten seconds of play in
// headless Chromium (SwiftShader) at 1280 x 720.  Not a test: it prints.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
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
})();
