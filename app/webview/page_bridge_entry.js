// The bridge's entry point, in an isolated script world of the top-level
// document only. The page cannot see or replace anything here; it reaches the
// entry point only through the call events of page_bridge.js. Each call goes
// to the application with the document's origin, which the application
// checks before the call reaches the dispatcher. The document's console lines
// go the same way, to the console channel of this world.
(function () {
  'use strict';
  var CALL_EVENT = 'brevina-bridge-call';
  var REPLY_EVENT = 'brevina-bridge-reply';
  var CONSOLE_EVENT = 'brevina-console';
  var handler = window.webkit.messageHandlers.AppBridge;
  var consoleHandler = window.webkit.messageHandlers.brevinaConsole;
  var origin = window.location.origin;

  function answer(id, reply) {
    reply.id = id;
    document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify(reply) }));
  }

  document.addEventListener(CALL_EVENT, function (event) {
    var request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (typeof request.id !== 'number' || typeof request.args !== 'string') return;
    event.stopImmediatePropagation();
    // The reply is the JSON text of the application's answer, or undefined.
    handler.postMessage(JSON.stringify({ origin: origin, args: request.args })).then(
      function (text) { answer(request.id, { ok: true, text: text === undefined ? null : text }); },
      function (error) { answer(request.id, { ok: false, error: String(error && error.message || error) }); });
  }, true);

  document.addEventListener(CONSOLE_EVENT, function (event) {
    var line;
    try { line = JSON.parse(event.detail); } catch (e) { return; }
    if (!line || typeof line.text !== 'string') return;
    event.stopImmediatePropagation();
    try {
      consoleHandler.postMessage(JSON.stringify({ origin: origin, level: String(line.level), text: line.text }));
    } catch (e) { /* page is unloading */ }
  }, true);
})();
