// The page's side of the bridge, in the page's own script world, in every
// frame, before the page's scripts run.
//
//   window.AppBridge.call(message) -> Promise
//
// message is an object or its JSON text. The promise resolves with the reply
// (undefined when there is none) and rejects when the call fails. The call is
// handed, as JSON text, to the bridge's entry point, which lives in an
// isolated script world of the top-level document only, where the page cannot
// reach or replace it. Sub-frames have no entry point: their calls fail.
//
// Console messages and uncaught errors of the top-level document are
// forwarded to the application's log.
(function () {
  'use strict';
  if (window.AppBridge && window.AppBridge.__brevina) return;

  var CALL_EVENT = 'brevina-bridge-call';
  var REPLY_EVENT = 'brevina-bridge-reply';
  var isTopFrame = window.top === window;
  var nextId = 1;
  var pending = new Map();

  document.addEventListener(REPLY_EVENT, function (event) {
    var reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (!reply.ok) { entry.reject(new Error(reply.error || 'AppBridge call failed')); return; }
    if (reply.text === undefined || reply.text === null) { entry.resolve(undefined); return; }
    try { entry.resolve(JSON.parse(reply.text)); } catch (e) { entry.reject(e); }
  });

  // The page's arguments travel as the JSON text of a list: [] when it passed
  // none, [message] otherwise (an object, or a string holding JSON text).
  function send(argumentList) {
    return new Promise(function (resolve, reject) {
      if (!isTopFrame) {
        var refused = 'AppBridge is available to the top-level document only';
        console.warn(refused);
        reject(new Error(refused));
        return;
      }
      var args;
      try { args = JSON.stringify(argumentList); } catch (e) { reject(e); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: JSON.stringify({ id: id, args: args }) }));
    });
  }

  var bridge = {
    call: function (message) { return send(arguments.length === 0 ? [] : [message]); },
    __brevina: true
  };
  Object.defineProperty(window, 'AppBridge', { value: Object.freeze(bridge), configurable: false, writable: false });

  // ---- console and uncaught errors -> the application's log ----
  // Only the top-level document's console is logged: it goes, as an event, to
  // the entry point in the bridge's own world, which forwards it with the
  // document's origin. The application cuts each message to 8 KiB; this side
  // only keeps a huge one from being copied whole.
  if (!isTopFrame) return;
  var CONSOLE_EVENT = 'brevina-console';
  var MAX_CONSOLE_CHARS = 16384;
  function text(values) {
    return Array.prototype.map.call(values, function (v) {
      if (typeof v === 'string') return v;
      if (v instanceof Error) return v.stack ? v.name + ': ' + v.message + '\n' + v.stack : String(v);
      try { var json = JSON.stringify(v); return json === undefined ? String(v) : json; } catch (e) { return String(v); }
    }).join(' ');
  }
  function forward(level, message) {
    if (message.length > MAX_CONSOLE_CHARS) message = message.slice(0, MAX_CONSOLE_CHARS);
    try {
      document.dispatchEvent(new CustomEvent(CONSOLE_EVENT, { detail: JSON.stringify({ level: level, text: message }) }));
    } catch (e) { /* page is unloading */ }
  }
  ['log', 'info', 'debug', 'warn', 'error'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      forward(level, text(arguments));
      return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (event) {
    if (event.error || event.message) {
      forward('error', 'Uncaught ' + (event.message || String(event.error)) +
        (event.filename ? ' (' + event.filename + ':' + event.lineno + ')' : ''));
    }
  });
  window.addEventListener('unhandledrejection', function (event) {
    forward('error', 'Unhandled rejection: ' + text([event.reason]));
  });
})();
