// phone.js: the browser tests on an emulated phone.  node tests/web/phone.js BUILD_WEB_DIR
//
// Headless Chromium emulating a phone (a touch screen, a mobile viewport)
// under the autoplay rule browsers ship, driven by fingers only: one tap
// starts the sound, a finger walks the adult, the buttons pause and mute,
// a new tap plays again, the page neither scrolls nor zooms, a portrait
// page shows a landscape picture, and the page installs and plays offline.
// VELK_WEB_TESTS picks tests by name, as in run.js.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { serve, launch, open, pixels, keepPictures, overlays, adultAt, replayShown, sleep, until, brightness,
        virusesAt, soundTap, scoreShown } = require('./browser');
const browser = require('./browser');
// This file samples more densely than run.js: a phone's page is small.
const litShare = (img, top, bottom, left = 0, right = 1) => browser.litShare(img, top, bottom, left, right, 3);
const differ = (a, b, skip = []) => browser.differ(a, b, skip, 6);

const dir = path.resolve(process.argv[2] || 'build/web');

const LANDSCAPE = { width: 844, height: 390, deviceScaleFactor: 1, isMobile: true, hasTouch: true, isLandscape: true };
const PORTRAIT = { width: 390, height: 844, deviceScaleFactor: 1, isMobile: true, hasTouch: true, isLandscape: false };
// What Chrome ships: sound starts only in the handler of a user activation.
const POLICY = 'document-user-activation-required';

// --- What the player sees and hears -----------------------------------


// Where the canvas is on the page, in CSS px.
const canvasBox = (page) => page.evaluate(() => {
  const r = document.getElementById('canvas').getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
});
const inBox = (img, box, top, bottom, right = 1) =>
  litShare(img, (box.y + box.h * top) / img.height, (box.y + box.h * bottom) / img.height,
           box.x / img.width, (box.x + box.w * right) / img.width);
// The buttons sit top right, over the picture: the dark band of the splash
// is looked at left of them.
const isSplash = (img, box) => inBox(img, box, 0.42, 0.58) > 0.05 && inBox(img, box, 0.02, 0.3, 0.5) < 0.01;
const isGame = (img, box) => inBox(img, box, 0.02, 0.3) > 0.9;

// A fake standard gamepad (see run.js): its D-pad plays to a game over
// without a key, which would itself start a new game.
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

// When the page saw the last finger pass the stick's dead zone (16 CSS px
// from where it landed) and lift, on its own clock (performance.now): the
// time the game may have walked the adult, however late the test's own
// calls came.
function fingerTimes() {
  let from = null;
  window.velkFinger = {};
  window.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'touch' || from) return;
    from = { id: e.pointerId, x: e.clientX, y: e.clientY };
    window.velkFinger = {};
  }, true);
  window.addEventListener('pointermove', (e) => {
    if (from && e.pointerId === from.id && !window.velkFinger.walked &&
        Math.hypot(e.clientX - from.x, e.clientY - from.y) >= 16)
      window.velkFinger.walked = performance.now();
  }, true);
  window.addEventListener('pointerup', (e) => {
    if (!from || e.pointerId !== from.id) return;
    window.velkFinger.lifted = performance.now();
    from = null;
  }, true);
}

// --- The tests -----------------------------------------------------------

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let server;

function clean(page, host = server.url) {
  if (page.problems.length) throw new Error(page.problems.join('\n'));
  const foreign = page.requests.filter((u) => !u.startsWith(host) && !u.startsWith('data:') &&
                                              !u.startsWith('blob:'));
  if (foreign.length) throw new Error('asked another host: ' + foreign.join(' '));
}

// A phone of its own (a fresh browser, under the shipped autoplay rule),
// with the page open at the prompt; `fn(page)` runs, then it closes.
async function onPhone(viewport, fn, { beforeLoad, url } = {}) {
  const browser = await launch({ policy: POLICY, width: viewport.width, height: viewport.height });
  try {
    // The hooks go in before the page's own script, on every load.
    const hooks = [soundTap, fakeGamepad, fingerTimes].concat(beforeLoad ? [beforeLoad] : []);
    const page = await open(browser, url || server.url, { viewport, beforeLoad: hooks.map((f) => `(${f})();`).join('\n') });
    page.browserOf = browser;
    lastSeen = null;
    await fn(page);
    clean(page, new URL(url || server.url).origin + '/');
  } finally {
    await browser.close();
  }
}

const askPage = async (page, expression) => {
  // Without a gesture: puppeteer's own evaluate would count as one.
  if (!page.cdp) page.cdp = await page.createCDPSession();
  return (await page.cdp.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false })).result.value;
};

// One tap in the middle of the prompt.  A reload after a tap on the same
// site may be let play sound at once (Chromium keeps the site's activation
// across a navigation): then there is no prompt to tap.
async function tapToStart(page) {
  const state = await until('the start prompt', () => askPage(page,
    "!document.getElementById('start').hidden ? 'prompt' : Module.calledRun ? 'started' : ''"), 15000);
  if (state === 'started') return;
  const vp = page.viewport();
  await page.touchscreen.tap(vp.width / 2, vp.height / 2);
  await until('the prompt gone', () => askPage(page, "document.getElementById('start').hidden"), 5000);
}

async function waitForGame(page) {
  const box = await canvasBox(page);
  await until('the splash', async () => isSplash(await pixels(page), box), 15000);
  await until('the game screen', async () => isGame(await pixels(page), box), 30000);
}

const buttonAt = (page, id) => page.evaluate((id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height, shown: r.width > 0 };
}, id);

