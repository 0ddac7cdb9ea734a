// link.js: links of games, the page's half (a --pre-js of the loader, after
// pre.js).  A link is the page's address, "#", the tag "v1." and base64url
// without padding of the game's compact form (src/share.h), deflated raw.
// The program makes and reads the compact form; this file deflates and
// inflates it (CompressionStream and DecompressionStream, 'deflate-raw':
// Chrome 103, Firefox 113, Safari 16.4) and writes and reads base64url.
//
// Opening the page with a link: before main starts (a run dependency, as
// the storage's), the fragment is read, bounded at every step as the
// desktop reader is: its length, what inflating may produce (the stream is
// read chunk by chunk and dropped past the bound).  The compact form waits
// in Module.velkLink for the program (page_start); what is wrong goes to
// Module.velkLinkFailed as one line, and the page plays as usual.

// share.h's bounds: the link's base64url characters, and its compact form.
var VELK_LINK_FORMAT = 1;
var VELK_LINK_TEXT_MAX = 128 * 1024;
var VELK_LINK_PACKED_MAX = 256 * 1024;

function velkLinkProblem(line) {
  var err = new Error(line);
  err.velkLine = line;
  return err;
}

function velkBase64Write(bytes) {
  var s = '';
  for (var i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function velkBase64Read(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text))
    throw velkLinkProblem("The link's game is damaged: it has a character that base64url has not");
  if (text.length % 4 === 1)
    throw velkLinkProblem("The link's game is cut short: the link ends in the middle of a character");
  var s = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
  var bytes = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

// Everything a stream gives, as one array; past `cap` bytes it is cancelled
// and the promise fails with the too-large line.
function velkReadAll(stream, cap) {
  var reader = stream.getReader();
  var chunks = [];
  var total = 0;
  function next() {
    return reader.read().then(function (got) {
      if (got.done) {
        var all = new Uint8Array(total);
        var at = 0;
        chunks.forEach(function (c) { all.set(c, at); at += c.length; });
        return all;
      }
      total += got.value.length;
      if (total > cap) {
        reader.cancel().catch(function () {});
        throw velkLinkProblem("The link's game is too large: it inflates to more than " + cap + ' bytes');
      }
      chunks.push(got.value);
      return next();
    });
  }
  return next();
}

function velkLinksWork() {
  return typeof CompressionStream === 'function' && typeof DecompressionStream === 'function';
}

// The fragment ("#v1.…") of the game whose compact form is `bytes`.
Module.velkLinkMake = function (bytes) {
  if (!velkLinksWork()) return Promise.reject(new Error('this browser has no CompressionStream'));
  var stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  return velkReadAll(stream, Infinity).then(function (deflated) {
    return '#v' + VELK_LINK_FORMAT + '.' + velkBase64Write(deflated);
  });
};

// The compact form of a link's fragment (without its "#"), or a failure
// whose velkLine says what is wrong.
Module.velkLinkRead = function (fragment) {
  return new Promise(function (resolve) {
    var tag = /^v([1-9][0-9]{0,8})\./.exec(fragment);
    if (!tag)
      throw velkLinkProblem('The link is not a game of Velk: its part after "#" starts "' + fragment.slice(0, 12) + '"');
    if (+tag[1] !== VELK_LINK_FORMAT)
      throw velkLinkProblem("The link's game is of format " + tag[1] + '; this page reads format ' + VELK_LINK_FORMAT);
    var text = fragment.slice(tag[0].length);
    if (text.length > VELK_LINK_TEXT_MAX)
      throw velkLinkProblem("The link's game is too large: more than " + VELK_LINK_TEXT_MAX + ' characters');
    if (!velkLinksWork())
      throw velkLinkProblem('This browser cannot open links of games (it has no DecompressionStream)');
    var stream = new Blob([velkBase64Read(text)]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    resolve(velkReadAll(stream, VELK_LINK_PACKED_MAX).catch(function (err) {
      if (err.velkLine) throw err;
      // The stream's own error: the data ended early, or is no deflate.
      // Browsers word it differently; an end that never came is named so.
      if (/terminat|truncat|end of|unexpected end|incomplete|premature/i.test(err.message))
        throw velkLinkProblem("The link's game is cut short: the link stops before the end of its game");
      throw velkLinkProblem("The link's game is damaged: it does not inflate");
    }));
  });
};

Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var fragment = location.hash.slice(1);
  if (!fragment) return;
  addRunDependency('velk-link');
  Module.velkLinkRead(fragment).then(function (form) {
    Module.velkLink = form;
  }, function (err) {
    var line = err.velkLine || "The link's game cannot be read: " + err.message;
    console.warn('Warning: ' + line);
    if (Module.velkLinkFailed) Module.velkLinkFailed(line);
  }).then(function () { removeRunDependency('velk-link'); });
});
