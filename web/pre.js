// pre.js: runs inside the program's loader, before it starts.  The page
// (index.html) sets Module up first; this adds what needs the loader's own
// scope: the saved files, the page going out of sight, the wait for the
// player's first gesture, and the end of the program.

// --- The saved files -----------------------------------------------------
//
// SDL names /libsdl/velk/ as the data folder in a browser.  The files live
// in memory and are kept in the page's IndexedDB by emscripten's IDBFS,
// which names its database after the folder it is mounted on, and mirrors
// the whole folder at each copy, deleting what the page does not hold.
// Every SDL program of this toolchain mounts /libsdl: mounted there, any
// other such game on the same site would share the database and wipe
// Velk's files.  So the storage is mounted on /velk, a database named for
// the game, and /libsdl is a link into it, where SDL's folder lands.
//
// A save is kept, or the player is told:
// - The best counts as saved once the storage confirmed the copy; a copy
//   that failed shows a line on the page.
// - The best's few bytes also go to localStorage, synchronously, before the
//   copy starts, with the record of the game that set it (a few KiB), and
//   are taken back at the next start when the storage holds less: a page
//   closed while its copy is pending loses nothing.
//   (A beforeunload prompt would ask the player a question they cannot
//   answer, and phones often close pages without one.)
// - The best game's record (best-game.replay) goes with the best score: the
//   files are read and written together, so the record kept is the one the
//   score's page kept with it.
// - When the first read fails, nothing is saved this session (a copy would
//   mirror an empty folder over the stored best), with one line saying so,
//   as the desktop leaves a file it cannot read alone.
// - Pages of the game (tabs, windows) share the storage.  Each copy reads
//   the storage again and compares under a Web Lock (navigator.locks, the
//   browser's flock), so the higher best is what stays; a page that saved
//   tells the others, whose re-read only ever takes a higher best in.
var VELK_MOUNT = '/velk';
var VELK_FOLDER = VELK_MOUNT + '/velk';
var VELK_FILES = ['best-score', 'best-score.damaged', 'best-game.replay'];
var VELK_LOCAL = 'velk/best-score';
var VELK_LOCAL_GAME = 'velk/best-game.replay';
var VELK_LEGACY_DB = '/libsdl';  // where an earlier release kept the files
var velkReadable = false;        // the first read succeeded: copies may go out
var velkPages = typeof BroadcastChannel === 'function' ? new BroadcastChannel('velk-storage') : null;

// The score in a best-score file's text: a number for this format's version
// 1; Infinity for another version's file, which is never replaced; null for
// none (missing or damaged).
function velkScore(text) {
  if (text === null || text === undefined) return null;
  var ok = /^velk best score 1\n(\d+)\n$/.exec(text);
  if (ok) return Number(ok[1]);
  var named = /^velk best score ([1-9]\d*)\n/.exec(text);
  return named && named[1] !== '1' ? Infinity : null;
}

// Whether text `a` holds a higher best than text `b`.
function velkHigher(a, b) {
  var x = velkScore(a), y = velkScore(b);
  return x !== null && x !== Infinity && (y === null || (y !== Infinity && x > y));
}

function velkRead(name) {
  try {
    return FS.readFile(VELK_FOLDER + '/' + name, { encoding: 'utf8' });
  } catch (e) {
    return null;
  }
}

// The storage's copies go by the files' times: a file whose time matches
// the other side's counts as the same file.  So a file written here gets a
// time after the one it replaces, even within the same millisecond.
function velkWrite(name, text) {
  var path = VELK_FOLDER + '/' + name;
  var was = 0;
  try {
    was = FS.stat(path).mtime.getTime();
  } catch (e) {
    FS.mkdirTree(VELK_FOLDER);
  }
  FS.writeFile(path, text);
  var now = Math.max(Date.now(), was + 1);
  FS.utime(path, now, now);
}

// Mark this page's files as unlike any the storage holds, so that a read
// of the storage takes every file it has: another page may have written
// its own best in the very millisecond this one did.
function velkForget() {
  VELK_FILES.forEach(function (name) {
    try {
      FS.utime(VELK_FOLDER + '/' + name, 0, 0);
    } catch (e) { /* no such file */ }
  });
}

// One line at the top of the page, and the console, for what the player
// must know about their saves; `null` takes the line away.
function velkTell(text) {
  var line = document.getElementById('velk-storage-line');
  if (!text) {
    if (line) line.hidden = true;
    return;
  }
  console.warn('Warning: ' + text);
  if (!line) {
    line = document.createElement('p');
    line.id = 'velk-storage-line';
    line.setAttribute('role', 'status');
    line.style.cssText = 'position:fixed;left:0;right:0;top:0;margin:0;padding:4px;text-align:center;' +
      'font:14px sans-serif;color:#fc8;background:rgba(0,0,0,0.7);pointer-events:none;z-index:1';
    document.body.appendChild(line);
  }
  line.textContent = text;
  line.hidden = false;
}

// `task(done)` while this page holds the storage lock, after every earlier
// task of any page of the game.  Without Web Locks (an old browser, a page
// not served over HTTPS) the tasks of this page still take turns.
var velkTurns = Promise.resolve();
function velkLocked(task) {
  var run = function () { return new Promise(function (done) { task(done); }); };
  if (navigator.locks && navigator.locks.request) {
    navigator.locks.request('velk-storage', run);
  } else {
    velkTurns = velkTurns.then(run);
  }
}

