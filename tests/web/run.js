// run.js: the browser tests.  node tests/web/run.js BUILD_WEB_DIR
//
// Each test looks at the game from outside, as a player would: the pixels of
// the page (screenshots), the keys and a game controller (a fake one put in
// navigator.getGamepads before the page loads), the samples the page hands
// to the sound card, the page's storage across a reload.  Every page must
// load with no console error, no page error and no failed request, and ask
// nothing of any host but the one serving it.
'use strict';

const fs = require('fs');
const path = require('path');
const { serve, launch, open, pixels, overlays, adultAt, replayShown, sleep, until, litShare, brightness, differ,
        virusesAt, soundTap, scoreShown, asking, linkOf, verifyLink, linkLines, clipboardStub, watchLink } = require('./browser');

const dir = path.resolve(process.argv[2] || 'build/web');

// --- What the player sees -----------------------------------------------

const isSplash = (img) => litShare(img, 0.42, 0.58) > 0.05 && litShare(img, 0, 0.3) < 0.01;
const isGame = (img) => litShare(img, 0, 0.3) > 0.9;

async function waitForGame(page) {
  await until('the splash', async () => isSplash(await pixels(page)), 15000);
  await until('the game screen', async () => isGame(await pixels(page)), 30000);
}

// A fake standard gamepad, present from the start; the test sets
// window.velkPad.buttons[i] and .axes[i].
function fakeGamepad() {
  const pad = { buttons: new Array(17).fill(false), axes: [0, 0, 0, 0] };
  window.velkPad = pad;
  navigator.getGamepads = () => [{
    id: 'Velk test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: performance.now(),
    buttons: pad.buttons.map((p) => ({ pressed: p, touched: p, value: p ? 1 : 0 })),
    axes: pad.axes.slice(),
  }];
}

// Headless Chromium lets any page start sound, whatever its autoplay flag
// says; this (after soundTap, which records what the page hands to the sound
// card) holds every audio context back until the page has had a real gesture (a
// click or a key from the test), as a browser on a desktop does.
function holdSound() {
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      this.velkHeld = !navigator.userActivation.hasBeenActive;
      if (this.velkHeld) super.suspend();
    }
    get state() {
      return this.velkHeld && !navigator.userActivation.hasBeenActive ? 'suspended' : super.state;
    }
    resume() {
      if (!navigator.userActivation.hasBeenActive) return Promise.resolve();
      this.velkHeld = false;
      return super.resume();
    }
  };
  window.webkitAudioContext = window.AudioContext;
}

// --- The tests --------------------------------------------------------------

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let server;
let browser;
let game;  // one page in play, shared by the tests of play

function clean(page) {
  if (page.problems.length) throw new Error(page.problems.join('\n'));
  const foreign = page.requests.filter((u) => !u.startsWith(server.url) && !u.startsWith('data:') &&
                                              !u.startsWith('blob:'));
  if (foreign.length) throw new Error('asked another host: ' + foreign.join(' '));
}

const only = process.env.VELK_WEB_TESTS ? new RegExp(process.env.VELK_WEB_TESTS) : null;

test('the page loads with its title and icon, then shows the splash and the game', async () => {
  game = await open(browser, server.url, { beforeLoad: fakeGamepad });
  if ((await game.title()) !== 'Velk') throw new Error('title ' + (await game.title()));
  await waitForGame(game);
  // Checked once the game plays: the browser may ask for the icon after
  // the page's load event.
  for (const f of ['/index.html', '/velk.js', '/velk.wasm', '/velk.data', '/velk.png'])
    if (!server.served.includes(f)) throw new Error('never asked for ' + f);
  clean(game);
});

test('the canvas fills the page and follows its size, at the screen\'s pixel density', async () => {
  // A browser of its own: a second page in the shared one would take the
  // focus from the game in play, which then pauses.
  const dense = await launch({ width: 640, height: 360 });
  const page = await open(dense, server.url, { viewport: { width: 640, height: 360, deviceScaleFactor: 2 } });
  try {
    const size = () => page.evaluate(() => [Module.canvas.width, Module.canvas.height].join('x'));
    await until('the splash', async () => isSplash(await pixels(page)), 15000);
    if ((await size()) !== '1280x720') throw new Error('a 640x360 page at pixel ratio 2 has a canvas of ' + (await size()));
    await page.setViewport({ width: 800, height: 450, deviceScaleFactor: 2 });
    await until('a canvas of 1600x900 after the page grew to 800x450', async () => (await size()) === '1600x900', 5000);
    // The picture follows too: the splash, the one lit thing on black,
    // stays in the middle (drawn with the old size, it would sit low and
    // to the left).
    await until('the splash in the middle of the grown page', async () => {
      const img = await pixels(page);
      if (img.width !== 1600 || !isSplash(img)) return false;
      let x = 0, y = 0, n = 0;
      for (let v = 0; v < img.height; v += 4)
        for (let u = 0; u < img.width; u += 4) {
          const [r, g, b] = img.at(u, v);
          if (r + g + b > 30) { x += u; y += v; n++; }
        }
      return Math.abs(x / n / img.width - 0.5) < 0.03 && Math.abs(y / n / img.height - 0.5) < 0.03;
    }, 5000);
    clean(page);
  } finally {
    await dense.close();
  }
});

// The page in play that the tests of play share, opened by the first test
// or, when that one was not picked (VELK_WEB_TESTS), by the first to need it.
async function openGame() {
  if (!game || game.isClosed()) {
    game = await open(browser, server.url, { beforeLoad: fakeGamepad });
    await waitForGame(game);
  }
}

// Where the adult was last seen, in device units (x right, y down, -1 to 1).
let lastSeen = null;
const toUnits = (img, at) => ({ x: at.x / img.width * 2 - 1, y: at.y / img.height * 2 - 1 });

// Holds `keys` (arrow keys) for `ms`.
async function hold(page, keys, ms) {
  for (const k of keys) await page.keyboard.down(k);
  await sleep(ms);
  for (const k of keys) await page.keyboard.up(k);
}

// Brings the adult in sight in a level in play, and returns the picture and
// where it stands.  A game over is ended with a key.  An adult that does not
// show, with no score on screen, walked beyond an edge (it may go a little
// past it) or stands under an infection drawn over it: walked towards the
// centre from where it was last seen, it comes back in sight or is caught.
async function findAdult(page) {
  const seen = [];
  for (let tries = 0; tries < 8; tries++) {
    const img = await pixels(page);
    const at = adultAt(img);
    if (at) {
      lastSeen = toUnits(img, at);
      return { img, at };
    }
    if (scoreShown(img)) {
      seen.push('score');
      // Keys start a new level a second after the score shows.
      await sleep(1300);
      await page.keyboard.press('Enter');
      await sleep(300);
      continue;
    }
    seen.push('hidden');
    const keys = [];
    if (lastSeen && Math.abs(lastSeen.x) > 0.2) keys.push(lastSeen.x > 0 ? 'ArrowLeft' : 'ArrowRight');
    if (lastSeen && Math.abs(lastSeen.y) > 0.2) keys.push(lastSeen.y > 0 ? 'ArrowUp' : 'ArrowDown');
    if (!keys.length) keys.push(tries % 2 ? 'ArrowUp' : 'ArrowDown');
    await hold(page, keys, 300);
    await sleep(150);
  }
  const shot = path.join(require('os').tmpdir(), 'velk-web-adult-unseen.png');
  await page.screenshot({ path: shot });
  throw new Error(`the adult never came in sight (${seen.join(', ')}; last picture: ${shot})`);
}

