// Keeps the web engine's media disk buffer away from stream URLs, in the
// page's own script world, in every frame, before the page's scripts run.
//
// WebKitGTK copies a whole media resource into a temporary file while it
// plays when the player is built with preload "auto" (its default), and
// play() asks for "auto" too: a play() called before the media's metadata
// has loaded builds the player that way. For a stream URL those are the
// clear bytes. So a <video> or <audio> that plays a stream URL gets
// preload="metadata" (whatever the page set), and its play() waits until
// the metadata has loaded, after which the player reads by ranges only.
(function () {
  'use strict';
  if (window.__brevinaStreamMediaGuard) return;
  Object.defineProperty(window, '__brevinaStreamMediaGuard', { value: true });

  var STREAM_PATH = '/stream/';

  function isStreamUrl(text) {
    if (!text) return false;
    var url;
    try { url = new URL(text, document.baseURI); } catch (e) { return false; }
    return (url.hostname === '127.0.0.1' || url.hostname === 'localhost') && url.pathname.indexOf(STREAM_PATH) === 0;
  }

  function isMedia(node) {
    return node && node.nodeType === 1 && (node.localName === 'video' || node.localName === 'audio');
  }

  function playsStream(media) {
    if (isStreamUrl(media.getAttribute('src'))) return true;
    var sources = media.getElementsByTagName('source');
    for (var i = 0; i < sources.length; ++i)
      if (isStreamUrl(sources[i].getAttribute('src'))) return true;
    return false;
  }

  function guard(media) {
    if (playsStream(media) && media.getAttribute('preload') !== 'metadata') media.setAttribute('preload', 'metadata');
  }

  function visit(node) {
    if (!node || node.nodeType !== 1) return;
    if (isMedia(node)) guard(node);
    else if (node.localName === 'source' && isMedia(node.parentNode)) guard(node.parentNode);
    if (node.querySelectorAll) Array.prototype.forEach.call(node.querySelectorAll('video, audio'), guard);
  }

  // Elements in the document: a new src, a new <source>, or a page's own
  // preload change are seen before the engine starts the load (a task later).
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === 'attributes') visit(record.target);
      else Array.prototype.forEach.call(record.addedNodes, visit);
    });
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src', 'preload'] });

  // Any element, in the document or not: play() of a stream URL starts only
  // once the player has been built with "metadata".
  var play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    var media = this;
    if (!playsStream(media)) return play.apply(media, arguments);
    guard(media);
    if (media.readyState >= HTMLMediaElement.HAVE_METADATA || media.error) return play.apply(media, arguments);
    return new Promise(function (resolve, reject) {
      function go() {
        media.removeEventListener('loadedmetadata', go);
        media.removeEventListener('error', go);
        play.call(media).then(resolve, reject);
      }
      media.addEventListener('loadedmetadata', go);
      media.addEventListener('error', go);
      if (media.networkState === HTMLMediaElement.NETWORK_EMPTY) media.load();
    });
  };
})();