test('one tap on the prompt starts the sound, under the autoplay rule browsers ship', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await until('the start prompt', () => askPage(page, "!document.getElementById('start').hidden"), 15000);
    await sleep(500);
    if (await askPage(page, 'window.velkPeak > 0')) throw new Error('sound before the tap');
    await tapToStart(page);
    await until('the splash tune', () => askPage(page, 'window.velkPeak > 0.02'), 10000);
    await waitForGame(page);
    await askPage(page, 'window.velkPeak = 0');
    await sleep(1500);
    const peak = await askPage(page, 'window.velkPeak');
    if (!(peak > 0.01)) throw new Error('the game plays in silence: peak ' + peak);
    const state = await askPage(page, 'Module.SDL2.audioContext.state');
    if (state !== 'running') throw new Error('audio context ' + state);
    // The browser's own note on a context made before the tap is no error.
    page.problems = page.problems.filter((p) => !/AudioContext was not allowed to start/.test(p));
  });
});

// A finger on the page: put down at (x, y), slid by (dx, dy) in steps,
// held there; returns its handle (move, end).
async function drag(page, x, y, dx, dy) {
  const finger = await page.touchscreen.touchStart(x, y);
  for (let i = 1; i <= 4; i++) await finger.move(x + dx * i / 4, y + dy * i / 4);
  return finger;
}

// The adult walks 0.04 of the canvas's half-width or half-height a step, 30
// steps a second; a late frame runs at most 4 steps that fell due.
const STEP = 0.04, STEP_MS = 1000 / 30, STEPS_MAX = 4;

// The adult in sight in a level in play: a game over is ended with a new
// tap.  An adult out of sight may stand beyond an edge (it may pass one a
// little), under the television (held there up to three seconds) or an
// infection drawn over it, or carry a baby, which covers its trousers until
// it is delivered beyond a side edge: so it is walked to the side edge
// nearer where it was last seen, then back towards the middle.
let lastSeen = null;
async function findAdult(page, box) {
  const seen = [];
  let img = null;
  for (let tries = 0; tries < 10; tries++) {
    img = await pixels(page);
    const at = adultAt(img);
    if (at) {
      lastSeen = { x: (at.x - box.x) / box.w * 2 - 1, y: (at.y - box.y) / box.h * 2 - 1 };
      return at;
    }
    if (scoreShown(img, box)) {
      seen.push('score');
      await sleep(1300);
      // On the initials' OK button (0.88 below the middle): a score that
      // entered the top ten confirms its initials (the score then stays,
      // and the next try plays again); any other plays again.
      await page.touchscreen.tap(box.x + box.w / 2, box.y + (1 + 0.88) / 2 * box.h);
      await sleep(300);
      lastSeen = null;
      continue;
    }
    seen.push('hidden');
    const from = lastSeen || { x: 0, y: 0 };
    let dx, dy = 0, ms;
    if (tries % 2 === 0) {
      // To the side edge: past the delivery line, wherever it stood.
      dx = from.x < 0 ? -1 : 1;
      ms = (1.15 - Math.abs(from.x)) / (STEP * 1000 / STEP_MS) * 1000 + 300;
      lastSeen = { x: dx * 1.1, y: from.y };
    } else {
      // Back towards the middle.
      dx = Math.abs(from.x) > 0.2 ? -Math.sign(from.x) : 0;
      dy = Math.abs(from.y) > 0.2 ? -Math.sign(from.y) : 0;
      if (!dx && !dy) dy = tries % 4 === 1 ? 1 : -1;
      ms = 400;
      lastSeen = { x: from.x + dx * 0.5, y: from.y + dy * 0.5 };
    }
    const f = await drag(page, box.x + box.w / 2, box.y + box.h / 2, dx * 40, dy * 40);
    await sleep(Math.min(ms, 2500));
    await f.end();
    await sleep(150);
  }
  throw new Error(`the adult never came in sight (${seen.join(', ')})` +
                  keepPictures('phone-adult-unseen', { last: img }));
}

const drags = [
  { what: 'right', dx: 1, dy: 0 },
  { what: 'left', dx: -1, dy: 0 },
  { what: 'up', dx: 0, dy: -1 },
  { what: 'down', dx: 0, dy: 1 },
  { what: 'up and right', dx: 1, dy: -1 },
];

// The adult where the game has stopped it: looked at until two pictures a
// quarter of a second apart agree (the page's picture may lag the game by
// a frame or two on a busy machine).  Null when it went out of sight.
async function adultAtRest(page) {
  let last = await pixels(page);
  for (let tries = 0; tries < 12; tries++) {
    await sleep(250);
    const img = await pixels(page);
    const a = adultAt(last), b = adultAt(img);
    if (!a || !b) return { img, at: null };
    if (Math.hypot(a.x - b.x, a.y - b.y) <= 2) return { img, at: b };
    last = img;
  }
  return { img: last, at: adultAt(last) };
}

// Walks the adult back towards the middle of the canvas, against `want`,
// until it stands no further than the middle the way `want` points: a walk
// that way then ends in sight.
async function walkBack(page, box, want) {
  for (let tries = 0; tries < 4; tries++) {
    const at = await findAdult(page, box);
    const ux = (at.x - box.x) / box.w * 2 - 1, uy = (at.y - box.y) / box.h * 2 - 1;
    const ahead = Math.max(want.dx ? ux * want.dx : -1, want.dy ? uy * want.dy : -1);
    if (ahead <= 0.05) return at;
    const back = await drag(page, box.x + box.w / 2, box.y + box.h / 2, -want.dx * 60, -want.dy * 60);
    await sleep(Math.min(700, (ahead / STEP) * STEP_MS));
    await back.end();
    await sleep(200);
  }
  return findAdult(page, box);
}