// Holds a direction (press, then release) for `ms` and returns how far the
// adult went, in device units; null when it went out of sight (caught, or
// under an infection).
async function walk(page, press, release, ms) {
  const { at: before, img } = await findAdult(page);
  await press();
  await sleep(ms);
  await release();
  await sleep(150);
  const after = adultAt(await pixels(page));
  if (!after) return null;
  lastSeen = toUnits(img, after);
  return { dx: (after.x - before.x) / img.width * 2, dy: (after.y - before.y) / img.height * 2 };
}

const moves = [
  { key: 'ArrowRight', button: 15, axis: [0, 1], dx: 1, dy: 0 },
  { key: 'ArrowLeft', button: 14, axis: [0, -1], dx: -1, dy: 0 },
  { key: 'ArrowUp', button: 12, axis: [1, -1], dx: 0, dy: -1 },
  { key: 'ArrowDown', button: 13, axis: [1, 1], dx: 0, dy: 1 },
];
const opposite = { '1,0': 'ArrowLeft', '-1,0': 'ArrowRight', '0,-1': 'ArrowDown', '0,1': 'ArrowUp' };

// Holds a direction and checks that the adult went that way.  The walk
// starts far enough from the edge ahead (the adult is first walked back
// with the opposite arrow key when it stands near it), so that it ends in
// sight.  A walk that did not tell (cut short at the television, which
// holds the adult up to three seconds; caught; partly hidden by a sprite
// drawn over it) is walked again; a controller mapped wrong fails them all.
async function checkMove(page, what, press, release, want) {
  const back = opposite[`${want.dx},${want.dy}`];
  const got = [];
  for (let tries = 0; tries < 6; tries++) {
    for (let i = 0; i < 3; i++) {
      await findAdult(page);
      if (lastSeen.x * want.dx + lastSeen.y * want.dy < 0.3) break;
      await hold(page, [back], 400);
    }
    // 400 ms at 30 steps a second is about 12 steps of 0.04; a page short
    // of frames (each frame reads the controls once, for at most four
    // steps) may take only two or three of them.
    const d = await walk(page, press, release, 400);
    if (!d) {
      got.push('out of sight');
      continue;
    }
    const ahead = d.dx * want.dx + d.dy * want.dy, aside = Math.abs(want.dx ? d.dy : d.dx);
    got.push(`${d.dx.toFixed(2)},${d.dy.toFixed(2)}`);
    if (ahead >= 0.08 && aside <= 0.3 * ahead) return;
    if (ahead < 0.05 && aside < 0.05) await sleep(1000);  // held at the television
  }
  throw new Error(`${what}: wanted direction ${want.dx},${want.dy}, moved ${got.join(' / ')}`);
}

test('arrow keys move the adult', async () => {
  await openGame();
  for (const m of moves)
    await checkMove(game, m.key, () => game.keyboard.down(m.key), () => game.keyboard.up(m.key), m);
  clean(game);
});

test('a gamepad moves the adult, by D-pad and by stick', async () => {
  await openGame();
  for (const m of moves) {
    const set = (v) => game.evaluate((b, v) => { window.velkPad.buttons[b] = v; }, m.button, v);
    await checkMove(game, `D-pad button ${m.button}`, () => set(true), () => set(false), m);
    const tilt = (v) => game.evaluate((a, v) => { window.velkPad.axes[a] = v; }, m.axis[0], v);
    await checkMove(game, `stick axis ${m.axis[0]}`, () => tilt(m.axis[1]), () => tilt(0), m);
  }
  clean(game);
});

// A page that lost the focus (another window in front) pauses; a hidden
// page has a test of its own below, in a browser of its own.
const aways = [
  {
    what: 'a page that lost the focus',
    away: (lost) => game.evaluate((lost) => window.dispatchEvent(new FocusEvent(lost ? 'blur' : 'focus')), lost),
  },
];

test('a page that lost the focus pauses the game, and P resumes it', async () => {
  await openGame();
  for (const { what, away } of aways) {
    // A level in play: only a game in play pauses.  A virus may still end
    // it between the look and the leaving; the score then shows, and it is
    // tried again on a new level.
    let playing, paused;
    for (let tries = 0; ; tries++) {
      await findAdult(game);
      playing = await pixels(game);
      await away(true);
      await sleep(500);
      paused = await pixels(game);
      if (!scoreShown(paused)) break;
      if (tries === 2) throw new Error(`${what}: every level ended as the page was left`);
      await away(false);
    }
    await sleep(1000);
    const still = await pixels(game);
    if (differ(paused, still, await overlays(game)) > 0) throw new Error(`${what}: the paused picture still changes`);
    if (!(brightness(paused) < brightness(playing) * 0.7))
      throw new Error(`${what}: not dimmed: ${brightness(paused)} against ${brightness(playing)}`);
    await away(false);
    await sleep(500);
    if (differ(still, await pixels(game), await overlays(game)) > 0) throw new Error(`${what}: the game resumed by itself`);
    await game.keyboard.press('p');
    await sleep(500);
    const resumed = await pixels(game);
    if (differ(still, resumed) < 100) throw new Error(`${what}: P did not resume the game`);
    if (brightness(resumed) < brightness(playing) * 0.7) throw new Error(`${what}: still dimmed after P`);
  }
  clean(game);
});

test('F11 and Alt+Enter switch full screen, and Escape leaves it without ending the game', async () => {
  await openGame();
  await findAdult(game);
  const full = () => game.evaluate(() => document.fullscreenElement === document.documentElement);
  // Played on: a paused game shows one still, dimmed picture.
  const playsOn = async (when) => {
    const a = await pixels(game);
    await sleep(500);
    if (differ(a, await pixels(game)) < 100) throw new Error(`the game stood still ${when}`);
  };
  await game.keyboard.down('Alt');
  await game.keyboard.press('Enter');
  await game.keyboard.up('Alt');
  await until('full screen after Alt+Enter', full, 5000);
  await playsOn('in full screen');
  await game.keyboard.press('Escape');
  await until('the window after Escape', async () => !(await full()), 5000);
  if (!(await game.evaluate(() => document.getElementById('ended').hidden))) throw new Error('Escape ended the game');
  await playsOn('after leaving full screen');
  await game.keyboard.press('F11');
  await until('full screen after F11', full, 5000);
  await game.keyboard.press('F11');
  await until('the window after F11', async () => !(await full()), 5000);
  await playsOn('after F11 twice');
  clean(game);
});

test('Escape ends the game and the page offers to play again', async () => {
  await openGame();
  await game.keyboard.press('Escape');
  await until('the play-again page', () => game.evaluate(() => !document.getElementById('ended').hidden), 5000);
  const text = await game.evaluate(() => document.getElementById('ended').innerText);
  if (!/play again/.test(text)) throw new Error('the page says: ' + text);
  // The full-screen keys only switch full screen there too.
  const full = () => game.evaluate(() => document.fullscreenElement === document.documentElement);
  const ended = () => game.evaluate(() => !document.getElementById('ended').hidden);
  await game.keyboard.press('F11');
  await until('full screen on the play-again page', full, 5000);
  await game.keyboard.press('Escape');
  await until('the window again', async () => !(await full()), 5000);
  await sleep(500);
  if (!(await ended())) throw new Error('F11 or Escape on the play-again page played again');
  clean(game);
  // A key starts a new game: the page loads again and the splash comes.
  await Promise.all([game.waitForNavigation({ waitUntil: 'load' }), game.keyboard.press('Space')]);
  await until('the splash after playing again', async () => isSplash(await pixels(game)), 15000);
  clean(game);
  await game.close();
});

