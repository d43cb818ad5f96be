// The demo course page: everything here goes through window.AppBridge.call.
(function () {
  'use strict';
  var bridge = window.AppBridge;
  var mirror = (window.DEMO && window.DEMO.mirror) || '';
  var PROJECT = 'demo-course';
  var lessons = ['What plants need', 'Light and chlorophyll', 'The Calvin cycle', 'Where the oxygen comes from', 'Quiz'];
  var call = function (message) { return bridge.call(message); };
  var $ = function (id) { return document.getElementById(id); };

  function toast(text) {
    var t = $('toast');
    t.textContent = text; t.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { t.hidden = true; }, 2200);
  }

  // ---- progress: SAVE / READ / LIST ----
  var done = {};
  function renderLessons() {
    var list = $('lessons');
    list.textContent = '';
    lessons.forEach(function (title, i) {
      var li = document.createElement('li');
      var box = document.createElement('input');
      box.type = 'checkbox'; box.checked = !!done[i]; box.id = 'lesson-' + i;
      box.addEventListener('change', function () { done[i] = box.checked; saveProgress(); });
      var label = document.createElement('label');
      label.htmlFor = box.id; label.textContent = (i + 1) + '. ' + title;
      li.appendChild(box); li.appendChild(label); list.appendChild(li);
    });
    var count = Object.keys(done).filter(function (k) { return done[k]; }).length;
    $('progress-bar').style.width = (100 * count / lessons.length) + '%';
  }
  function saveProgress() {
    renderLessons();
    return call({ action: 'SAVE', namespace: 'projects', projectId: PROJECT, key: 'progress',
                  payload: { done: done, savedAt: new Date().toISOString() } })
      .then(function () { return call({ action: 'LIST', namespace: 'projects', projectId: PROJECT, key: '' }); })
      .then(function (names) { $('records').textContent = 'Records: ' + (names || []).join(', '); });
  }
  function restoreProgress() {
    return call({ action: 'READ', namespace: 'projects', projectId: PROJECT, key: 'progress' }).then(function (record) {
      done = (record && record.data && record.data.done) || {};
      renderLessons();
      if (record) toast('Progress restored from ' + new Date(record.updatedAt).toLocaleString());
      return call({ action: 'LIST', namespace: 'projects', projectId: PROJECT, key: '' });
    }).then(function (names) { $('records').textContent = 'Records: ' + ((names || []).join(', ') || 'none yet'); });
  }

  // ---- materials: DOWNLOAD_FILE ----
  function download(url, path) {
    return call({ action: 'DOWNLOAD_FILE', payload: { url: url, path: path } }).then(function (reply) {
      if (!reply || !reply.success) throw new Error((reply && reply.error) || 'download failed');
      return reply.localUrl;
    });
  }
  function loadMaterials() {
    download(mirror + 'media/lesson.webm', 'demo/lesson.webm').then(function (localUrl) {
      $('video').src = localUrl; $('video-url').textContent = localUrl;
    }).catch(function (e) { $('video-url').textContent = 'Could not download the video: ' + e.message; });
    download(mirror + 'media/worksheet.pdf', 'demo/worksheet.pdf').then(function (localUrl) {
      $('pdf-url').textContent = localUrl; $('pdf-open').href = localUrl;
    }).catch(function (e) { $('pdf-url').textContent = 'Could not download the worksheet: ' + e.message; });
  }

  // ---- encrypted lesson: DOWNLOAD_FILE of the encrypted file, then GET_STREAM_URL ----
  function loadEncryptedLesson() {
    var lesson = window.DEMO.encryptedLesson;
    var streamId;
    return call({ action: 'INIT_STREAM', payload: { assetId: 'demo-encrypted-lesson', keyHex: lesson.keyHex, ivHex: lesson.ivHex } })
      .then(function (reply) {
        streamId = reply.streamId;
        return download(mirror + lesson.path, 'demo/lesson-encrypted.webm');
      }).then(function (localUrl) {
        return call({ action: 'GET_STREAM_URL', payload: { streamId: streamId, url: localUrl } });
      }).then(function (reply) {
        if (!reply.success) throw new Error(reply.error);
        $('encrypted-video').src = reply.url; $('encrypted-video-url').textContent = reply.url;
      }).catch(function (e) { $('encrypted-video-url').textContent = 'Could not play the encrypted lesson: ' + e.message; });
  }

  // ---- streamed download with progress pushes: DOWNLOAD_TO_PATH ----
  window.SdkReceiveMessage = function (message) {
    if (!message || message.action !== 'DEMO_PROGRESS') return;
    var pct = message.total > 0 ? Math.round(100 * message.received / message.total) : 0;
    $('stream-bar').style.width = pct + '%';
    $('stream-status').textContent = (message.received / 1048576).toFixed(1) + ' MiB of ' +
      (message.total > 0 ? (message.total / 1048576).toFixed(1) + ' MiB' : 'an unknown size') + ' (' + message.label + ')';
  };
  function streamDownload() {
    $('stream-bar').style.width = '0';
    return call({ action: 'GET_APP_SUPPORT_DIR' }).then(function (dir) {
      return call({ action: 'DOWNLOAD_TO_PATH', payload: {
        url: mirror + 'media/course-pack.bin', destPath: dir.path + '/demo/course-pack.bin',
        progressAction: 'DEMO_PROGRESS', progressMeta: { label: 'course pack' } } });
    }).then(function (reply) {
      $('stream-status').textContent = reply && reply.success
        ? 'Saved ' + (reply.size / 1048576).toFixed(1) + ' MiB to ' + reply.filePath
        : 'Failed: ' + (reply && reply.error);
    });
  }

  // ---- encrypted segment: INIT_STREAM / FETCH_DECRYPTED_SEGMENT ----
  function decryptSegment() {
    var sample = window.DEMO.segment;
    var streamId;
    return call({ action: 'INIT_STREAM', payload: { assetId: 'demo-lesson', keyHex: sample.keyHex, ivHex: sample.ivHex } })
      .then(function (reply) {
        streamId = reply.streamId;
        return call({ action: 'FETCH_DECRYPTED_SEGMENT', payload: { streamId: streamId, url: mirror + sample.path } });
      }).then(function (reply) {
        if (!reply.success) throw new Error(reply.error);
        var text = new TextDecoder().decode(Uint8Array.from(atob(reply.data), function (c) { return c.charCodeAt(0); }));
        var ok = text === sample.plainText;
        $('crypto-status').textContent = ok ? '✓ Decrypted segment matches the original' : '✗ Decrypted segment differs';
        $('crypto-status').className = 'status ' + (ok ? 'ok' : 'bad');
        $('crypto-text').textContent = text;
        return call({ action: 'DISPOSE_STREAM', payload: { streamId: streamId } });
      }).catch(function (e) {
        $('crypto-status').textContent = 'Failed: ' + e.message; $('crypto-status').className = 'status bad';
      });
  }

  // ---- device and app information ----
  function showDevice() {
    var facts = [['Device type', 'GET_DEVICE_TYPE'], ['App version', 'GET_APP_VERSION'], ['Build', 'GET_BUILD_NUMBER'],
      ['Local server', 'GET_LOCAL_SERVER_URL'], ['Uptime', 'GET_SYSTEM_UPTIME'], ['Free space', 'GET_AVAILABLE_STORAGE_MB'],
      ['Displays', 'GET_DISPLAY_COUNT'], ['Device', 'GET_DEVICE_INFO']];
    return Promise.all(facts.map(function (f) { return call({ action: f[1] }).catch(function (e) { return 'n/a'; }); }))
      .then(function (values) {
        var dl = $('device');
        facts.forEach(function (f, i) {
          var v = values[i];
          if (f[1] === 'GET_SYSTEM_UPTIME') v = Math.round(v / 60000) + ' min';
          if (f[1] === 'GET_AVAILABLE_STORAGE_MB') v = (v / 1024).toFixed(1) + ' GiB';
          if (f[1] === 'GET_DEVICE_INFO') v = v && (v.modelName || v.model || '') + ' · ' + (v.osRelease || '') + ' · ' + (v.activeCPUs || '?') + ' CPUs';
          var dt = document.createElement('dt'); dt.textContent = f[0];
          var dd = document.createElement('dd'); dd.textContent = typeof v === 'string' ? v : JSON.stringify(v);
          dl.appendChild(dt); dl.appendChild(dd);
        });
      });
  }

  window.__appNavBackPressed = function () { toast('Back pressed: the course stays open'); };
  $('quit').addEventListener('click', function () { call({ action: 'EXIT_APP', payload: { delayMs: 0, code: 0, reason: 'Quit button' } }); });
  $('stream-again').addEventListener('click', streamDownload);

  renderLessons();
  call({ action: 'READY' });
  restoreProgress().catch(function (e) { console.error('restore failed', e); });
  loadMaterials();
  loadEncryptedLesson();
  streamDownload();
  decryptSegment();
  showDevice();
})();