// A drag from (x, y) of 60 CSS px the way `want` points walks the adult
// that way while the finger is held, and stops it when the finger lifts:
// once the picture holds still, the adult has walked that way, and no more
// steps than the page had the finger past the dead zone (plus a late
// frame's catch-up).  A finger whose lift were lost would walk it on to the
// edge, out of sight.  Walks that cannot tell (held at the television,
// caught by a virus) are tried again.
async function checkDrag(page, box, want, from) {
  const got = [];
  let pictures = {};
  for (let tries = 0; tries < 6; tries++) {
    const at = await walkBack(page, box, want);
    const before = await pixels(page);
    // Put down away from the adult: the ring and dot under the finger
    // would tint its colours.
    const corners = [{ x: box.x + 110, y: box.y + box.h - 90 }, { x: box.x + box.w - 110, y: box.y + 90 },
                     { x: box.x + 110, y: box.y + 90 }, { x: box.x + box.w - 110, y: box.y + box.h - 90 }];
    const far = (c) => Math.hypot(c.x + want.dx * 30 - at.x, c.y + want.dy * 30 - at.y);
    const start = from || corners.reduce((a, c) => (far(c) > far(a) ? c : a));
    const finger = await drag(page, start.x, start.y, want.dx * 60, want.dy * 60);
    await sleep(150);
    await finger.end();
    const rest = await adultAtRest(page);
    const times = await page.evaluate(() => window.velkFinger);
    if (rest.at) lastSeen = { x: (rest.at.x - box.x) / box.w * 2 - 1, y: (rest.at.y - box.y) / box.h * 2 - 1 };
    pictures = { before, after: rest.img };
    if (!rest.at) {
      got.push('out of sight');
      continue;
    }
    if (!(times.walked && times.lifted)) throw new Error(`${want.what}: the page saw no finger walk and lift`);
    const dx = (rest.at.x - at.x) / box.w * 2, dy = (rest.at.y - at.y) / box.h * 2;
    const ahead = (dx * want.dx + dy * want.dy) / Math.hypot(want.dx, want.dy);
    const aside = Math.abs(dx * want.dy - dy * want.dx) / Math.hypot(want.dx, want.dy);
    const steps = Math.max(Math.abs(dx), Math.abs(dy)) / STEP;
    const most = Math.ceil((times.lifted - times.walked) / STEP_MS) + STEPS_MAX + 1;
    got.push(`${dx.toFixed(2)},${dy.toFixed(2)} (${steps.toFixed(1)} steps, at most ${most})`);
    if (ahead >= 0.08 && aside <= 0.3 * ahead) {
      if (steps > most + 0.5)
        throw new Error(`${want.what}: the adult walked ${steps.toFixed(1)} steps for a finger that walked ` +
                        `${(times.lifted - times.walked).toFixed(0)} ms (at most ${most})` +
                        keepPictures('phone-drag', pictures));
      return;
    }
    if (Math.abs(dx) < 0.03 && Math.abs(dy) < 0.03) await sleep(1000);  // at the television
  }
  throw new Error(`${want.what}: wanted ${want.dx},${want.dy}, moved ${got.join(' / ')}` +
                  keepPictures('phone-drag', pictures));
}

test('a finger walks the adult the way it slides, and lifting it stops the adult', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    for (const want of drags) await checkDrag(page, box, want);
    // The stick shows while a finger is down, and goes with it.
    const f = await drag(page, 200, 200, 30, 0);
    const shown = await page.evaluate(() => !document.getElementById('stick').hidden);
    await f.end();
    const gone = await page.evaluate(() => document.getElementById('stick').hidden);
    if (!shown || !gone) throw new Error(`the stick's ring: shown ${shown}, gone after ${gone}`);
  });
});

test('a drag that starts in a letterbox bar walks the adult too', async () => {
  await onPhone(PORTRAIT, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    if (box.y < 100) throw new Error('no bar above the picture: canvas at ' + JSON.stringify(box));
    for (const want of [drags[0], drags[3]]) await checkDrag(page, box, want, { x: 195, y: box.y / 2 });
  });
});

test('the pause button pauses the game, and a tap on the picture or the button resumes it', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    const pause = await buttonAt(page, 'pause-button');
    if (pause.w < 44 || pause.h < 44) throw new Error(`a pause button of ${pause.w}x${pause.h} CSS px`);
    // Looked at once the dimmed picture shows, however late a busy machine
    // draws it, and then a second later: the canvas must not have changed,
    // around the page's own elements over it.
    const dimmed = (img, playing) => brightness(img) < brightness(playing) * 0.7;
    for (const resume of ['a tap on the picture', 'the button']) {
      let playing, paused;
      for (let tries = 0; ; tries++) {
        await findAdult(page, box);
        playing = await pixels(page);
        await page.touchscreen.tap(pause.x, pause.y);
        paused = await until('the paused picture', async () => {
          const img = await pixels(page);
          return (dimmed(img, playing) || scoreShown(img, box)) && img;
        }, 5000, 100).catch(async () => {
          throw new Error('the paused picture is not dimmed' +
                          keepPictures('phone-pause', { playing, paused: await pixels(page) }));
        });
        if (!scoreShown(paused, box)) break;
        if (tries === 2) throw new Error('every level ended as the button was pressed');
      }
      await sleep(1000);
      const still = await pixels(page);
      const changed = differ(paused, still, await overlays(page));
      if (changed > 0)
        throw new Error(`the paused picture still changes (${changed} points)` +
                        keepPictures('phone-pause', { playing, paused, still }));
      if (resume === 'the button') await page.touchscreen.tap(pause.x, pause.y);
      else await page.touchscreen.tap(box.x + box.w * 0.3, box.y + box.h * 0.6);
      await until(`the game resumed by ${resume}`, async () => {
        const img = await pixels(page);
        return differ(still, img) >= 100 && !dimmed(img, playing);
      }, 5000, 100).catch(async () => {
        throw new Error(`${resume} did not resume the game` +
                        keepPictures('phone-pause', { playing, still, resumed: await pixels(page) }));
      });
    }
  });
});