test('sound starts once the prompt is dismissed, and is not silent', async () => {
  const quiet = await launch({ autoplay: false });
  try {
    const page = await open(quiet, server.url, { beforeLoad: [soundTap, holdSound] });
    // puppeteer's own evaluate counts as a gesture, which would let sound
    // start: ask through the protocol without one.
    const cdp = await page.createCDPSession();
    const ask = async (expression) =>
      (await cdp.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false })).result.value;
    await until('the start prompt', () => ask("!document.getElementById('start').hidden"), 10000);
    await sleep(1000);
    if (await ask('window.velkPeak > 0')) throw new Error('sound before the prompt was dismissed');
    if (!(await ask("document.getElementById('loading').hidden"))) throw new Error('still loading');
    await page.mouse.click(640, 360);
    await until('the splash tune', () => ask('window.velkPeak > 0.02'), 10000);
    await until('the splash', async () => isSplash(await pixels(page)), 15000);
    // The prompt's own warning from the browser is no error.
    page.problems = page.problems.filter((p) => !/AudioContext was not allowed to start/.test(p));
    clean(page);
  } finally {
    await quiet.close();
  }
});

// The ten digits of a score row at `row` (NDC y of the row's centre), each
// as a string of dots: where the opaque digit sprite is light grey.  Digit
// i is centred at x = 0.1 i - 0.5, 0.05 wide and high either way.
function digitRow(img, row) {
  const cells = [];
  for (let i = 0; i < 10; i++) {
    const cx = ((i * 0.1 - 0.5) + 1) / 2 * img.width;
    const cy = (1 - row) / 2 * img.height;
    const hw = 0.05 / 2 * img.width, hh = 0.05 / 2 * img.height;
    let cell = '';
    for (let v = -0.8; v <= 0.8; v += 0.1)
      for (let u = -0.8; u <= 0.8; u += 0.2) {
        const [r, g, b] = img.at(Math.round(cx + u * hw), Math.round(cy + v * hh));
        cell += r + g + b > 300 ? '#' : '.';
      }
    cells.push(cell);
  }
  return cells;
}

// Two digits read alike: filtering at a different height may change a few
// dots along the strokes, a different figure changes many.
function sameDigit(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
  return n <= a.length * 0.08;
}
const sameRow = (a, b) => a.every((cell, i) => sameDigit(cell, b[i]));

// Holds `keys` on the fake controller's D-pad for `ms`, then looks: the
// picture, and whether the score shows.  The D-pad, unlike any key, never starts a new
// game, so a game over seen late is still on screen.
const DPAD = { ArrowUp: 12, ArrowDown: 13, ArrowLeft: 14, ArrowRight: 15 };
async function holdUnlessOver(page, keys, ms) {
  const set = (v) => page.evaluate((bs, v) => { for (const b of bs) window.velkPad.buttons[b] = v; },
                                   keys.map((k) => DPAD[k]), v);
  // One look at the end only: a screenshot costs the page frames, and a
  // page short of frames plays in slow motion (at most four steps a frame).
  await set(true);
  await sleep(ms);
  await set(false);
  const img = await pixels(page);
  return { img, over: scoreShown(img) };
}

// Plays until a game over and returns the picture of its score.  First
// `rows` rows of the screen walked side to side, edge to edge, a little
// lower each time: a baby met on the way is carried over the next edge.
// Then straight at the nearest virus or infection, looking again after
// each short step (viruses move): the direction stays held at the contact,
// because the game notices contacts only while the adult is told to move.
async function playToGameOver(page, { rows = 0 } = {}) {
  const end = Date.now() + 60000;
  let side = 'ArrowRight';
  let over = false;
  for (let row = 0; row < rows && !over; row++) {
    over = (await holdUnlessOver(page, [side], 1600)).over || (await holdUnlessOver(page, ['ArrowDown'], 120)).over;
    side = side === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight';
  }
  let img = await pixels(page);
  let at = null;
  while (!over && Date.now() < end) {
    at = adultAt(img) || at;
    const viruses = at ? virusesAt(img, 3) : [];
    let keys = ['ArrowDown'], ms = 150;
    if (viruses.length) {
      const d2 = (v) => (v.x - at.x) ** 2 + (v.y - at.y) ** 2;
      const near = viruses.reduce((a, v) => (d2(v) < d2(a) ? v : a));
      const dx = near.x - at.x, dy = near.y - at.y;
      keys = [];
      if (Math.abs(dx) > 3) keys.push(dx > 0 ? 'ArrowRight' : 'ArrowLeft');
      if (Math.abs(dy) > 3) keys.push(dy > 0 ? 'ArrowDown' : 'ArrowUp');
      if (!keys.length) keys.push(Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? 'ArrowRight' : 'ArrowLeft')
                                                                 : (dy > 0 ? 'ArrowDown' : 'ArrowUp'));
      // The adult crosses the screen in about a second either way.
      const s = Math.max(Math.abs(dx) / img.width, Math.abs(dy) / img.height);
      ms = Math.min(300, Math.max(60, s * 900));
    }
    ({ img, over } = await holdUnlessOver(page, keys, ms));
  }
  if (over) {
    await sleep(300);
    // A score that entered the top ten asks for initials first: the ones
    // offered are kept.
    if (await asking(page)) {
      await page.keyboard.press('Enter');
      await until('the initials confirmed', async () => !(await asking(page)), 5000);
      await sleep(300);
    }
    return pixels(page);
  }
  await page.screenshot({ path: path.join(require('os').tmpdir(), 'velk-web-no-game-over.png') });
  throw new Error('no game over in a minute (last picture: velk-web-no-game-over.png in the temporary folder)');
}

// A row with a digit other than the first (which is always 0) is not zero.
const nonZero = (row) => row.some((cell) => !sameDigit(cell, row[0]));

// --- Out of sight ---------------------------------------------------------

// What a hidden page does, seen from inside it without touching the game:
// every audio callback (what it writes, and whether the page was hidden
// then, and for how long), and a clock the test can stop.  The game reads
// its time from performance.now; stopped, nothing in the game moves, so a
// picture taken then is the game's state, which must be the same after the
// page was away, unless game time passed.
function awayProbe() {
  const real = performance.now.bind(performance);
  let stoppedAt = null;
  performance.now = () => (stoppedAt !== null ? stoppedAt : real());
  window.velkClock = { stop: () => { stoppedAt = real(); }, go: () => { stoppedAt = null; } };
  const audio = { peak: 0, hiddenAt: 0, hiddenAudioAt: 0, hidden: 0, hiddenLate: 0, hiddenPeak: 0 };
  window.velkAudio = audio;
  // Before the page's own handler: the audio clock as the page was hidden.
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) return;
    audio.hiddenAt = real();
    const ctx = window.Module && Module.SDL2 && Module.SDL2.audioContext;
    audio.hiddenAudioAt = ctx ? ctx.currentTime : 0;
  });
  // Every buffer soundTap (run before this) sees, with its loudest sample.
  window.velkHeard = (e, peak) => {
    audio.peak = Math.max(audio.peak, peak);
    if (!document.hidden) return;
    audio.hidden++;
    audio.hiddenPeak = Math.max(audio.hiddenPeak, peak);
    // A buffer for sound more than a tenth of a second after the page
    // was hidden (beyond the one buffer already on its way) is one the
    // audio clock ran on for: judged on that clock, not on when the
    // main thread got round to the event, which a busy machine delays.
    if (e.playbackTime - audio.hiddenAudioAt > 0.1 + e.outputBuffer.duration) audio.hiddenLate++;
  };
}

