// pre.js: runs inside the program's loader, before it starts.  The page
// (index.html) sets Module up first; this adds what needs the loader's own
// scope: the saved files, the wait for the player's first gesture, and the
// end of the program.

// The best score lives in the data folder SDL names in a browser, /libsdl/;
// that folder is kept in the page's IndexedDB, read back before main runs.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir('/libsdl');
  FS.mount(IDBFS, {}, '/libsdl');
  addRunDependency('velk-storage');
  FS.syncfs(true, function (err) {
    if (err) console.warn('Warning: Unable to read the saved files: ' + err);
    removeRunDependency('velk-storage');
  });
});

// Called after each saved file (web_storage_sync); counts finished copies.
//
// Two pages of the game (two tabs, two windows) share that storage, but each
// has its files in its own memory and copies all of them over the storage's
// after a save: a page still holding an older best would put it back over a
// better one.  So a page that saved tells the others, which read the storage
// again at once; their next save then re-reads the newest best, as two games
// on a desktop do, and replaces it only with a higher one.
var velkPages = typeof BroadcastChannel === 'function' ? new BroadcastChannel('velk-storage') : null;
Module.velkSyncs = 0;
Module.velkStorageSync = function () {
  FS.syncfs(false, function (err) {
    if (err) console.warn('Warning: Unable to keep the saved files: ' + err);
    else if (velkPages) velkPages.postMessage('saved');
    Module.velkSyncs++;
  });
};
if (velkPages) {
  velkPages.onmessage = function () {
    FS.syncfs(true, function (err) {
      if (err) console.warn('Warning: Unable to read the saved files: ' + err);
    });
  };
}

// Browsers start sound only after a click or a key: until the page says the
// player has given one, main waits, so the splash's tune is heard whole.
Module.preRun.push(function () {
  if (!Module.velkWaitForGesture) return;
  addRunDependency('velk-gesture');
  Module.velkWaitForGesture(function () { removeRunDependency('velk-gesture'); });
});

// exit(): Escape, the controller's Back, a quit, or a fatal error.  The page
// must not keep a dead canvas running: the loop stops, the sound goes, and
// the page says what happened.
Module.quit = function (status, toThrow) {
  Browser.mainLoop.pause();
  if (Module.SDL2 && Module.SDL2.audioContext && Module.SDL2.audioContext.state !== 'closed')
    Module.SDL2.audioContext.close();
  if (Module.velkEnded) Module.velkEnded(status);
  throw toThrow;
};
