// Runs bridge calls of every action group and reports each result on the
// console as "E2E <name> <json>", then "E2E-DONE". The test reads them from
// the application's log ("SDK: " lines).
(function () {
  'use strict';
  var mirror = window.E2E.mirror;
  var call = function (m) { return window.AppBridge.call(m); };
  var pushes = [];
  window.SdkReceiveMessage = function (message) { pushes.push(message); };
  window.__appNavBackPressed = function () { console.log('E2E-BACK pressed'); };

  function report(name, promise) {
    return promise.then(
      function (value) { console.log('E2E ' + name + ' ' + JSON.stringify({ ok: true, value: value === undefined ? '<undefined>' : value })); },
      function (error) { console.log('E2E ' + name + ' ' + JSON.stringify({ ok: false, error: String(error && error.message || error) })); });
  }
  function keysOf(promise) { return promise.then(function (v) { return v && typeof v === 'object' ? Object.keys(v) : v; }); }

  function video(localUrl) {
    return new Promise(function (resolve, reject) {
      var v = document.getElementById('video');
      var timer = setTimeout(function () { reject(new Error('video timed out, readyState ' + v.readyState)); }, 20000);
      v.addEventListener('error', function () { clearTimeout(timer); reject(new Error('media error ' + (v.error && v.error.code))); });
      v.addEventListener('playing', function once() {
        v.removeEventListener('playing', once);
        v.currentTime = 5;
      });
      v.addEventListener('seeked', function () {
        clearTimeout(timer);
        resolve({ duration: Math.round(v.duration), currentTime: Math.round(v.currentTime) });
      });
      v.src = localUrl;
      v.play().catch(function (e) { clearTimeout(timer); reject(e); });
    });
  }

  var steps = [
    ['device-type', function () { return call({ action: 'GET_DEVICE_TYPE' }); }],
    ['device-type-text', function () { return call('{"action":"GET_DEVICE_TYPE"}'); }],
    ['bad-json-text', function () { return call('{not json'); }],
    ['unknown-action', function () { return call({ action: 'read' }); }],
    ['no-argument', function () { return window.AppBridge.call(); }],
    ['local-server-url', function () { return call({ action: 'GET_LOCAL_SERVER_URL' }).then(function (u) { return u === location.origin; }); }],
    ['fixed-project', function () { return call({ action: 'GET_FIXED_PROJECT_ID' }); }],
    ['app-version', function () { return call({ action: 'GET_APP_VERSION' }); }],
    ['display-count', function () { return call({ action: 'GET_DISPLAY_COUNT' }); }],
    ['storage-mb', function () { return call({ action: 'GET_AVAILABLE_STORAGE_MB' }).then(function (n) { return n >= 0; }); }],
    ['wakelock-on', function () { return call({ action: 'ENABLE_WAKELOCK' }); }],
    ['wakelock-off', function () { return call({ action: 'DISABLE_WAKELOCK' }); }],
    ['save', function () { return call({ action: 'SAVE', namespace: 'projects', projectId: 'p1', key: 'progress', payload: { z: 1, a: 2, m: [3] } }); }],
    ['read-order', function () {
      return call({ action: 'READ', path: 'projects/p1/progress' }).then(function (r) { return [Object.keys(r), Object.keys(r.data)]; });
    }],
    ['list', function () { return call({ action: 'LIST', namespace: 'projects', projectId: 'p1', key: '' }); }],
    ['http', function () {
      return call({ action: 'DART_HTTP_REQUEST', url: mirror + 'pub-json-data/__mirelo-global-docs/global-app-config-doc', method: 'GET' })
        .then(function (r) { return r && (r.statusCode || r.status); });
    }],
    ['download-keys', function () { return keysOf(call({ action: 'DOWNLOAD_FILE', payload: { url: mirror + 'media/clip.webm', path: 'e2e/clip.webm' } })); }],
    ['stream-init', function () {
      return call({ action: 'INIT_STREAM', payload: { assetId: 'a', keyHex: '000102030405060708090a0b0c0d0e0f', ivHex: '0f0e0d0c0b0a09080706050403020100' } })
        .then(function (r) {
          return call({ action: 'DECRYPT_SEGMENT', payload: { streamId: r.streamId, encryptedData: btoa('hello'), segmentIndex: 2 } })
            .then(function (d) {
              return call({ action: 'DECRYPT_SEGMENT', payload: { streamId: r.streamId, encryptedData: d.data, segmentIndex: 2 } });
            }).then(function (d) { return atob(d.data); });
        });
    }],
    ['support-dir', function () { return keysOf(call({ action: 'GET_APP_SUPPORT_DIR' })); }],
    ['progress-push', function () {
      return call({ action: 'GET_APP_SUPPORT_DIR' }).then(function (dir) {
        return call({ action: 'DOWNLOAD_TO_PATH', payload: { url: mirror + 'media/clip.webm', destPath: dir.path + '/e2e/copy.webm', progressAction: 'E2E_PROGRESS', progressMeta: { tag: 't' } } });
      }).then(function (r) { return { success: r.success, pushes: pushes.length > 0, last: pushes.length ? Object.keys(pushes[pushes.length - 1]) : [] }; });
    }],
    ['video', function () {
      return call({ action: 'DOWNLOAD_FILE', payload: { url: mirror + 'media/clip.webm', path: 'e2e/video.webm' } })
        .then(function (r) { return video(r.localUrl); });
    }],
    ['iframe', function () {
      document.getElementById('frame').src = mirror + 'frame.html';
      return Promise.resolve(true);
    }],
  ];

  call({ action: 'READY' });
  steps.reduce(function (chain, step) {
    return chain.then(function () { return report(step[0], step[1]()); });
  }, Promise.resolve()).then(function () {
    console.log('E2E-DONE');
    // Give the iframe a moment, then leave for an outside page.
    setTimeout(function () { location.href = mirror + 'outside.html'; }, 1500);
  });
})();