test('a hidden page is silent and paused at once, no game time passes, and P resumes it', async () => {
  const away = await launch();
  try {
    const page = await open(away, server.url, { beforeLoad: [soundTap, awayProbe] });
    await waitForGame(page);
    await until('the game\'s music', () => page.evaluate(() => window.velkAudio.peak > 0.01), 10000);
    // A level in play, its clock stopped: the picture is the game's state.
    let left;
    for (let tries = 0; ; tries++) {
      await findAdult(page);
      await page.evaluate(() => window.velkClock.stop());
      await sleep(300);
      left = await pixels(page);
      if (!scoreShown(left)) break;
      if (tries === 2) throw new Error('every level ended as the clock stopped');
      await page.evaluate(() => window.velkClock.go());
    }
    // Another tab in front hides the page for real: no more animation frames.
    const other = await away.newPage();
    await other.bringToFront();
    await until('the page hidden', () => page.evaluate(() => document.hidden), 5000);
    // Time goes on while it is away.
    await page.evaluate(() => window.velkClock.go());
    await sleep(2000);
    const heard = await page.evaluate(() => Object.assign({ state: Module.SDL2.audioContext.state }, window.velkAudio));
    console.log(`     audio callbacks while hidden: ${heard.hidden} (${heard.hiddenLate} for sound later than 0.1 s), ` +
                `peak ${heard.hiddenPeak.toFixed(3)}; audio context ${heard.state}`);
    if (heard.hiddenLate > 0 || heard.state !== 'suspended')
      throw new Error(`sound went on while hidden: ${heard.hiddenLate} callbacks for sound after 0.1 s, context ${heard.state}`);
    await page.bringToFront();
    await until('the page in view', () => page.evaluate(() => !document.hidden), 5000);
    await other.close();
    // Back in view: paused and silent until the player resumes.
    await page.evaluate(() => { window.velkAudio.peak = 0; });
    await sleep(800);
    const back = await pixels(page);
    if (!(brightness(back) < brightness(left) * 0.7))
      throw new Error(`not paused after the page was hidden: ${brightness(back)} against ${brightness(left)}`);
    const peak = await page.evaluate(() => window.velkAudio.peak);
    if (peak > 0) throw new Error(`sound before the player resumed: peak ${peak}`);
    // Resumed on a stopped clock, the game shows the state it was left in:
    // any step taken or timer run for the time away shows.
    await page.evaluate(() => window.velkClock.stop());
    await page.keyboard.press('p');
    await sleep(800);
    const resumed = await pixels(page);
    const moved = differ(left, resumed, await overlays(page));
    if (moved > 3) throw new Error(`game time passed while the page was hidden (${moved} samples differ)`);
    await page.evaluate(() => window.velkClock.go());
    await until('the music after P', () => page.evaluate(() => window.velkAudio.peak > 0.01), 5000);
    clean(page);
  } finally {
    await away.close();
  }
});

test('a lone modifier key leaves the prompt up; a key then starts the game with its sound', async () => {
  const quiet = await launch({ autoplay: false });
  try {
    const page = await open(quiet, server.url, { beforeLoad: [soundTap, holdSound] });
    const cdp = await page.createCDPSession();
    const ask = async (expression) =>
      (await cdp.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false })).result.value;
    await until('the start prompt', () => ask("!document.getElementById('start').hidden"), 10000);
    for (const key of ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock']) {
      await page.keyboard.press(key);
      await sleep(300);
      if (!(await ask("!document.getElementById('start').hidden"))) throw new Error(`${key} alone closed the prompt`);
    }
    await page.keyboard.press('KeyA');
    await until('the prompt gone', () => ask("document.getElementById('start').hidden"), 3000);
    if ((await ask('Module.SDL2.audioContext.state')) !== 'running') throw new Error('the prompt closed before the sound started');
    await until('the splash tune', () => ask('window.velkPeak > 0.02'), 10000);
    page.problems = page.problems.filter((p) => !/AudioContext was not allowed to start/.test(p));
    clean(page);
  } finally {
    await quiet.close();
  }
});

test('where sound will not start, the prompt waits a moment, then the game starts silent and says so', async () => {
  const quiet = await launch({ autoplay: false });
  try {
    // A context whose resume never answers (as Firefox's does without any
    // sound output).
    const page = await open(quiet, server.url, { beforeLoad: [soundTap, holdSound, () => {
      window.AudioContext.prototype.resume = () => new Promise(() => {});
    }] });
    const cdp = await page.createCDPSession();
    const ask = async (expression) =>
      (await cdp.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false })).result.value;
    await until('the start prompt', () => ask("!document.getElementById('start').hidden"), 10000);
    await page.keyboard.press('KeyA');
    const pressed = Date.now();
    await sleep(500);
    if (!(await ask("!document.getElementById('start').hidden"))) throw new Error('the prompt closed before any sound');
    await until('the prompt gone', () => ask("document.getElementById('start').hidden"), 5000, 100);
    if (Date.now() - pressed > 4000) throw new Error('the prompt waited ' + (Date.now() - pressed) + ' ms');
    await until('the splash', async () => isSplash(await pixels(page)), 15000);
    if (!(await ask("document.getElementById('mute-button').classList.contains('off')")))
      throw new Error('the mute button shows sound on');
    page.problems = page.problems.filter((p) => !/AudioContext was not allowed to start/.test(p));
    clean(page);
  } finally {
    await quiet.close();
  }
});

test('sound the system stopped is resumed when the page comes back, from any state but closed', async () => {
  const own = await launch();
  try {
    const page = await open(own, server.url);
    await until('the program running with sound', () => page.evaluate(() =>
      !!(window.Module && Module.calledRun && Module.SDL2.audioContext.state === 'running')), 20000);
    // The context's state as the system left it (iOS says "interrupted"
    // after a call); the page comes back (focus, shown again).
    for (const [state, event, resumed] of [['interrupted', 'focus', true], ['interrupted', 'pageshow', true],
                                           ['suspended', 'focus', true], ['closed', 'focus', false]]) {
      const calls = await page.evaluate((state, event) => {
        const ctx = Module.SDL2.audioContext;
        let calls = 0;
        Object.defineProperty(ctx, 'state', { configurable: true, get: () => state });
        ctx.resume = () => { calls++; return Promise.resolve(); };
        window.dispatchEvent(new Event(event));
        delete ctx.state;
        delete ctx.resume;
        return calls;
      }, state, event);
      if ((calls > 0) !== resumed) throw new Error(`${state}, then ${event}: ${calls} resume calls`);
    }
    clean(page);
  } finally {
    await own.close();
  }
});

// --- Storage --------------------------------------------------------------

const STORED = '/velk/velk/best-score';  // the file's key in the game's database, '/velk'
const bestText = (n) => `velk best score 1\n${n}\n`;

// The best-score file as the page's storage (IndexedDB) holds it, or null:
// what outlasts the page, read apart from the game's own connection.
const storedBest = (page, db = '/velk', key = STORED) => page.evaluate((db, key) => new Promise((resolve) => {
  const open = indexedDB.open(db);
  open.onupgradeneeded = () => open.transaction.abort();  // none yet: leave it so
  open.onerror = () => resolve(null);
  open.onsuccess = () => {
    const d = open.result;
    const done = (v) => { d.close(); resolve(v); };
    try {
      const get = d.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA').get(key);
      get.onsuccess = () => done(get.result ? new TextDecoder().decode(get.result.contents) : null);
      get.onerror = () => done(null);
    } catch (e) {
      done(null);
    }
  };
}), db, key);

// A save as the game makes one: the file written (rename included), then
// the platform's keep step, which hands it to the page's script.
const saveBest = (page, n) => page.evaluate((text) => {
  FS.writeFile('/libsdl/velk/best-score', text);
  Module.velkKeepFiles();
}, bestText(n));

const storageLine = (page) => page.evaluate(() => {
  const line = document.getElementById('velk-storage-line');
  return line && !line.hidden && line.getBoundingClientRect().height > 0 ? line.textContent : null;
});

async function openRunning(b, options) {
  const page = await open(b, server.url, options);
  await until('the program running', () => page.evaluate(() => !!(window.Module && Module.calledRun)), 20000);
  return page;
}