// Plays to a game over on the fake controller's D-pad (which never starts a
// new game): straight at the nearest virus, looking after each short step.
async function playToGameOver(page, box) {
  const DPAD = { up: 12, down: 13, left: 14, right: 15 };
  const set = (names, v) => page.evaluate((bs, v) => { for (const b of bs) window.velkPad.buttons[b] = v; },
                                          names.map((k) => DPAD[k]), v);
  const end = Date.now() + 60000;
  let img = await pixels(page);
  let at = null;
  while (Date.now() < end) {
    if (scoreShown(img, box)) {
      // A score that entered the top ten asks for initials first: the OK
      // button (0.88 below the middle) keeps the ones offered.
      if (await browser.asking(page)) {
        await page.touchscreen.tap(box.x + box.w / 2, box.y + (1 + 0.88) / 2 * box.h);
        await until('the initials confirmed', async () => !(await browser.asking(page)), 5000);
      }
      return;
    }
    at = adultAt(img) || at;
    const viruses = at ? virusesAt(img) : [];
    let keys = ['down'], ms = 150;
    if (viruses.length) {
      const d2 = (v) => (v.x - at.x) ** 2 + (v.y - at.y) ** 2;
      const near = viruses.reduce((a, v) => (d2(v) < d2(a) ? v : a));
      const dx = near.x - at.x, dy = near.y - at.y;
      keys = [];
      if (Math.abs(dx) > 3) keys.push(dx > 0 ? 'right' : 'left');
      if (Math.abs(dy) > 3) keys.push(dy > 0 ? 'down' : 'up');
      if (!keys.length) keys.push('down');
      ms = Math.min(300, Math.max(60, Math.max(Math.abs(dx) / box.w, Math.abs(dy) / box.h) * 900));
    }
    await set(keys, true);
    await sleep(ms);
    await set(keys, false);
    img = await pixels(page);
  }
  throw new Error('no game over in a minute');
}

test('after a game over a new tap plays again, and a finger held from the game does not', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    // A thumb resting on the glass through the game (inside the dead zone).
    const thumb = await page.touchscreen.touchStart(box.x + 60, box.y + box.h - 60);
    await playToGameOver(page, box);
    // Held through the score's first second, then lifted: no new game.
    await sleep(1400);
    await thumb.end();
    await sleep(700);
    if (!scoreShown(await pixels(page), box)) throw new Error('the thumb held from the game started a new game');
    await page.touchscreen.tap(box.x + box.w / 2, box.y + box.h / 2);
    await until('a new level after the tap', async () => !scoreShown(await pixels(page), box), 3000);
    await findAdult(page, box);
  });
});

// A short record of the browser's own generator of earlier releases, which
// every build still plays back, as the game reads one: the
// adult walks east two seconds, back two seconds, then stands one.  Its
// hashes are not the game's (the playback warns of that on the console),
// which changes nothing here: it is played all the same.
function handMadeRecord() {
  const version = /project\(velk VERSION ([0-9.]+)/.exec(
    fs.readFileSync(path.resolve(__dirname, '../../CMakeLists.txt'), 'utf8'))[1];
  return ['velk replay 1', `version ${version}`, 'random emscripten-musl', 'draws 0', 'rate 30', 'inputs',
          '60 e', '60 w', '30 .', 'score 0']
    .concat([30, 60, 90, 120, 150].map((n) => `hash ${n} 0000000000000000`))
    .concat(['final 0000000000000000', 'end', '']).join('\n');
}

test('after a game over the watch button plays the best game, then the score comes back', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    const watch = () => buttonAt(page, 'watch-button');
    await page.evaluate((text) => FS.writeFile('/libsdl/velk/best-game.replay', text), handMadeRecord());
    if ((await watch()).shown) throw new Error('a watch button during play');
    await playToGameOver(page, box);
    // Not in the score's first second, where a press starts nothing.
    if ((await watch()).shown) throw new Error('a watch button as the score shows');
    const button = await until('the watch button', async () => { const b = await watch(); return b.shown && b; }, 5000);
    const vp = page.viewport();
    if (button.w < 44 || button.h < 44) throw new Error(`a watch button of ${button.w}x${button.h} CSS px`);
    if (button.x - button.w / 2 < 0 || button.x + button.w / 2 > vp.width || button.y - button.h / 2 < 0)
      throw new Error('the watch button leaves the screen: ' + JSON.stringify(button));
    await page.touchscreen.tap(button.x, button.y);
    const watching = await until('the REPLAY mark', async () => {
      const img = await pixels(page);
      return replayShown(img, box) && !scoreShown(img, box) && img;
    }, 5000, 100).catch(async () => {
      throw new Error('the button played nothing: ' + page.log.filter((l) => /Warning/.test(l)).join(' / ') + keepPictures('phone-watch', { after: await pixels(page) }));
    });
    if ((await watch()).shown) throw new Error('a watch button while watching');
    // The record walks the adult east: the picture is a game in play.
    await sleep(500);
    if (differ(watching, await pixels(page), await overlays(page)) < 100) throw new Error('the record does not play');
    await until('the score again after the record', async () => scoreShown(await pixels(page), box), 10000);
    await until('the watch button again', async () => (await watch()).shown, 5000);
    // The page's own note of the record's made-up hashes is no error.
    page.problems = page.problems.filter((p) => !/went apart from its record/.test(p));
  });
});

test('after a game over the share button opens the system\'s share sheet with the game\'s link', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const box = await canvasBox(page);
    const share = () => buttonAt(page, 'share-button');
    if ((await share()).shown) throw new Error('a share button during play');
    await playToGameOver(page, box);
    const button = await until('the share button', async () => { const b = await share(); return b.shown && b; }, 5000);
    if (button.w < 44 || button.h < 44) throw new Error(`a share button of ${button.w}x${button.h} CSS px`);
    await page.touchscreen.tap(button.x, button.y);
    const shared = await until('the share sheet asked', () => askPage(page, 'window.velkShared[0]'), 5000);
    if (!shared.url || !shared.url.startsWith(server.url + '#v1.')) throw new Error('shared ' + JSON.stringify(shared));
    const lines = await browser.linkLines(page);
    if (lines.link.shown) throw new Error('a line beside the share sheet: ' + lines.link.text);
    // The link is the game just played: the desktop plays it out.
    browser.verifyLink(shared.url);
  }, { beforeLoad: browser.shareStub });
});

