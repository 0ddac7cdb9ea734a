// pre.js: runs inside the program's loader, before it starts.  The page
// (index.html) sets Module up first; this adds what needs the loader's own
// scope: the saved files, the page going out of sight, the wait for the
// player's first gesture, and the end of the program.

// --- The saved files -----------------------------------------------------
//
// SDL names /libsdl/velk/ as the data folder in a browser.  The files live
// in memory (/velk/velk, where /libsdl is a link to /velk) and are kept in
// the page's IndexedDB by the small store below, in the database "/velk",
// laid out as the toolchain's IDBFS kept them before (one record per file,
// its path the key), so a best kept by an earlier build is still read.  The
// store is the page's own rather than IDBFS because IDBFS loses failures
// (an aborted copy never calls back, and a failed request is reported as a
// success), has no time limit, and stops the page where the browser has no
// IndexedDB; here the page keeps two small files, so a store of its own is
// short and every way it can end is known.  Other SDL programs of this
// toolchain keep their files in a database named "/libsdl": this one is the
// game's own, so no other game on the same site can wipe it.
//
// A save is kept, or the player is told:
// - The best counts as saved once the storage confirmed the copy; a copy
//   that failed, was aborted or gave no answer within a few seconds shows a
//   line on the page, which a later good copy takes away.  No copy holds
//   the lock for longer than its time limit.
// - The best's few bytes also go to localStorage, synchronously, before the
//   copy starts, with the record of the game that set it (a few KiB), and
//   are taken back at the next start when the storage holds less: a page
//   closed while its copy is pending loses nothing.  localStorage that
//   cannot be used changes nothing else.
//   (A beforeunload prompt would ask the player a question they cannot
//   answer, and phones often close pages without one.)
// - The best game's record (best-game.replay) goes with the best score: the
//   files are read and written together, so the record kept is the one the
//   score's page kept with it.
// - When the first read fails, the game starts and nothing is saved this
//   session (a copy would put this page's files over a best it could not
//   see), with one line saying so, as the desktop leaves a file it cannot
//   read alone.  Where the browser has no IndexedDB (some private modes) the
//   game plays, says so, and keeps its best in localStorage alone.
// - A stored best above the program's bound (2^32 - 1) is not one: it is
//   left aside with a line in the console, and any real best replaces it.
// - Pages of the game (tabs, windows) share the storage.  Each copy reads
//   the storage again and compares under a Web Lock (navigator.locks, the
//   browser's flock), so the higher best is what stays; a page that saved
//   tells the others, whose re-read only ever takes a higher best in.
// - The top ten ("top-ten", and a damaged one set aside) is kept the same
//   way, copied after each save with the same line on failure, but not in
//   localStorage (ten records can be large).  Two pages must not lose each
//   other's entries.  The program saves an entry into the table as the
//   in-memory file holds it, so every turn under the lock, a page's own copy
//   and the re-read another page's message asks for, merges the stored
//   table into the in-memory one at once: the stored entries, and those of
//   the page's own the storage lacks, each put below the ones of equal score
//   as the program puts a new entry, ten at most.  A page that saves while
//   another's copy is still on its way thus loses nothing either: its own
//   copy merges the other's entries in before it writes.
var VELK_MOUNT = '/velk';
var VELK_FOLDER = VELK_MOUNT + '/velk';
var VELK_FILES = ['best-score', 'best-score.damaged', 'best-game.replay', 'top-ten', 'top-ten.damaged'];
var VELK_BEST_FILES = 3;            // the first three are the best score's, the rest the table's
var VELK_TABLE = 3;                 // where the table is in VELK_FILES
var VELK_LOCAL = 'velk/best-score';
var VELK_LOCAL_GAME = 'velk/best-game.replay';
var VELK_DB = VELK_MOUNT;           // the database, its version and store, named as IDBFS named them
var VELK_DB_VERSION = 21;
var VELK_DB_STORE = 'FILE_DATA';
var VELK_LEGACY_DB = '/libsdl';     // where an earlier release kept the files
var VELK_BEST_MAX = 4294967295;     // the highest best the program reads
var VELK_TIME_LIMIT = 5000;         // ms for any one exchange with the storage
var velkReadable = false;           // the first read succeeded: copies may go out
var velkLocalOnly = false;          // no IndexedDB here: localStorage alone keeps the best
var velkPages = typeof BroadcastChannel === 'function' ? new BroadcastChannel('velk-storage') : null;
var velkIgnored = {};               // stored bests already named in the console