// Under the lock: read the storage into memory, keeping whichever best is
// higher, this page's or the storage's.  With `copy`, a higher one of this
// page's then goes back to the storage.  `done` ends the turn.
function velkExchange(copy, done) {
  var mine = VELK_FILES.map(velkRead);
  velkForget();
  FS.syncfs(true, function (err) {
    if (err) console.warn('Warning: Unable to read the saved files: ' + err);
    var stored = velkRead(VELK_FILES[0]);
    if (!velkHigher(mine[0], stored)) {
      done();
      return;
    }
    VELK_FILES.forEach(function (name, i) { if (mine[i] !== null) velkWrite(name, mine[i]); });
    if (!copy) {
      done();
      return;
    }
    FS.syncfs(false, function (err) {
      if (err) {
        velkTell('Your best score could not be saved in this browser (' + err + ').');
      } else {
        velkTell(null);
        if (velkPages) velkPages.postMessage('saved');
      }
      done();
    });
  });
}

// After each saved file (platform_storage_keep).
Module.velkKeepFiles = function () {
  if (!velkReadable) return;
  var best = velkRead(VELK_FILES[0]);
  try {
    if (velkHigher(best, localStorage.getItem(VELK_LOCAL))) {
      // The record first: a score kept without its record is still a best,
      // a record without its score would be a stranger's.
      var game = velkRead(VELK_FILES[2]);
      try {
        if (game === null) localStorage.removeItem(VELK_LOCAL_GAME);
        else localStorage.setItem(VELK_LOCAL_GAME, game);
      } catch (e) {
        localStorage.removeItem(VELK_LOCAL_GAME);  // too large for what is left: the copy alone keeps it
      }
      localStorage.setItem(VELK_LOCAL, best);
    }
  } catch (e) { /* no localStorage: the copy alone keeps it */ }
  velkLocked(function (done) { velkExchange(true, done); });
};

if (velkPages) {
  velkPages.onmessage = function () {
    if (velkReadable) velkLocked(function (done) { velkExchange(false, done); });
  };
}

// An earlier release kept the files in the database every SDL page of the
// site shares.  While this one holds no best, a best found there is taken
// over, once: that database is only read, never written nor deleted, as
// other games may still use it.
function velkTakeOver(done) {
  if (velkRead(VELK_FILES[0]) !== null || !indexedDB.databases) {
    done();
    return;
  }
  indexedDB.databases().then(function (list) {
    if (!list.some(function (db) { return db.name === VELK_LEGACY_DB; })) {
      done();
      return;
    }
    var open = indexedDB.open(VELK_LEGACY_DB);
    open.onupgradeneeded = function () { open.transaction.abort(); };
    open.onerror = function () { done(); };
    open.onsuccess = function () {
      var db = open.result;
      var finish = function () { db.close(); done(); };
      try {
        var get = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA')
          .get(VELK_LEGACY_DB + '/velk/best-score');
        get.onsuccess = function () {
          var text = get.result && get.result.contents ? new TextDecoder().decode(get.result.contents) : null;
          if (typeof velkScore(text) === 'number' && isFinite(velkScore(text))) velkWrite(VELK_FILES[0], text);
          finish();
        };
        get.onerror = finish;
      } catch (e) {
        finish();
      }
    };
  }, function () { done(); });
}

Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir(VELK_MOUNT);
  FS.mount(IDBFS, {}, VELK_MOUNT);
  FS.symlink(VELK_MOUNT, '/libsdl');
  addRunDependency('velk-storage');
  FS.syncfs(true, function (err) {
    if (err) {
      velkTell('Your saved best score could not be read in this browser (' + err + '); ' +
               'no best score will be saved this session.');
      removeRunDependency('velk-storage');
      return;
    }
    velkReadable = true;
    var stored = velkRead(VELK_FILES[0]);
    velkTakeOver(function () {
      // A best whose copy never finished (the page was closed first).
      var local = null, localGame = null;
      try {
        local = localStorage.getItem(VELK_LOCAL);
        localGame = localStorage.getItem(VELK_LOCAL_GAME);
      } catch (e) { /* none */ }
      if (velkHigher(local, velkRead(VELK_FILES[0]))) {
        if (localGame !== null) velkWrite(VELK_FILES[2], localGame);
        velkWrite(VELK_FILES[0], local);
      }
      if (velkRead(VELK_FILES[0]) !== stored) Module.velkKeepFiles();
      removeRunDependency('velk-storage');
    });
  });
});

// --- Out of sight ----------------------------------------------------------
//
// A hidden page gets no animation frames, so nothing queued for the loop
// would be read before the player comes back.  Its own handler therefore
// silences the sound at once and has the game pause before its next step,
// with every timer standing still; the sound comes back when the game goes
// on (the player resumes a paused game with P, Start or Space).
var velkOver = false;
document.addEventListener('visibilitychange', function () {
  if (!document.hidden || velkOver) return;
  var audio = Module.SDL2 && Module.SDL2.audioContext;
  if (audio && audio.state === 'running') audio.suspend();
  if (runtimeInitialized) Module._page_hidden();
});

// --- The first gesture -------------------------------------------------------

// Browsers start sound only after a click or a key: until the page says the
// player has given one, main waits, so the splash's tune is heard whole.
Module.preRun.push(function () {
  if (!Module.velkWaitForGesture) return;
  addRunDependency('velk-gesture');
  Module.velkWaitForGesture(function () { removeRunDependency('velk-gesture'); });
});

// --- The end -----------------------------------------------------------------

// exit(): Escape, the controller's Back, a quit, or a fatal error.  The page
// must not keep a dead canvas running: the loop stops, the sound goes, and
// the page says what happened.
Module.quit = function (status, toThrow) {
  velkOver = true;
  Browser.mainLoop.pause();
  if (Module.SDL2 && Module.SDL2.audioContext && Module.SDL2.audioContext.state !== 'closed')
    Module.SDL2.audioContext.close();
  if (Module.velkEnded) Module.velkEnded(status);
  throw toThrow;
};