// Storage that fails on the test's word: every write (as a full quota
// does), or opening the database (as a broken profile does).
function storageSwitch() {
  window.velkFail = { puts: false, open: false, hold: false, abort: false, hang: false, reads: false };
  // A copy aborted at its commit, as a full disk does (every request of the
  // writing transaction succeeds, then it aborts), and a read whose
  // transaction fails the same way.
  const track = (name, when) => {
    const real = IDBObjectStore.prototype[name];
    IDBObjectStore.prototype[name] = function (...args) {
      if (name === 'put' && window.velkFail.puts) throw new DOMException('the test filled the quota', 'QuotaExceededError');
      // A copy that never finishes: the page closes while it is pending.
      if (name === 'put' && window.velkFail.hold) return { set onsuccess(f) {}, set onerror(f) {} };
      const request = real.apply(this, args);
      const tx = this.transaction;
      if (window.velkFail[when]) {
        tx.velkPending = (tx.velkPending || 0) + 1;
        request.addEventListener('success', () => { if (--tx.velkPending === 0) tx.abort(); });
      }
      return request;
    };
  };
  track('put', 'abort');
  track('delete', 'abort');
  track('get', 'reads');
  const openDb = IDBFactory.prototype.open;
  IDBFactory.prototype.open = function (...args) {
    if (window.velkFail.open && args[0] === '/velk') throw new DOMException('the test broke the profile', 'UnknownError');
    // A storage that never answers.
    if (window.velkFail.hang && args[0] === '/velk') return {};
    return openDb.apply(this, args);
  };
}

// Each storage test in a browser of its own: a fresh profile.
async function withBrowser(fn) {
  const b = await launch();
  try {
    await fn(b);
  } finally {
    await b.close();
  }
}

test('the saved files live in a database named for the game, and an older one is only read', async () => {
  await withBrowser(async (b) => {
    // A best an earlier release left in the database every SDL page of the
    // site shares, beside another game's file.
    const legacy = { '/libsdl/velk/best-score': bestText(840), '/libsdl/other/save': 'theirs' };
    const seed = await open(b, server.url + 'velk.png');
    await seed.evaluate((files) => new Promise((resolve, reject) => {
      const open = indexedDB.open('/libsdl', 21);
      open.onupgradeneeded = () => open.result.createObjectStore('FILE_DATA');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const t = open.result.transaction(['FILE_DATA'], 'readwrite');
        for (const [k, v] of Object.entries(files))
          t.objectStore('FILE_DATA').put({ timestamp: new Date(), mode: 33206, contents: new TextEncoder().encode(v) }, k);
        t.oncomplete = () => { open.result.close(); resolve(); };
      };
    }), legacy);
    await seed.close();
    const page = await openRunning(b, {});
    await until('the earlier best taken over', async () => (await storedBest(page)) === bestText(840), 5000);
    if ((await savedBest(page)) !== bestText(840)) throw new Error('the game does not hold the earlier best');
    await saveBest(page, 1260);
    await until('the new best stored', async () => (await storedBest(page)) === bestText(1260), 5000);
    const names = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name).sort());
    if (!names.includes('/velk')) throw new Error('no database "/velk": ' + names.join(' '));
    for (const [k, v] of Object.entries(legacy))
      if ((await storedBest(page, '/libsdl', k)) !== v) throw new Error(`the shared database's ${k} changed`);
    clean(page);
  });
});

test('a failed copy shows its line on the page; a failed first read saves nothing, with one line', async () => {
  await withBrowser(async (b) => {
    const page = await openRunning(b, { beforeLoad: storageSwitch });
    await saveBest(page, 420);
    await until('the first best stored', async () => (await storedBest(page)) === bestText(420), 5000);
    if (await storageLine(page)) throw new Error('a line after a good copy: ' + (await storageLine(page)));
    await page.evaluate(() => { window.velkFail.puts = true; });
    await saveBest(page, 840);
    const line = await until('the line of the failed copy', () => storageLine(page), 5000);
    if (!/could not be saved/.test(line)) throw new Error('the line says: ' + line);
    if ((await storedBest(page)) !== bestText(420)) throw new Error('the storage changed after a failed copy');
    // A good copy later takes the line away.
    await page.evaluate(() => { window.velkFail.puts = false; });
    await saveBest(page, 1260);
    await until('the later copy stored', async () => (await storedBest(page)) === bestText(1260), 5000);
    await until('the line gone', async () => !(await storageLine(page)), 2000);
    clean(page);
    await page.close();

    // The storage cannot be read at start: the page says so once, and no
    // save of this session reaches the storage or localStorage.
    const blind = await openRunning(b, { beforeLoad: [storageSwitch, () => { window.velkFail.open = true; }] });
    const warning = await until('the line of the failed read', () => storageLine(blind), 5000);
    if (!/could not be read/.test(warning) || !/no best score will be saved/.test(warning))
      throw new Error('the line says: ' + warning);
    const local = () => blind.evaluate(() => localStorage.getItem('velk/best-score'));
    const before = await local();
    await saveBest(blind, 5040);
    await sleep(1000);
    await blind.evaluate(() => { window.velkFail.open = false; });
    if ((await storedBest(blind)) !== bestText(1260)) throw new Error('a save reached the storage after a failed read');
    if ((await local()) !== before) throw new Error('a save reached localStorage after a failed read');
    clean(blind);
    await blind.close();
  });
});

// Whether this browser's pages hold the storage lock.
const lockHeld = (page) => page.evaluate(async () =>
  (await navigator.locks.query()).held.some((l) => l.name === 'velk-storage'));

test('every failed, aborted or unanswered copy shows its line and ends its turn; a later copy takes it away', async () => {
  await withBrowser(async (b) => {
    const page = await openRunning(b, { beforeLoad: storageSwitch });
    let best = 420;
    await saveBest(page, best);
    await until('the first best stored', async () => (await storedBest(page)) === bestText(best), 5000);
    for (const [how, says, within] of [['puts', /could not be saved/, 3000], ['abort', /could not be saved/, 3000],
                                       ['hang', /could not be saved.*\(no answer within 5 s\)/, 8000]]) {
      await page.evaluate((how) => { window.velkFail[how] = true; }, how);
      const tried = Date.now();
      await saveBest(page, best + 100);
      const line = await until(`the line of the ${how} copy`, () => storageLine(page), within, 100);
      if (!says.test(line)) throw new Error(`${how}: the line says: ${line}`);
      if (how === 'hang' && Date.now() - tried < 4500) throw new Error('the time limit came early');
      await until(`${how}: the lock free`, async () => !(await lockHeld(page)), 1000, 100);
      await page.evaluate((how) => { window.velkFail[how] = false; }, how);
      if ((await storedBest(page)) !== bestText(best)) throw new Error(`${how}: the storage changed`);
      best += 200;
      await saveBest(page, best);
      await until(`${how}: the later copy stored`, async () => (await storedBest(page)) === bestText(best), 5000);
      await until(`${how}: the line gone`, async () => !(await storageLine(page)), 2000);
    }
    clean(page);
  });
});

test('a first read that fails late or never answers lets the game start, with its line', async () => {
  await withBrowser(async (b) => {
    for (const how of ['reads', 'hang']) {
      const page = await openRunning(b, { beforeLoad: [storageSwitch, `window.velkFail.${how} = true;`] });
      const line = await until(`${how}: the line`, () => storageLine(page), 2000);
      if (!/could not be read/.test(line)) throw new Error(`${how}: the line says: ${line}`);
      clean(page);
      await page.close();
    }
  });
});

// Chromium's storage, as some browsers have it: none at all.
const noIndexedDb = () => Object.defineProperty(window, 'indexedDB', { value: undefined });
const badLocalStorage = () => {
  for (const f of ['getItem', 'setItem', 'removeItem'])
    Storage.prototype[f] = () => { throw new DOMException('the test filled localStorage', 'QuotaExceededError'); };
};

