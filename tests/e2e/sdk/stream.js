// Plays encrypted media through the application's stream URLs and reports
// each result on the console as "E2E <name> <json>", then "E2E-DONE":
// an AES-CTR MP4 downloaded for offline viewing, played by three <video>
// elements from its stream URL (preload left unset, "auto" and "metadata"),
// and an HLS stream whose AES-CTR segments hls.js reads from a base stream
// URL. Each plays, seeks to 5 s and plays on from there; the MP4 players are
// then paused and kept, so the test can look at what the engine holds open.
(function () {
  'use strict';
  var mirror = window.E2E.mirror;
  var media = window.E2E.media;
  var call = function (m) { return window.AppBridge.call(m); };

  function report(name, promise) {
    return promise.then(
      function (value) { console.log('E2E ' + name + ' ' + JSON.stringify({ ok: true, value: value })); },
      function (error) { console.log('E2E ' + name + ' ' + JSON.stringify({ ok: false, error: String(error && error.message || error) })); });
  }
  function succeeded(reply) {
    if (!reply || reply.success !== true) throw new Error('bridge: ' + JSON.stringify(reply));
    return reply;
  }

  // Plays the element, seeks to 5 s once it plays, and resolves when it has
  // played on past 5.5 s; `fail` lets a player reject early.
  function playAndSeek(v, start) {
    return new Promise(function (resolve, reject) {
      var seeked = false;
      var timer = setTimeout(function () {
        reject(new Error('timed out at ' + v.currentTime + ', readyState ' + v.readyState));
      }, 30000);
      var fail = function (error) { clearTimeout(timer); reject(error); };
      v.addEventListener('error', function () { fail(new Error('media error ' + (v.error && v.error.code))); });
      v.addEventListener('playing', function once() {
        v.removeEventListener('playing', once);
        v.currentTime = 5;
      });
      v.addEventListener('seeked', function () { seeked = true; });
      v.addEventListener('timeupdate', function () {
        if (!seeked || v.currentTime < 5.5) return;
        clearTimeout(timer);
        resolve({ duration: Math.round(v.duration), playedPastTheSeek: true });
      });
      start(fail);
      v.play().catch(fail);
    });
  }

  function streamId() {
    return call({ action: 'INIT_STREAM', payload: { assetId: 'e2e-lesson', keyHex: media.keyHex, ivHex: media.ivHex } })
      .then(succeeded).then(function (r) { return r.streamId; });
  }

  // A new <video> in the page that plays the MP4's stream URL, with the
  // page's own `preload` choice (undefined leaves the attribute unset).
  function mp4Step(preload) {
    return function () {
      return streamId().then(function (id) {
        return call({ action: 'DOWNLOAD_FILE', payload: { url: mirror + 'media/lesson.mp4', path: 'e2e/lesson.mp4' } })
          .then(succeeded)
          .then(function (d) { return call({ action: 'GET_STREAM_URL', payload: { streamId: id, url: d.localUrl } }); })
          .then(succeeded)
          .then(function (s) {
            var v = document.createElement('video');
            v.muted = true;
            v.playsInline = true;
            v.width = 160;
            v.height = 90;
            document.getElementById('players').appendChild(v);
            if (preload !== undefined) v.preload = preload;
            return playAndSeek(v, function () { v.src = s.url; }).then(function (result) {
              v.pause();
              return result;
            });
          });
      });
    };
  }

  var steps = [
    ['mp4', mp4Step(undefined)],
    ['mp4-auto', mp4Step('auto')],
    ['mp4-metadata', mp4Step('metadata')],
    ['hls', function () {
      if (!window.Hls || !window.Hls.isSupported()) return Promise.reject(new Error('hls.js is not supported here'));
      return streamId().then(function (id) {
        var base;
        return call({ action: 'GET_STREAM_URL', payload: { streamId: id, baseUrl: mirror + 'hls/' } })
          .then(succeeded)
          .then(function (s) {
            base = s.url;
            return call({ action: 'DART_HTTP_REQUEST', url: mirror + 'hls/index.m3u8', method: 'GET' });
          })
          .then(function (r) {
            // Segment lines point at the stream URL; the playlist itself is clear text.
            var playlist = r.payload.split('\n').map(function (line) {
              return line && line.charAt(0) !== '#' ? base + line : line;
            }).join('\n');
            var v = document.getElementById('hls');
            return playAndSeek(v, function (fail) {
              var hls = new window.Hls();
              hls.on(window.Hls.Events.ERROR, function (event, data) {
                if (data.fatal) fail(new Error('hls.js: ' + data.type + ' ' + data.details));
              });
              hls.loadSource(URL.createObjectURL(new Blob([playlist], { type: 'application/vnd.apple.mpegurl' })));
              hls.attachMedia(v);
            });
          });
      });
    }],
  ];

  call({ action: 'READY' });
  steps.reduce(function (chain, step) {
    return chain.then(function () { return report(step[0], step[1]()); });
  }, Promise.resolve()).then(function () { console.log('E2E-DONE'); });
})();