// The top ten as the program writes it: ten entries of the recorded game
// tests/replays/delivery.replay (its own score, so the program keeps each
// record), kept in the page's storage as the game keeps a table it saves.
function fullTable() {
  const game = fs.readFileSync(path.resolve(__dirname, '../replays/delivery.replay'), 'utf8');
  const score = /\nscore (\d+)\n/.exec(game)[1];
  const names = ['KJB', 'ONE', 'TWO', 'SIX', 'TEN', 'AAA', 'BBB', 'CCC', 'DDD', 'EEE'];
  return 'velk top ten 1\nlast KJB\n' + names.map((n, i) =>
    `entry ${n} ${score} 2026-12-18T08:35:${String(i).padStart(2, '0')}Z ${game.length}\n${game}`).join('') + 'end\n';
}

// Left idle on the score, the game shows the table alone (the score gone,
// no REPLAY mark); a tap on an entry's row plays that entry's game at once,
// long before the cycle would.  The table is full of a score the walk to a
// virus does not reach, so the game over asks for no initials.
test('on the table shown after a game over, a tap on an entry plays its game', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    const table = fullTable();
    await page.evaluate((text) => {
      FS.writeFile('/libsdl/velk/top-ten.tmp', text);
      FS.rename('/libsdl/velk/top-ten.tmp', '/libsdl/velk/top-ten');
      Module.velkKeepFiles();
    }, table);
    await sleep(1500);
    await page.reload({ waitUntil: 'load' });
    await tapToStart(page);
    await waitForGame(page);
    const held = await page.evaluate(() => FS.readFile('/libsdl/velk/top-ten', { encoding: 'utf8' }));
    if (held !== table) throw new Error('the table did not outlast the reload');
    const box = await canvasBox(page);
    await playToGameOver(page, box);
    // The score's second, then twenty seconds left alone: the table alone.
    const alone = await until('the table alone', async () => {
      const img = await pixels(page);
      return !scoreShown(img, box) && !replayShown(img, box) && img;
    }, 30000, 250);
    // The second row, centred (rows 0.12 apart from 0.56 down, in the
    // canvas's -1 to 1).
    await page.touchscreen.tap(box.x + box.w / 2, box.y + (1 - 0.44) / 2 * box.h);
    await until('the entry\'s game, marked REPLAY', async () => {
      const img = await pixels(page);
      return replayShown(img, box) && img;
    }, 3000, 100).catch(async () => {
      throw new Error('the tap played nothing' + keepPictures('phone-table-tap', { alone, after: await pixels(page) }));
    });
    // The entry on screen is the game the share button sends: its link
    // plays out to the entry's score on the desktop.
    const button = await until('the share button for the entry', async () => {
      const b = await buttonAt(page, 'share-button');
      return b.shown && b;
    }, 5000);
    await page.touchscreen.tap(button.x, button.y);
    const shared = await until('the share sheet asked', () => askPage(page, 'window.velkShared[0]'), 5000);
    const score = browser.verifyLink(shared.url);
    if (String(score) !== /\nscore (\d+)\n/.exec(table)[1]) throw new Error(`the entry's link plays out to ${score}`);
  }, { beforeLoad: browser.shareStub });
});

test('mute silences the game, and is kept after a reload', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await until('the splash tune', () => askPage(page, 'window.velkPeak > 0.02'), 10000);
    const mute = await buttonAt(page, 'mute-button');
    if (mute.w < 44 || mute.h < 44) throw new Error(`a mute button of ${mute.w}x${mute.h} CSS px`);
    if (await page.evaluate(() => document.getElementById('mute-button').classList.contains('off')))
      throw new Error('the mute button shows the sound off while it plays');
    await page.touchscreen.tap(mute.x, mute.y);
    await sleep(300);
    await askPage(page, 'window.velkPeak = 0');
    await sleep(1500);
    let peak = await askPage(page, 'window.velkPeak');
    if (peak !== 0) throw new Error('muted, yet a peak of ' + peak);
    await page.reload({ waitUntil: 'load' });
    await tapToStart(page);
    await sleep(3000);
    peak = await askPage(page, 'window.velkPeak');
    if (peak !== 0) throw new Error('muted before the reload, yet a peak of ' + peak + ' after it');
    if (!(await page.evaluate(() => document.getElementById('mute-button').classList.contains('off'))))
      throw new Error('the mute button shows the sound on after the reload');
    await page.touchscreen.tap(mute.x, mute.y);
    await until('the tune again after unmuting', () => askPage(page, 'window.velkPeak > 0.02'), 5000);
    page.problems = page.problems.filter((p) => !/AudioContext was not allowed to start/.test(p));
  });
});

test('drags, double taps and a long press neither scroll nor zoom the page', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    const view = () => page.evaluate(() => ({
      x: window.scrollX, y: window.scrollY, scale: window.visualViewport.scale,
      left: window.visualViewport.offsetLeft, top: window.visualViewport.offsetTop,
      selected: String(document.getSelection()),
    }));
    const before = JSON.stringify(await view());
    for (const [x, y, dx, dy] of [[400, 300, 0, -250], [400, 100, 0, 250], [700, 200, -500, 0], [100, 200, 500, 0]]) {
      const f = await drag(page, x, y, dx, dy);
      await f.end();
    }
    for (const [x, y] of [[422, 195], [120, 300], [800, 60]]) {
      await page.touchscreen.tap(x, y);
      await sleep(60);
      await page.touchscreen.tap(x, y);
      await sleep(400);
    }
    const long = await page.touchscreen.touchStart(300, 200);
    await sleep(1500);
    await long.end();
    // Two fingers spread apart: a pinch.
    const a = await page.touchscreen.touchStart(400, 190), b = await page.touchscreen.touchStart(440, 200);
    for (let i = 1; i <= 5; i++) {
      await a.move(400 - i * 40, 190 - i * 10);
      await b.move(440 + i * 40, 200 + i * 10);
    }
    await a.end();
    await b.end();
    await sleep(500);
    const after = JSON.stringify(await view());
    if (after !== before) throw new Error(`the page moved: ${before} became ${after}`);
  });
});