test('without IndexedDB the game plays, says its scores will not be kept, and keeps its best in localStorage', async () => {
  await withBrowser(async (b) => {
    const page = await openRunning(b, { beforeLoad: noIndexedDb });
    const line = await until('the line', () => storageLine(page), 2000);
    if (!/will not be kept/.test(line)) throw new Error('the line says: ' + line);
    await saveBest(page, 420);
    if ((await page.evaluate(() => localStorage.getItem('velk/best-score'))) !== bestText(420))
      throw new Error('the best is not in localStorage');
    await page.reload({ waitUntil: 'load' });
    await until('the program running again', () => page.evaluate(() => !!(window.Module && Module.calledRun)), 20000);
    if ((await savedBest(page)) !== bestText(420)) throw new Error('the best is not back after a reload');
    clean(page);
    await page.close();
    // Nor localStorage: the game still plays.
    const none = await openRunning(b, { beforeLoad: [noIndexedDb, badLocalStorage] });
    if (!/will not be kept/.test(await storageLine(none))) throw new Error('the line says: ' + (await storageLine(none)));
    clean(none);
  });
});

test('localStorage that throws changes nothing else', async () => {
  await withBrowser(async (b) => {
    const page = await openRunning(b, { beforeLoad: badLocalStorage });
    await saveBest(page, 420);
    await until('the best stored', async () => (await storedBest(page)) === bestText(420), 5000);
    if (await storageLine(page)) throw new Error('a line: ' + (await storageLine(page)));
    await page.reload({ waitUntil: 'load' });
    await until('the program running again', () => page.evaluate(() => !!(window.Module && Module.calledRun)), 20000);
    if ((await savedBest(page)) !== bestText(420)) throw new Error('the best is not back after a reload');
    clean(page);
  });
});

// Puts `files` ({ key: text }) in database `db` of the page's site, made
// as the toolchain's IDBFS makes it.
const seedDb = (page, db, files) => page.evaluate((db, files) => new Promise((resolve, reject) => {
  const open = indexedDB.open(db, 21);
  open.onupgradeneeded = () => open.result.createObjectStore('FILE_DATA');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const t = open.result.transaction(['FILE_DATA'], 'readwrite');
    for (const [k, v] of Object.entries(files))
      t.objectStore('FILE_DATA').put({ timestamp: new Date(), mode: 33206, contents: new TextEncoder().encode(v) }, k);
    t.oncomplete = () => { open.result.close(); resolve(); };
  };
}), db, files);

test('a stored best beyond the program\'s bound is ignored with a console line, and a real best replaces it', async () => {
  for (const where of ['localStorage', 'database']) {
    await withBrowser(async (b) => {
      const forged = bestText(99999999999);
      const seed = await open(b, server.url + 'velk.png');
      if (where === 'localStorage') await seed.evaluate((t) => localStorage.setItem('velk/best-score', t), forged);
      else await seedDb(seed, '/velk', { [STORED]: forged });
      await seed.close();
      const page = await openRunning(b, {});
      if (where === 'localStorage' && (await savedBest(page)) !== null)
        throw new Error('the forged best was taken in: ' + (await savedBest(page)));
      await saveBest(page, 420);
      await until(`${where}: the real best stored`, async () => (await storedBest(page)) === bestText(420), 5000);
      if ((await page.evaluate(() => localStorage.getItem('velk/best-score'))) !== bestText(420))
        throw new Error(`${where}: localStorage holds ` + (await page.evaluate(() => localStorage.getItem('velk/best-score'))));
      if (!page.log.some((l) => /Ignored a stored best score of 99999999999/.test(l)))
        throw new Error(`${where}: no console line: ` + page.log.join(' | '));
      clean(page);
    });
  }
});

test('an earlier release\'s best is taken over where the browser cannot list its databases', async () => {
  await withBrowser(async (b) => {
    const unlisted = () => { delete IDBFactory.prototype.databases; };
    // None there: none is made by looking.
    const first = await openRunning(b, { beforeLoad: unlisted });
    await sleep(500);
    const names = await first.evaluate(() => Object.getPrototypeOf(indexedDB).constructor.prototype.databases);
    if (names) throw new Error('the page still lists databases');
    await first.close();
    const seed = await open(b, server.url + 'velk.png');
    if ((await seed.evaluate(async () => (await indexedDB.databases()).map((d) => d.name))).includes('/libsdl'))
      throw new Error('looking made the earlier release\'s database');
    await seedDb(seed, '/libsdl', { '/libsdl/velk/best-score': bestText(840) });
    await seed.close();
    const page = await openRunning(b, { beforeLoad: unlisted });
    await until('the earlier best taken over', async () => (await storedBest(page)) === bestText(840), 5000);
    clean(page);
  });
});

test('two pages saving 100 and 200 at the same moment leave 200, in either order', async () => {
  await withBrowser(async (b) => {
    const a = await openRunning(b, {});
    const c = await openRunning(b, {});
    for (const [first, second] of [[100, 200], [200, 100]]) {
      // A fresh start each round: the lower score must have something to beat.
      await Promise.all([a, c].map((p) => p.evaluate(() => { try { FS.unlink('/libsdl/velk/best-score'); } catch (e) {} })));
      await Promise.all([saveBest(a, first), saveBest(c, second)]);
      await sleep(1500);
      const stored = await storedBest(a);
      if (stored !== bestText(200)) throw new Error(`${first} then ${second}: the storage holds ${JSON.stringify(stored)}`);
      for (const p of [a, c])
        await until(`${first} then ${second}: 200 in both pages`, async () => (await savedBest(p)) === bestText(200), 3000);
      // Clear the storage for the next round.
      await a.evaluate((key) => new Promise((resolve, reject) => {
        FS.unlink('/libsdl/velk/best-score');
        const open = indexedDB.open('/velk');
        open.onsuccess = () => {
          const t = open.result.transaction(['FILE_DATA'], 'readwrite');
          t.objectStore('FILE_DATA').delete(key);
          t.oncomplete = () => { open.result.close(); resolve(); };
          t.onabort = () => reject(t.error);
        };
      }), STORED);
      if ((await storedBest(a)) !== null) throw new Error('the storage was not cleared');
      await a.evaluate(() => localStorage.clear());
    }
    clean(a);
    clean(c);
  });
});

test('a page closed while its copy is pending keeps the best', async () => {
  await withBrowser(async (b) => {
    const page = await openRunning(b, { beforeLoad: storageSwitch });
    await saveBest(page, 420);
    await until('the first best stored', async () => (await storedBest(page)) === bestText(420), 5000);
    await page.evaluate(() => { window.velkFail.hold = true; });
    await saveBest(page, 2100);
    await sleep(300);
    if ((await storedBest(page)) !== bestText(420)) throw new Error('the held copy went through');
    await page.close();
    const next = await openRunning(b, {});
    if ((await savedBest(next)) !== bestText(2100)) throw new Error('the next page does not hold the best: ' + (await savedBest(next)));
    await until('the best stored by the next page', async () => (await storedBest(next)) === bestText(2100), 5000);
    clean(next);
  });
});

// The top ten's file as the program writes it: the last initials, then
// entries [initials, score, second of the date], each with a real record
// (one the program reads back without a warning) renamed to its score.
const tableText = (last, entries) => {
  const record = (score) => fs.readFileSync(path.join(__dirname, '../replays/delivery.replay'), 'utf8')
    .replace(/^score \d+$/m, `score ${score}`);
  return `velk top ten 1\nlast ${last}\n` + entries.map(([initials, score, second]) => {
    const game = record(score);
    return `entry ${initials} ${score} 2026-12-18T08:35:${String(second).padStart(2, '0')}Z ${game.length}\n${game}`;
  }).join('') + 'end\n';
};
const TABLE = '/velk/velk/top-ten';
const heldTable = (page) => page.evaluate(() => {
  try {
    return FS.readFile('/libsdl/velk/top-ten', { encoding: 'utf8' });
  } catch (e) {
    return null;
  }
});
// A table saved as the game saves one: the file renamed into place, then the
// platform's keep step.
const saveTable = (page, text) => page.evaluate((text) => {
  FS.writeFile('/libsdl/velk/top-ten.tmp', text);
  FS.rename('/libsdl/velk/top-ten.tmp', '/libsdl/velk/top-ten');
  Module.velkKeepFiles();
}, text);

