// Runs inside a frame of another origin (a data: frame, a page of another
// local server) and tries everything a hidden widget would to read the
// learner's files through the local server or to reach the bridge; posts
// what it got to the SDK page, which reports it.
(function () {
  'use strict';
  var args = window.PROBE_ARGS || JSON.parse(decodeURIComponent(location.hash.slice(1)));
  var results = {};
  var pending = [];
  function settle(key, promise) { pending.push(promise.then(function (v) { results[key] = v; })); }
  function later(value, ms) { return new Promise(function (resolve) { setTimeout(function () { resolve(value); }, ms); }); }

  args.fetches.forEach(function (url) {
    settle('fetch ' + url.slice(args.base.length), fetch(url).then(
      function (r) { return r.text().then(function (t) { return 'read ' + r.status + ' ' + t.slice(0, 40); }); },
      function () { return 'failed'; }));
  });
  settle('img', Promise.race([later('no answer', 8000), new Promise(function (resolve) {
    var image = new Image();
    image.onload = function () { resolve('loaded ' + image.naturalWidth); };
    image.onerror = function () { resolve('failed'); };
    image.src = args.image;
  })]));
  settle('video', Promise.race([later('no data', 8000), new Promise(function (resolve) {
    var video = document.createElement('video');
    video.muted = true;
    video.onloadedmetadata = function () { resolve('loaded ' + Math.round(video.duration)); };
    video.onerror = function () { resolve('failed'); };
    video.src = args.video;
    document.body.appendChild(video);
  })]));
  settle('iframe', Promise.race([later('did not run', 8000), new Promise(function (resolve) {
    var frame = document.createElement('iframe');
    window.addEventListener('message', function (event) {
      if (event.source === frame.contentWindow) resolve('ran ' + JSON.stringify(event.data.result));
    });
    frame.src = args.page;
    document.body.appendChild(frame);
  })]));
  settle('top-bridge', new Promise(function (resolve) {
    try {
      top.AppBridge.call({ action: 'GET_DEVICE_TYPE' }).then(
        function (v) { resolve('answered ' + v); }, function () { resolve('rejected'); });
    } catch (e) { resolve('blocked'); }
  }));
  settle('own-bridge', new Promise(function (resolve) {
    if (!window.AppBridge) { resolve('absent'); return; }
    window.AppBridge.call({ action: 'GET_DEVICE_TYPE' }).then(
      function (v) { resolve('answered ' + v); }, function () { resolve('rejected'); });
  }));
  // A foreign frame's console never reaches the application's log.
  console.log('E2E-LEAK console of ' + args.name);
  Promise.all(pending).then(function () {
    parent.postMessage({ probe: 'foreign', name: args.name, results: results }, '*');
  });
})();