test('a finger whose lift never comes is let go on cancel, blur, hiding, page hide and rotation', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    await waitForGame(page);
    // What the page tells the program, from here on (kept in place: the
    // loader's exports replace themselves at their first call).
    await page.evaluate(() => {
      window.velkCalls = [];
      const spy = (name, what) => {
        const real = Module[name];
        const wrapper = (...args) => { window.velkCalls.push(what(...args)); return real && real(...args); };
        Object.defineProperty(Module, name, { configurable: true, get: () => wrapper, set: () => {} });
      };
      spy('_page_touch', (finger, down) => `touch ${down}`);
      spy('_page_touch_cancel', () => 'cancel');
    });
    const cdp = await page.createCDPSession();
    const stickShown = () => page.evaluate(() => !document.getElementById('stick').hidden);
    const ways = {
      'a cancelled touch': () => cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] }),
      'blur': () => page.evaluate(() => window.dispatchEvent(new Event('blur'))),
      'page hide': () => page.evaluate(() => window.dispatchEvent(new Event('pagehide'))),
      'rotation': () => page.evaluate(() => window.dispatchEvent(new Event('orientationchange'))),
      'hiding': () => page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
      }),
      // A primary finger put down while the page still holds one: that one
      // is stale.
      'a new primary finger': () => page.evaluate(() => document.dispatchEvent(new PointerEvent('pointerdown',
        { pointerId: 999, isPrimary: true, pointerType: 'touch', clientX: 100, clientY: 100, bubbles: true }))),
    };
    for (const [way, act] of Object.entries(ways)) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 300, y: 200 }] });
      await until(`${way}: the stick`, stickShown, 2000, 50);
      await page.evaluate(() => { window.velkCalls = []; });
      await act();
      const calls = await page.evaluate(() => window.velkCalls.join(', '));
      if (!/^touch 0, cancel/.test(calls)) throw new Error(`${way}: the page told the program: ${calls}`);
      if (way === 'a new primary finger') {
        if (!(await stickShown()) || !/touch 1/.test(calls)) throw new Error(`${way}: the new finger is not the stick`);
        await page.evaluate(() => document.dispatchEvent(new PointerEvent('pointerup', { pointerId: 999, pointerType: 'touch', bubbles: true })));
      } else if (await stickShown()) {
        throw new Error(`${way}: the stick still shows`);
      }
      if (way !== 'a cancelled touch') await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await sleep(200);
    }
  });
});

test('a portrait page shows a landscape picture, and a landscape page is filled', async () => {
  await onPhone(PORTRAIT, async (page) => {
    await tapToStart(page);
    const box = await canvasBox(page);
    const aspect = box.w / box.h;
    if (box.w !== 390 || aspect < 4 / 3 - 0.01 || aspect > 16 / 9 + 0.01)
      throw new Error('the canvas of a 390x844 page: ' + JSON.stringify(box));
    if (Math.abs(box.y + box.h / 2 - 422) > 2) throw new Error('the picture is not centred: ' + JSON.stringify(box));
    const img = await until('the splash in the box', async () => {
      const img = await pixels(page);
      return isSplash(img, box) && img;
    }, 15000);
    const buffer = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
    if (Math.abs(buffer[0] / buffer[1] - aspect) > 0.02) throw new Error('a drawing buffer of ' + buffer.join('x'));
    await until('the game in the box', async () => isGame(await pixels(page), box), 30000);
    const game = await pixels(page);
    // The bars stay black (but for the line suggesting a turn, below).
    if (litShare(game, 0.02, (box.y - 4) / 844, 0, 0.3) > 0.002) throw new Error('the bar above the picture is lit');
    if (!(await page.evaluate(() => getComputedStyle(document.getElementById('turn')).display !== 'none')))
      throw new Error('no line suggests turning the phone');
    if (!img) throw new Error('no splash');
  });
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    const box = await canvasBox(page);
    if (box.x !== 0 || box.y !== 0 || box.w !== 844 || box.h !== 390)
      throw new Error('the canvas of an 844x390 page: ' + JSON.stringify(box));
    await waitForGame(page);
    if (await page.evaluate(() => getComputedStyle(document.getElementById('turn')).display !== 'none'))
      throw new Error('a landscape page suggests turning the phone');
  });
});

// The visual viewport's height as a browser's toolbar leaves it (here no
// phone has a toolbar: the test sets the height the page reads and sends
// the visual viewport's resize, as a toolbar showing does); null puts the
// real one back.
const seeHeight = (page, height) => page.evaluate((height) => {
  if (height === null) delete window.visualViewport.height;
  else Object.defineProperty(window.visualViewport, 'height', { configurable: true, get: () => height });
  window.visualViewport.dispatchEvent(new Event('resize'));
}, height);
const bufferSize = (page) => page.evaluate(() => [Module.canvas.width, Module.canvas.height].join('x'));