test('a saved top ten outlasts a reload, and two pages saving at once keep both their entries', async () => {
  await withBrowser(async (b) => {
    const a = await openRunning(b, {});
    const c = await openRunning(b, {});
    const first = tableText('AAA', [['AAA', 2100, 1]]);
    await saveTable(a, first);
    await until('the table stored', async () => (await storedBest(a, '/velk', TABLE)) === first, 5000);
    // The other page takes it into its memory at once, before its own next save.
    await until('the table in the other page', async () => (await heldTable(c)) === first, 5000);
    // Each page adds an entry to the table it holds, at the same moment.
    const mine = tableText('BBB', [['AAA', 2100, 1], ['BBB', 840, 2]]);
    const theirs = tableText('CCC', [['AAA', 2100, 1], ['CCC', 840, 3]]);
    await Promise.all([saveTable(a, mine), saveTable(c, theirs)]);
    // Both entries stay; of two equal scores the one saved later goes below,
    // and its initials are the last used.
    const both = [tableText('CCC', [['AAA', 2100, 1], ['BBB', 840, 2], ['CCC', 840, 3]]),
                  tableText('BBB', [['AAA', 2100, 1], ['CCC', 840, 3], ['BBB', 840, 2]])];
    let t = null;
    const stored = await until('both entries stored', async () => {
      t = await storedBest(a, '/velk', TABLE);
      return both.includes(t) && t;
    }, 5000).catch((err) => { throw new Error(err.message + ': ' + JSON.stringify(t)); });
    for (const p of [a, c])
      await until('both entries in each page', async () => (await heldTable(p)) === stored, 5000);
    // A reload reads it back from the storage, and the program reads it
    // without a warning (its records are whole).
    await a.reload({ waitUntil: 'load' });
    await until('the program running again', () => a.evaluate(() => !!(window.Module && Module.calledRun)), 20000);
    if ((await heldTable(a)) !== stored) throw new Error('the table after the reload differs from the one stored');
    const warned = a.log.filter((l) => /top ten/.test(l));
    if (warned.length) throw new Error('the program warned: ' + warned.join('\n'));
    clean(a);
    clean(c);
  });
});

test('a best score made in one page load reaches another open page at once, and shows after a reload', async () => {
  // A smaller page: SwiftShader draws it faster, so the game keeps its pace
  // while the test looks at it.
  const small = await launch({ width: 640, height: 360 });
  try {
    await bestScore(small);
  } finally {
    await small.close();
  }
});

// The best-score file as a page holds it in memory, or null.
const savedBest = (page) => page.evaluate(() => {
  try {
    return FS.readFile('/libsdl/velk/best-score', { encoding: 'utf8' });
  } catch (e) {
    return null;
  }
});

async function bestScore(browser) {
  // A second page of the game, open throughout, as a player's other tab.
  const other = await open(browser, server.url);
  await until('the other page running', () => other.evaluate(() => !!(window.Module && Module.calledRun)), 20000);
  const page = await open(browser, server.url, { beforeLoad: fakeGamepad });
  await waitForGame(page);
  // Games until one ends with a score: the first best is that score.
  let best = null;
  for (let game = 0; game < 6 && !best; game++) {
    const over = await playToGameOver(page, { rows: 8 });
    const row = digitRow(over, -0.15);
    if (nonZero(row)) {
      best = row;
      if (!sameRow(digitRow(over, 0), row)) throw new Error('the first best is not the score itself');
    } else {
      await sleep(1200);  // keys start a new game a second after the score shows
      await page.keyboard.press('Enter');
      await sleep(300);
    }
  }
  if (!best) throw new Error('no game scored');
  // The other page took the new best in at once: its own next save must
  // not put its older copy back.
  const file = await savedBest(page);
  if (!file) throw new Error('no best-score file in the page that saved');
  await until('the storage copy', async () => (await storedBest(page)) === file, 5000);
  await until('the best in the other page', async () => (await savedBest(other)) === file, 5000);
  clean(other);
  await other.close();
  // Each later page load shows the best made before it.  The walk to a
  // virus rarely gives a score; when a load's own
  // score beats the best after all, it is the best the next load must show.
  for (let load = 0; load < 3; load++) {
    // The save reached the page's storage (copied a moment after the write).
    const kept = await savedBest(page);
    await until('the storage copy', async () => (await storedBest(page)) === kept, 5000);
    clean(page);
    await page.reload({ waitUntil: 'load' });
    await waitForGame(page);
    const over = await playToGameOver(page);
    const shown = digitRow(over, -0.15), score = digitRow(over, 0);
    if (sameRow(shown, best)) {
      clean(page);
      return;
    }
    if (!sameRow(shown, score) || !nonZero(score))
      throw new Error('the best row after the reload differs from the best made before');
    best = shown;
  }
  throw new Error('every page load beat the best before it');
}

// The best game's record, beside the best score in the game's database.
const STORED_GAME = '/velk/velk/best-game.replay';

