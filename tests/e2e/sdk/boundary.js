// The SDK page of the foreign-content test. It checks that it can still use
// the file routes itself (a /__custom/ file and video, a downloaded image and
// PDF, a record's file), embeds HTML files from /__custom/ and
// /downloaded-files/ (which must run sandboxed), then a data: frame and a
// frame of another local origin that try to read files and reach the bridge.
// Each result is reported as "E2E <name> <json>", then "E2E-BOUNDARY-DONE".
(function () {
  'use strict';
  var cfg = window.E2E;
  var base = location.origin;
  var call = function (m) { return window.AppBridge.call(m); };

  function report(name, value) { console.log('E2E ' + name + ' ' + JSON.stringify(value)); }
  function later(value, ms) { return new Promise(function (resolve) { setTimeout(function () { resolve(value); }, ms); }); }
  function settled(promise) {
    return promise.then(function (v) { return v; }, function (e) { return { error: String(e && e.message || e) }; });
  }
  // The next message that `frame` posts to this page.
  function messageFrom(frame, ms) {
    return Promise.race([later({ timedOut: true }, ms), new Promise(function (resolve) {
      window.addEventListener('message', function listener(event) {
        if (event.source !== frame.contentWindow) return;
        window.removeEventListener('message', listener);
        resolve(event.data);
      });
    })]);
  }
  function frameOf(src) {
    var frame = document.createElement('iframe');
    frame.width = 200; frame.height = 80;
    var posted = messageFrom(frame, 30000);
    frame.src = src;
    document.body.appendChild(frame);
    return posted;
  }

  function ownCustomFetch() {
    return fetch('/__custom' + cfg.secretFile).then(function (r) {
      return r.text().then(function (t) { return { status: r.status, text: t.trim() }; });
    });
  }
  function ownVideo() {
    return Promise.race([later({ timedOut: true }, 20000), new Promise(function (resolve) {
      var video = document.createElement('video');
      video.muted = true;
      video.onloadedmetadata = function () { resolve({ duration: Math.round(video.duration) }); };
      video.onerror = function () { resolve({ error: video.error && video.error.code }); };
      video.src = '/__custom' + cfg.clip;
      document.body.appendChild(video);
    })]);
  }
  function ownImage(download) {
    return Promise.race([later({ timedOut: true }, 10000), new Promise(function (resolve) {
      var image = new Image();
      image.onload = function () { resolve({ width: image.naturalWidth }); };
      image.onerror = function () { resolve({ error: 'image did not load' }); };
      image.src = download.localUrl;
      document.body.appendChild(image);
    })]);
  }
  // WebKit shows a PDF in a frame with its own viewer, whose frame reports no
  // load event to the page: the page checks that the file is served to it
  // whole and as a PDF, and leaves the frame on screen.
  function ownPdf(download) {
    var frame = document.createElement('iframe');
    frame.width = 400; frame.height = 300;
    frame.src = download.localUrl;
    document.body.appendChild(frame);
    return fetch(download.localUrl).then(function (r) {
      return r.arrayBuffer().then(function (body) {
        return { status: r.status, type: r.headers.get('content-type'), bytes: body.byteLength };
      });
    });
  }
  function ownRecordFile() {
    return call({ action: 'SAVE', namespace: 'projects', projectId: 'p1', key: 'notes', payload: { note: 1 } })
      .then(function () { return fetch('/projects/p1/notes.enc'); })
      .then(function (r) { return { status: r.status }; });
  }

  function foreignArgs(name, downloads) {
    var secretPage = base + '/__custom' + cfg.secretPage + '?secret=' + encodeURIComponent(cfg.secretFile);
    return {
      name: name,
      base: base,
      fetches: [
        base + '/__custom' + cfg.secretFile,
        base + '/downloaded-files/boundary/pic.png',
        base + '/static-sdk-assets/' + cfg.sdkDirectory + '/boundary.html',
        base + '/projects/p1/notes.enc',
        base + '/__global/',
      ],
      image: downloads.image.localUrl,
      video: base + '/__custom' + cfg.clip,
      page: secretPage,
    };
  }
  function dataFrame(args) {
    return fetch('foreign-probe.js').then(function (r) { return r.text(); }).then(function (probe) {
      var html = '<!doctype html><body><script>window.PROBE_ARGS = ' + JSON.stringify(args) + ';<\/script>' +
                 '<script>' + probe + '<\/script></body>';
      return frameOf('data:text/html;charset=utf-8,' + encodeURIComponent(html));
    });
  }

  async function run() {
    report('own-custom-fetch', await settled(ownCustomFetch()));
    report('own-video', await settled(ownVideo()));
    var downloads = {
      image: await call({ action: 'DOWNLOAD_FILE', payload: { url: cfg.mirror + 'media/pic.png', path: 'boundary/pic.png' } }),
      pdf: await call({ action: 'DOWNLOAD_FILE', payload: { url: cfg.mirror + 'media/doc.pdf', path: 'boundary/doc.pdf' } }),
      page: await call({ action: 'DOWNLOAD_FILE', payload: { url: cfg.mirror + 'media/page.html', path: 'boundary/page.html' } }),
    };
    report('own-image', await settled(ownImage(downloads.image)));
    report('own-pdf', await settled(ownPdf(downloads.pdf)));
    report('own-record-file', await settled(ownRecordFile()));

    // HTML files of the file routes run, but in an opaque origin.
    var query = '?secret=' + encodeURIComponent(cfg.secretFile);
    report('sandboxed-custom', await frameOf('/__custom' + cfg.secretPage + query));
    report('sandboxed-download', await frameOf(downloads.page.localUrl + query));

    // Frames of other origins.
    report('foreign-data', await dataFrame(foreignArgs('data-frame', downloads)));
    var other = foreignArgs('other-origin', downloads);
    report('foreign-other', await frameOf(cfg.otherOrigin + 'foreign.html#' + encodeURIComponent(JSON.stringify(other))));

    // The console: a huge message is cut, line breaks cannot forge log lines.
    console.log('E2E-BIG ' + new Array(1024 * 1024 + 1).join('x'));
    console.log('E2E-FORGE first line\nAppShell [ERR] E2E-FORGED second line');

    // A download the page starts itself is refused: nothing reaches the disk.
    var link = document.createElement('a');
    link.href = '/__custom' + cfg.secretFile;
    link.download = 'leaked-secret.txt';
    document.body.appendChild(link);
    link.click();
    await later(null, 1500);
    console.log('E2E-BOUNDARY-DONE');
  }

  call({ action: 'READY' });
  run().catch(function (e) { console.log('E2E-BOUNDARY-FAILED ' + String(e && e.stack || e)); });
})();