test('the canvas fits the part of the page a toolbar leaves, and follows it', async () => {
  // Landscape: filled down to the toolbar; portrait: the picture centred in
  // what is left.
  for (const [viewport, seen, want] of [[LANDSCAPE, 330, { x: 0, y: 0, w: 844, h: 330 }],
                                        [PORTRAIT, 700, { x: 0, y: 350 - 146.25, w: 390, h: 292.5 }]]) {
    await onPhone(viewport, async (page) => {
      await tapToStart(page);
      await waitForGame(page);
      const full = await canvasBox(page);
      await seeHeight(page, seen);
      const near = (a, b) => ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) <= 1);
      await until(`a ${viewport.width}x${viewport.height} page with ${seen} pixels seen: a canvas of ${JSON.stringify(want)}`,
        async () => near(await canvasBox(page), want), 2000, 100).catch(async (err) => {
        throw new Error(err.message + ', not ' + JSON.stringify(await canvasBox(page)));
      });
      // The drawing buffer follows, and the picture in it.
      await until('the drawing buffer', async () => {
        const [w, h] = (await bufferSize(page)).split('x').map(Number);
        return Math.abs(w - want.w) <= 1 && Math.abs(h - want.h) <= 1;
      }, 3000, 100)
        .catch(async () => { throw new Error('a drawing buffer of ' + (await bufferSize(page))); });
      await until('the game in the box seen', async () => isGame(await pixels(page), await canvasBox(page)), 5000);
      // The toolbar goes: the whole page again.
      await seeHeight(page, null);
      await until('the canvas back to its size', async () => near(await canvasBox(page), full), 2000, 100);
    });
  }
  // A browser without a visual viewport: the page's full height.
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    const box = await canvasBox(page);
    if (box.w !== 844 || box.h !== 390) throw new Error('without a visual viewport, a canvas of ' + JSON.stringify(box));
  }, { beforeLoad: () => { Object.defineProperty(window, 'visualViewport', { configurable: true, value: undefined }); } });
});