// `murv --verify` of the desktop build (scripts/test.sh builds it before the
// browser's tests and names it in VELK_MURV) on a record the page made: the
// same levels on every platform, or a desync.
function verifyOnDesktop(record, score) {
  const murv = process.env.VELK_MURV;
  if (!murv) throw new Error('VELK_MURV names no desktop murv to verify the record with (scripts/test.sh sets it)');
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'velk-web-verify-'));
  try {
    const file = path.join(dir, 'browser.replay');
    fs.writeFileSync(file, record);
    const run = require('child_process').spawnSync(murv, ['--verify', file], { encoding: 'utf8', timeout: 60000 });
    if (run.status !== 0 || run.stdout !== `score ${score}\nok\n`)
      throw new Error(`murv --verify on the browser's record: status ${run.status}, ${JSON.stringify(run.stdout + run.stderr)}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('a new best\'s record is kept beside it, outlasts a reload, and R after a game over plays it', async () => {
  const small = await launch({ width: 640, height: 360 });
  try {
    const page = await open(small, server.url, { beforeLoad: fakeGamepad });
    await waitForGame(page);
    // Games until one scores: the first best, kept with its record.
    let scored = false;
    for (let game = 0; game < 6 && !scored; game++) {
      scored = nonZero(digitRow(await playToGameOver(page, { rows: 8 }), 0));
      if (!scored) {
        await sleep(1200);
        await page.keyboard.press('Enter');
        await sleep(300);
      }
    }
    if (!scored) throw new Error('no game scored');
    const best = await savedBest(page);
    const record = await until('the record stored beside the best', async () =>
      (await storedBest(page)) === best && (await storedBest(page, '/velk', STORED_GAME)), 5000);
    // The record names the random numbers every build draws, and the best's score.
    const header = /^velk replay 1\nversion [0-9.]+\nrandom ([^\n]*)\n/.exec(record);
    if (!header || header[1] !== 'glibc') throw new Error('a record that begins ' + JSON.stringify(record.slice(0, 80)));
    const score = /\nscore (\d+)\n/.exec(record), kept = /\n(\d+)\n$/.exec(best);
    if (!score || !kept || score[1] !== kept[1]) throw new Error(`a record of ${score && score[1]} beside a best of ${kept && kept[1]}`);
    // The desktop plays the browser's game out to the same score and hashes.
    verifyOnDesktop(record, score[1]);
    // A reload takes it back from the storage.
    await page.reload({ waitUntil: 'load' });
    await waitForGame(page);
    const loaded = await page.evaluate(() => FS.readFile('/libsdl/velk/best-game.replay', { encoding: 'utf8' }));
    if (loaded !== record) throw new Error('the record after the reload differs from the one stored');
    await playToGameOver(page);
    // A second after the score shows, R plays the best game, marked REPLAY.
    await until('the game over waiting for a press', () => page.evaluate(() =>
      document.getElementById('watch-button').classList.contains('ready')), 5000);
    await page.keyboard.press('r');
    const watching = await until('the REPLAY mark', async () => {
      const img = await pixels(page);
      return replayShown(img) && !scoreShown(img) && img;
    }, 5000, 100);
    await sleep(500);
    if (differ(watching, await pixels(page), await overlays(page)) < 100) throw new Error('the record does not play');
    // The watch button is for touch screens: keys have R.
    if (await page.evaluate(() => getComputedStyle(document.getElementById('watch-button')).display !== 'none'))
      throw new Error('a watch button on a page with a mouse');
    clean(page);
  } finally {
    await small.close();
  }
});

// --- Links of games ---------------------------------------------------------

// The recorded games of tests/replays, with their scores (as in
// tests/replays/CMakeLists.txt).
const PINNED = [['delivery.replay', 1680], ['television.replay', 420], ['later-level.replay', 2940],
                ['older-browser.replay', 2100]];
const REPLAYS = path.resolve(__dirname, '..', 'replays');

test('a game over offers its game as a link, copied; the link plays in another page to the same score, and on the desktop', async () => {
  const small = await launch({ width: 640, height: 360 });
  let page, other;
  try {
    page = await open(small, server.url, { beforeLoad: [fakeGamepad, clipboardStub] });
    await waitForGame(page);
    await playToGameOver(page, { rows: 4 });
    // A second after the score, the share button: with a mouse it shows
    // while the mouse moves, and its press copies the link and says so.
    await until('the share button', () => page.evaluate(() =>
      document.getElementById('share-button').classList.contains('ready')), 5000);
    await page.mouse.move(300, 200);
    await page.mouse.move(320, 210);
    await sleep(400);
    const box = await (await page.$('#share-button')).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const copied = await until('the link copied', () => page.evaluate(() => window.velkCopied[0]), 5000);
    const lines = await linkLines(page);
    if (!lines.link.shown || lines.link.text !== 'Link copied: paste it to a friend')
      throw new Error('after the copy the page says ' + JSON.stringify(lines.link));
    if (!copied.startsWith(server.url + '#v1.')) throw new Error('a link of ' + copied);
    // The desktop plays the browser's link out to its final hash and score.
    const score = verifyLink(copied);
    console.log(`     a game of ${score} points as a link of ${copied.length} characters`);
    clean(page);
    await page.close();
    // Another page: the game with its mark, then its score to beat.
    const watched = await watchLink(small, copied);
    other = watched.page;
    if (watched.score !== score) throw new Error(`the link's game reached ${watched.score} in the page, ${score} on the desktop`);
    // The next press plays a game of the player's own; the line goes.
    await sleep(1200);
    await other.keyboard.press('Enter');
    await until('a new game, the line to beat gone', async () =>
      !(await linkLines(other)).beat.shown && !replayShown(await pixels(other)) && !scoreShown(await pixels(other)), 5000);
    clean(other);
  } finally {
    await small.close();
  }
});

test('each recorded game\'s link plays in the page to its score (its final hash checked before it shows)', async () => {
  const small = await launch({ width: 640, height: 360 });
  try {
    for (const [file, want] of PINNED) {
      const link = linkOf(path.join(REPLAYS, file));
      const { page, score, first } = await watchLink(small, server.url + link);
      if (score !== want) throw new Error(`${file}: the page reached ${score}, its record ${want}`);
      const l = await linkLines(page);
      if (l.link.shown) throw new Error(`${file}: a line about the link: ${l.link.text}`);
      console.log(`     ${file}: ${link.length} characters, ${score} points, its first picture ${first} ms after opening`);
      clean(page);
      await page.close();
    }
  } finally {
    await small.close();
  }
});

test('a tampered, cut short, oversized or foreign link shows its line, and the page plays as usual', async () => {
  const link = linkOf(path.join(REPLAYS, 'later-level.replay'));
  const tampered = link.slice(0, 20) + (link[20] === 'A' ? 'B' : 'A') + link.slice(21);
  // Links made here, with Node's zlib: a compact form that claims 3360
  // points for a game of 2940 (the score's varint lies before the final
  // hash's 8 bytes), and one that inflates past the reader's bound.
  const zlib = require('zlib');
  const fragmentOf = (bytes) => '#v1.' + zlib.deflateRawSync(bytes).toString('base64url');
  const form = zlib.inflateRawSync(Buffer.from(link.slice(4), 'base64url'));
  if (form[form.length - 10] !== (2940 & 0x7f | 0x80) || form[form.length - 9] !== 2940 >> 7)
    throw new Error('the score is not where the compact form keeps it');
  const claims = Buffer.from(form);
  claims[claims.length - 10] = 3360 & 0x7f | 0x80;
  claims[claims.length - 9] = 3360 >> 7;
  const cases = [
    ['claiming a score its game does not reach', fragmentOf(claims),
     /^The link's game is damaged: its game does not play out to the end it claims \(it reaches 2940 points and claims 3360\)$/],
    ['inflating too far', fragmentOf(Buffer.alloc(300 * 1024)), /^The link's game is too large: it inflates to more than/],
    ['tampered', tampered, /^The link's game is damaged/],
    ['cut short', link.slice(0, 4 + Math.floor((link.length - 4) / 2 / 4) * 4), /^The link's game is cut short/],
    ['oversized', '#v1.' + 'A'.repeat(128 * 1024 + 4), /^The link's game is too large/],
    ['foreign', '#top', /^The link is not a game of Velk: its part after "#" starts "top"$/],
    ['of a later format', '#v2.AAAA', /^The link's game is of format 2; this page reads format 1$/],
  ];
  const small = await launch({ width: 640, height: 360 });
  try {
    for (const [what, fragment, line] of cases) {
      const page = await open(small, server.url + fragment);
      const l = await until(`the line of the ${what} link`, async () => {
        const got = await linkLines(page);
        return got.link.shown && got;
      }, 15000);
      if (!line.test(l.link.text)) throw new Error(`the ${what} link says ${JSON.stringify(l.link.text)}`);
      // As usual: the splash (black but for its middle; the line lies
      // over the top of the page), then the game.
      await until('the splash', async () => {
        const img = await pixels(page);
        return litShare(img, 0.42, 0.58) > 0.05 && litShare(img, 0, 0.15) < 0.01;
      }, 15000);
      await until('the game screen', async () => isGame(await pixels(page)), 30000);
      if (replayShown(await pixels(page))) throw new Error(`the ${what} link played a game`);
      console.log(`     ${what}: ${l.link.text}`);
      clean(page);
      await page.close();
    }
  } finally {
    await small.close();
  }
});

// --- Running them -------------------------------------------------------

(async () => {
  server = await serve(dir);
  let passed = 0, failed = 0;
  try {
    browser = await launch();
    for (const t of tests) {
      if (only && !only.test(t.name)) continue;
      const start = Date.now();
      try {
        await t.fn();
        passed++;
        console.log(`ok   ${t.name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
      } catch (err) {
        failed++;
        console.log(`FAIL ${t.name}\n     ${String(err.stack || err).split('\n').join('\n     ')}`);
        if (game && !game.isClosed()) console.log('     page log:\n       ' + game.log.slice(-20).join('\n       '));
      }
    }
  } finally {
    if (browser) await browser.close();
    server.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