// The score in a best-score file's text: a number for this format's version
// 1; Infinity for another version's file, which is never replaced; null for
// none (missing, damaged, or beyond the program's bound).
function velkScore(text) {
  if (text === null || text === undefined) return null;
  var ok = /^velk best score 1\n(\d+)\n$/.exec(text);
  if (ok) {
    var score = Number(ok[1]);
    if (score <= VELK_BEST_MAX) return score;
    if (!velkIgnored[ok[1]]) {
      velkIgnored[ok[1]] = true;
      console.warn('Warning: Ignored a stored best score of ' + ok[1] + ', above the highest the game keeps (' +
                   VELK_BEST_MAX + ')');
    }
    return null;
  }
  var named = /^velk best score ([1-9]\d*)\n/.exec(text);
  return named && named[1] !== '1' ? Infinity : null;
}

// Whether text `a` holds a higher best than text `b`.
function velkHigher(a, b) {
  var x = velkScore(a), y = velkScore(b);
  return x !== null && x !== Infinity && (y === null || (y !== Infinity && x > y));
}

// The table file's text, read as the program reads it, as far as a merge
// needs: the last initials and each entry's line and record, in order; null
// for a text that is no table of version 1 (missing, damaged, or another
// version's).  The lengths in it count bytes: a table is ASCII, so anything
// else is damaged.
var VELK_TABLE_SIZE = 10;
function velkTableParse(text) {
  if (text === null || text === undefined || /[^\x00-\x7f]/.test(text)) return null;
  var head = /^velk top ten 1\nlast ([A-Z0-9 ]{3})\n/.exec(text);
  if (!head) return null;
  var entry = /entry ([A-Z0-9 ]{3}) ([1-9]\d*) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (0|[1-9]\d*)\n/y;
  var table = { last: head[1], entries: [] };
  var at = head[0].length;
  while (text.slice(at, at + 4) !== 'end\n') {
    entry.lastIndex = at;
    var e = entry.exec(text);
    if (!e || table.entries.length === VELK_TABLE_SIZE) return null;
    var end = entry.lastIndex + Number(e[4]);
    if (end > text.length) return null;
    table.entries.push({ id: e[1] + ' ' + e[2] + ' ' + e[3], score: Number(e[2]), text: text.slice(at, end) });
    at = end;
  }
  return at + 4 === text.length ? table : null;
}

// A table file of another version than 1: a later release's, never replaced.
function velkTableLater(text) {
  var named = text ? /^velk top ten ([1-9]\d*)\n/.exec(text) : null;
  return !!named && named[1] !== '1';
}

// The table to hold after a turn: `stored` (the storage's text) with the
// entries of `mine` (the in-memory one) that it lacks, each below the
// entries of equal or higher score, as the program inserts one; ten at most.
// The last initials are `mine`'s when `own` (this page just saved) or when
// it holds an entry of its own the storage lacks (a save whose copy is on
// its way), else the storage's.  Where either is no table, the other stands; a later release's
// stored table stands over everything.
function velkTableMerge(stored, mine, own) {
  if (stored === mine || velkTableLater(stored)) return stored;
  var s = velkTableParse(stored), m = velkTableParse(mine);
  if (!s || !m) return s ? stored : (m || mine !== null ? mine : stored);
  var entries = s.entries.slice(), ids = {}, pending = false;
  entries.forEach(function (e) { ids[e.id] = true; });
  m.entries.forEach(function (e) {
    if (ids[e.id]) return;
    pending = true;
    var place = 0;
    while (place < entries.length && entries[place].score >= e.score) place++;
    entries.splice(place, 0, e);
  });
  entries = entries.slice(0, VELK_TABLE_SIZE);
  return 'velk top ten 1\nlast ' + (own || pending ? m.last : s.last) + '\n' +
         entries.map(function (e) { return e.text; }).join('') + 'end\n';
}