test('Chromium finds the page installable', async () => {
  await onPhone(LANDSCAPE, async (page) => {
    await tapToStart(page);
    const cdp = await page.createCDPSession();
    let errors = [];
    await until('no installability error', async () => {
      errors = (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
      return errors.length === 0;
    }, 10000, 500).catch(() => {
      throw new Error('installability errors: ' + JSON.stringify(errors));
    });
  });
});

// The names of the page's caches, and the files in each.
const cached = (page) => page.evaluate(async () => {
  const all = {};
  for (const name of await caches.keys())
    all[name] = (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname.replace(/^.*\//, ''));
  return all;
});
const SITE = ['index.html', 'velk.js', 'velk.wasm', 'velk.data', 'velk.png', 'velk-192.png', 'velk-512.png',
              'velk-maskable.png', 'velk.webmanifest'];
const holdsSite = (files) => files && SITE.every((f) => files.includes(f)) && files.length === SITE.length;

// The worker's own complaint at an update check without the network is no
// error of the page's.
const offlineNoise = (p) => /ERR_INTERNET_DISCONNECTED|Failed to update a ServiceWorker|sw\.js/.test(p);

test('after one visit the game loads and plays with the network gone', async () => {
  const own = await serve(dir);
  try {
    await onPhone(LANDSCAPE, async (page) => {
      await tapToStart(page);
      await until('this build\'s files kept', async () => {
        const all = Object.values(await cached(page));
        return all.length === 1 && holdsSite(all[0]);
      }, 20000);
      await page.setOfflineMode(true);
      own.close();
      await page.reload({ waitUntil: 'load' });
      await tapToStart(page);
      await waitForGame(page);
      page.problems = page.problems.filter((p) => !offlineNoise(p));
    }, { url: own.url });
  } finally {
    own.close();
  }
});

test('a second build at the same address replaces the first\'s files and cache', async () => {
  // Two builds: this one, and one whose page and program differ by a line,
  // with its own worker (made by the build's own step).
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-phone-builds-'));
  const site = path.join(tmp, 'site'), second = path.join(tmp, 'second');
  fs.cpSync(dir, site, { recursive: true });
  fs.cpSync(dir, second, { recursive: true });
  fs.appendFileSync(path.join(second, 'index.html'), '<!-- the second build -->\n');
  fs.appendFileSync(path.join(second, 'velk.js'), '\n// the second build\n');
  const root = path.resolve(__dirname, '..', '..');
  require('child_process').execFileSync('python3', [path.join(root, 'tools/web/worker.py'),
    path.join(root, 'web/sw.js'), second].concat(SITE));
  const own = await serve(site);
  try {
    await onPhone(LANDSCAPE, async (page) => {
      const marked = () => page.evaluate(() => new XMLSerializer().serializeToString(document).includes('the second build'));
      await tapToStart(page);
      const first = await until('the first build kept', async () => {
        const all = Object.entries(await cached(page));
        return all.length === 1 && holdsSite(all[0][1]) && all[0][0];
      }, 20000);
      // The second build goes up in place of the first.
      for (const f of fs.readdirSync(second)) fs.copyFileSync(path.join(second, f), path.join(site, f));
      await page.reload({ waitUntil: 'load' });
      if (await marked()) throw new Error('the load after the new build went up mixed in its page');
      await tapToStart(page);
      const latest = await until('the second build kept, the first\'s cache gone', async () => {
        const all = Object.entries(await cached(page));
        return all.length === 1 && all[0][0] !== first && holdsSite(all[0][1]) && all[0][0];
      }, 20000);
      await page.reload({ waitUntil: 'load' });
      if (!(await marked())) throw new Error('the next load still has the first build\'s page');
      const js = await page.evaluate(() => fetch('velk.js').then((r) => r.text()));
      if (!js.includes('the second build')) throw new Error('the next load has the first build\'s program');
      await tapToStart(page);
      await waitForGame(page);
      if (!latest.includes(' ')) throw new Error('a cache named ' + latest);
    }, { url: own.url });
  } finally {
    own.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

// A second build of this one in `to`, differing by a line in its page and
// its program, with its own worker (made by the build's own step).
function secondBuild(to) {
  fs.cpSync(dir, to, { recursive: true });
  fs.appendFileSync(path.join(to, 'index.html'), '<!-- the second build -->\n');
  fs.appendFileSync(path.join(to, 'velk.js'), '\n// the second build\n');
  const root = path.resolve(__dirname, '..', '..');
  require('child_process').execFileSync('python3', [path.join(root, 'tools/web/worker.py'),
    path.join(root, 'web/sw.js'), to].concat(SITE));
}

// What each file cost a first visit: { '/velk.wasm': { 200: 1, 304: 1, bytes }, ... }.
function downloads(answers) {
  const per = {};
  for (const a of answers) {
    const f = per[a.name] = per[a.name] || { bytes: 0 };
    f[a.status] = (f[a.status] || 0) + 1;
    f.bytes += a.bytes;
  }
  return per;
}

test('a first visit downloads each file once, the worker only revalidating', async () => {
  const own = await serve(dir, { etags: true });
  try {
    await onPhone(LANDSCAPE, async (page) => {
      await tapToStart(page);
      await until('this build\'s files kept', async () => {
        const all = Object.values(await cached(page));
        return all.length === 1 && holdsSite(all[0]);
      }, 20000);
      await waitForGame(page);
      const per = downloads(own.answers);
      const bytes = Object.values(per).reduce((sum, f) => sum + f.bytes, 0);
      console.log(`     a first visit: ${bytes} bytes; ` +
                  SITE.map((f) => `${f} ${(per['/' + f] || {})[200] || 0}+${(per['/' + f] || {})[304] || 0}`).join(', '));
      const twice = SITE.filter((f) => !per['/' + f] || per['/' + f][200] !== 1);
      if (twice.length) throw new Error('not downloaded exactly once: ' + twice.map((f) => `${f} ${JSON.stringify(per['/' + f])}`).join(', '));
    }, { url: own.url });
  } finally {
    own.close();
  }
});

test('a host that redirects index.html to its folder plays online and offline', async () => {
  // The player comes by the page's name, which the host sends to the folder.
  const own = await serve(dir, { redirectIndex: true, etags: true });
  try {
    await onPhone(LANDSCAPE, async (page) => {
      await tapToStart(page);
      await until('this build\'s files kept', async () => {
        const all = Object.values(await cached(page));
        return all.length === 1 && holdsSite(all[0]);
      }, 20000);
      if (!own.answers.some((a) => a.name === '/index.html' && a.status === 308)) throw new Error('the host never redirected');
      const kept = await page.evaluate(async () => {
        const r = await caches.match('index.html');
        return r && { redirected: r.redirected, status: r.status };
      });
      if (!kept || kept.redirected || kept.status !== 200) throw new Error('index.html kept as ' + JSON.stringify(kept));
      // The worker serves the loads from here on: online, then offline.
      await page.reload({ waitUntil: 'load' });
      await tapToStart(page);
      await waitForGame(page);
      // Offline, at the address a player may have kept.
      await page.setOfflineMode(true);
      own.close();
      await page.goto(own.url + 'index.html', { waitUntil: 'load' });
      await tapToStart(page);
      await waitForGame(page);
      page.problems = page.problems.filter((p) => !offlineNoise(p));
    }, { url: own.url + 'index.html' });
  } finally {
    own.close();
  }
});

test('a build deployed half way is not kept, and the whole one is', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-phone-deploy-'));
  const site = path.join(tmp, 'site'), second = path.join(tmp, 'second');
  fs.cpSync(dir, site, { recursive: true });
  secondBuild(second);
  const own = await serve(site, { etags: true, stale: {} });
  try {
    await onPhone(LANDSCAPE, async (page) => {
      const marked = () => page.evaluate(() => new XMLSerializer().serializeToString(document).includes('the second build'));
      await tapToStart(page);
      const first = await until('the first build kept', async () => {
        const all = Object.entries(await cached(page));
        return all.length === 1 && holdsSite(all[0][1]) && all[0][0];
      }, 20000);
      // The second build is up, but the host still serves the first one's
      // program (a deploy half done, an edge not yet refreshed).
      for (const f of fs.readdirSync(second)) fs.copyFileSync(path.join(second, f), path.join(site, f));
      own.host.stale = { '/velk.js': path.join(dir, 'velk.js') };
      const asked = () => own.answers.filter((a) => a.name === '/velk.js').length;
      const before = asked();
      await page.reload({ waitUntil: 'load' });
      if (await marked()) throw new Error('the load after the half deploy mixed in the second build\'s page');
      await tapToStart(page);
      await until('the second worker\'s try', async () => asked() > before && page.evaluate(() =>
        navigator.serviceWorker.getRegistration().then((r) => !r.installing && !r.waiting)), 20000);
      const half = Object.keys(await cached(page));
      if (half.length !== 1 || half[0] !== first) throw new Error('caches after a half deploy: ' + half.join(', '));
      // The deploy ends: the next visit keeps the second build, whole.
      own.host.stale = {};
      await page.reload({ waitUntil: 'load' });
      await tapToStart(page);
      await until('the second build kept, the first\'s cache gone', async () => {
        const all = Object.entries(await cached(page));
        return all.length === 1 && all[0][0] !== first && holdsSite(all[0][1]);
      }, 20000);
      await page.reload({ waitUntil: 'load' });
      if (!(await marked())) throw new Error('the next load still has the first build\'s page');
      const js = await page.evaluate(() => caches.match('velk.js').then((r) => r.text()));
      if (!js.includes('the second build')) throw new Error('the second build\'s cache has the first build\'s program');
      await tapToStart(page);
      await waitForGame(page);
    }, { url: own.url });
  } finally {
    own.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

// --- Running them ----------------------------------------------------------

const only = process.env.VELK_WEB_TESTS ? new RegExp(process.env.VELK_WEB_TESTS) : null;

(async () => {
  server = await serve(dir);
  let passed = 0, failed = 0;
  try {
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
      }
    }
  } finally {
    server.close();
  }
  console.log(`phone: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