function velkRead(name) {
  try {
    return FS.readFile(VELK_FOLDER + '/' + name, { encoding: 'utf8' });
  } catch (e) {
    return null;
  }
}

// Writes a file in memory, or removes it for `null`.
function velkWrite(name, text) {
  var path = VELK_FOLDER + '/' + name;
  if (text === null) {
    try { FS.unlink(path); } catch (e) { /* none */ }
    return;
  }
  FS.mkdirTree(VELK_FOLDER);
  FS.writeFile(path, text);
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

// What went wrong, in a few words, from whatever a failure handed over.
function velkWhat(err) {
  if (!err) return 'the browser gave no reason';
  return err.name && err.message ? err.name + ': ' + err.message : String(err.name || err.message || err);
}

// The browser's IndexedDB, or null where there is none (or it may not be
// touched).
function velkDatabase() {
  try {
    return typeof indexedDB === 'object' && indexedDB ? indexedDB : null;
  } catch (e) {
    return null;
  }
}

// One exchange with the storage: `work(store, answers)` asks in one
// transaction (`mode`), each request putting its answer in `answers` (in
// place of undefined); `done(error, answers)` once it is committed, or with
// what went wrong: a failure, an abort, a request left unanswered, or no end
// within the time limit (then it is abandoned, and ends nothing later).
function velkStore(mode, work, done) {
  var finished = false, db = null, tx = null, answers = [];
  var timer = setTimeout(function () {
    finish('no answer within ' + VELK_TIME_LIMIT / 1000 + ' s');
  }, VELK_TIME_LIMIT);
  function finish(err) {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    if (err && tx) {
      try { tx.abort(); } catch (e) { /* already over */ }
    }
    if (db) db.close();
    done(err, answers);
  }
  try {
    var open = velkDatabase().open(VELK_DB, VELK_DB_VERSION);
    open.onupgradeneeded = function () {
      var d = open.result;
      var files = d.objectStoreNames.contains(VELK_DB_STORE) ? open.transaction.objectStore(VELK_DB_STORE)
                                                             : d.createObjectStore(VELK_DB_STORE);
      if (!files.indexNames.contains('timestamp')) files.createIndex('timestamp', 'timestamp', { unique: false });
    };
    open.onerror = function (event) {
      if (event && event.preventDefault) event.preventDefault();
      finish(velkWhat(open.error));
    };
    open.onsuccess = function () {
      db = open.result;
      if (finished) {
        db.close();
        return;
      }
      // Another version of the page may want the database: let it.
      db.onversionchange = function () { finish('the storage was wanted by another version of the page'); };
      try {
        tx = db.transaction([VELK_DB_STORE], mode);
        tx.oncomplete = function () {
          tx = null;
          for (var i = 0; i < answers.length; i++)
            if (answers[i] === undefined) return finish('a request went unanswered');
          finish(null);
        };
        tx.onerror = function (event) {
          if (event && event.preventDefault) event.preventDefault();
          finish(velkWhat(event && event.target && event.target.error || tx.error));
        };
        tx.onabort = function () { finish(tx.error ? velkWhat(tx.error) : 'the copy was aborted'); };
        work(tx.objectStore(VELK_DB_STORE), answers);
      } catch (e) {
        finish(velkWhat(e));
      }
    };
  } catch (e) {
    finish(velkWhat(e));
  }
}

function velkKey(name) { return VELK_FOLDER + '/' + name; }

// The stored files' texts, in the order of VELK_FILES (null for none); when
// each was stored in velkStamps (ms since 1970, or null).
var velkStamps = {};
function velkGetAll(store, answers) {
  VELK_FILES.forEach(function (name, i) {
    answers[i] = undefined;
    var get = store.get(velkKey(name));
    get.onsuccess = function () {
      var value = get.result;
      answers[i] = value && value.contents ? new TextDecoder().decode(value.contents) : null;
      velkStamps[name] = value && value.timestamp instanceof Date ? value.timestamp.getTime() : null;
    };
  });
}

// Puts `texts` (in the order of VELK_FILES) in the storage, removing the
// files they lack, with the folder's own record, as IDBFS keeps it (so an
// earlier build reading this database finds its folder).
function velkPutAll(texts) {
  return function (store, answers) {
    var now = new Date();
    var ask = function (request) {
      var i = answers.length;
      answers.push(undefined);
      request.onsuccess = function () { answers[i] = true; };
    };
    ask(store.put({ timestamp: now, mode: 16895 }, VELK_FOLDER));
    VELK_FILES.forEach(function (name, i) {
      if (texts[i] === null) ask(store.delete(velkKey(name)));
      else ask(store.put({ timestamp: now, mode: 33206, contents: new TextEncoder().encode(texts[i]) }, velkKey(name)));
    });
  };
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

// Under the lock: read the storage, and hold its files in memory unless
// this page's best is higher; the table is merged (velkTableMerge) into
// memory at once.  With `copy`, a higher best of this page's then goes to
// the storage, with its record, and so does a table that differs from the
// stored one.  `done` ends the turn.
function velkExchange(copy, done) {
  var mine = VELK_FILES.map(velkRead);
  var failed = function (err) {
    velkTell('Your best score could not be saved in this browser (' + err + ').');
    done();
  };
  velkStore('readonly', velkGetAll, function (err, stored) {
    if (err && copy) {
      failed(err);
      return;
    }
    if (err) {
      console.warn('Warning: Unable to read the saved files: ' + err);
      done();
      return;
    }
    var higher = velkHigher(mine[0], stored[0]);
    // The program may have saved meanwhile: a higher best of its own stays.
    if (!higher && !velkHigher(velkRead(VELK_FILES[0]), stored[0]))
      VELK_FILES.slice(0, VELK_BEST_FILES).forEach(function (name, i) { velkWrite(name, stored[i]); });
    // The table as memory holds it now (the program runs on this thread, so
    // nothing saves between this read and the write).
    var table = velkTableMerge(stored[VELK_TABLE], velkRead(VELK_FILES[VELK_TABLE]), copy);
    if (table !== velkRead(VELK_FILES[VELK_TABLE])) velkWrite(VELK_FILES[VELK_TABLE], table);
    var texts = (higher ? mine : stored).slice(0, VELK_BEST_FILES);
    // A damaged table this page set aside goes too; one set aside elsewhere stays.
    var damaged = copy ? velkRead(VELK_FILES[VELK_TABLE + 1]) : null;
    texts.push(table, damaged !== null ? damaged : stored[VELK_TABLE + 1]);
    var changed = false;
    for (var i = VELK_BEST_FILES; i < VELK_FILES.length; i++) changed = changed || texts[i] !== stored[i];
    if (!copy || (!higher && !changed)) {
      if (copy) velkTell(null);
      done();
      return;
    }
    velkStore('readwrite', velkPutAll(texts), function (err) {
      if (err) {
        failed(err);
        return;
      }
      velkTell(null);
      if (velkPages) velkPages.postMessage('saved');
      done();
    });
  });
}

// After each saved file (platform_storage_keep).
Module.velkKeepFiles = function () {
  if (!velkReadable && !velkLocalOnly) return;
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
  if (velkReadable) velkLocked(function (done) { velkExchange(true, done); });
};

if (velkPages) {
  velkPages.onmessage = function () {
    if (velkReadable) velkLocked(function (done) { velkExchange(false, done); });
  };
}

// A best whose copy never finished (the page was closed first), kept in
// localStorage: taken in when it is higher than the one in memory.
function velkTakeLocal() {
  var local = null, localGame = null;
  try {
    local = localStorage.getItem(VELK_LOCAL);
    localGame = localStorage.getItem(VELK_LOCAL_GAME);
  } catch (e) { /* none */ }
  if (velkHigher(local, velkRead(VELK_FILES[0]))) {
    velkWrite(VELK_FILES[2], localGame);
    velkWrite(VELK_FILES[0], local);
  }
}

// An earlier release kept the files in the database every SDL page of the
// site shares.  While this one holds no best, a best found there is taken
// over, once: that database is only read, never written nor deleted, as
// other games may still use it.  It is opened without asking the browser
// for its list of databases, which some browsers lack: where there is no
// such database, the open is abandoned before it makes one.
function velkTakeOver(done) {
  var finished = false;
  var finish = function () {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    done();
  };
  var timer = setTimeout(finish, VELK_TIME_LIMIT);
  if (velkRead(VELK_FILES[0]) !== null) {
    finish();
    return;
  }
  try {
    var open = velkDatabase().open(VELK_LEGACY_DB);
    open.onupgradeneeded = function () { open.transaction.abort(); };
    open.onerror = function (event) {
      if (event && event.preventDefault) event.preventDefault();
      finish();
    };
    open.onsuccess = function () {
      var db = open.result;
      var close = function () { db.close(); finish(); };
      try {
        var get = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA')
          .get(VELK_LEGACY_DB + '/velk/best-score');
        get.onsuccess = function () {
          var text = get.result && get.result.contents ? new TextDecoder().decode(get.result.contents) : null;
          var score = velkScore(text);
          if (!finished && typeof score === 'number' && isFinite(score)) velkWrite(VELK_FILES[0], text);
          close();
        };
        get.onerror = close;
      } catch (e) {
        close();
      }
    };
  } catch (e) {
    finish();
  }
}

Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdirTree(VELK_FOLDER);
  FS.symlink(VELK_MOUNT, '/libsdl');
  addRunDependency('velk-storage');
  var start = function (stored) {
    velkTakeLocal();
    if (velkRead(VELK_FILES[0]) !== stored) Module.velkKeepFiles();
    removeRunDependency('velk-storage');
  };
  if (!velkDatabase()) {
    var local = false;
    try {
      localStorage.setItem('velk/probe', '1');
      localStorage.removeItem('velk/probe');
      local = true;
    } catch (e) { /* none either */ }
    velkLocalOnly = local;
    velkTell('Best scores will not be kept in this browser: it gives this page no IndexedDB' +
             (local ? ' (the best stays in its local storage, which it may clear).' : '.'));
    if (local) start(null);
    else removeRunDependency('velk-storage');
    return;
  }
  velkStore('readonly', velkGetAll, function (err, stored) {
    if (err) {
      velkTell('Your saved best score could not be read in this browser (' + err + '); ' +
               'no best score will be saved this session.');
      removeRunDependency('velk-storage');
      return;
    }
    velkReadable = true;
    VELK_FILES.forEach(function (name, i) {
      velkWrite(name, stored[i]);
      // Dated as stored: the first start of a release with the top ten
      // dates the best score it takes in by its file's time.
      if (stored[i] !== null && velkStamps[name]) FS.utime(VELK_FOLDER + '/' + name, velkStamps[name], velkStamps[name]);
    });
    velkTakeOver(function () { start(stored[0]); });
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
  if (audio && audio.state === 'running') {
    // The page's own silence, which the game ends when it goes on.
    Module.velkSilenced = true;
    audio.addEventListener('statechange', function heard() {
      if (audio.state !== 'running') return;
      Module.velkSilenced = false;
      audio.removeEventListener('statechange', heard);
    });
  }
  // Suspended too when it is not running yet: a resume the first click
  // asked for may still be pending, and would otherwise start the sound
  // in a hidden page.  Suspending a suspended context changes nothing.
  if (audio && audio.state !== 'closed') audio.suspend();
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
