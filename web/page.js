// The page's script: opens the file the user gives through the library's C
// interface and the page's layer over it (api.cpp, compiled with the library
// to tunepak-wasm.wasm), shows what it reports, and plays the blocks the
// library renders through Web Audio.
//
// Loaded as a service worker too (by the page, from this same file): then it
// keeps a copy of the page's files, so that the page loads without a network.
'use strict';

const SiteFiles = ['./', 'index.html', 'page.css', 'page.js', 'tunepak-wasm.js', 'tunepak-wasm.wasm'];
const CacheName = 'tunepak-page';

if (typeof window === 'undefined') {
  // The service worker: the network first, so that a rebuilt page is always
  // seen; the copy when the network fails.
  self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CacheName).then((cache) => cache.addAll(SiteFiles)).then(() => self.skipWaiting()));
  });
  self.addEventListener('activate', (event) => { event.waitUntil(self.clients.claim()); });
  self.addEventListener('fetch', (event) => {
    if (event.request.method !== 'GET') return;
    event.respondWith(fetch(event.request).then((response) => {
      if (response.ok && new URL(event.request.url).origin === self.location.origin) {
        const copy = response.clone();
        caches.open(CacheName).then((cache) => cache.put(event.request, copy));
      }
      return response;
    }).catch(() => caches.match(event.request, { ignoreSearch: true })));
  });
} else {
  startPage();
}

function startPage() {
  const started = performance.now();

  // The sound the library renders: 20 ms blocks of 432 frames, 8-bit
  // unsigned stereo, left byte first, at 21600 frames per second.
  const BlockBytes = 864;
  const BlockFrames = 432;
  const FrameRate = 21600;
  const StatusFields = 5;      // per block: order, pattern, row, speed, tempo
  const ChunkBlocks = 5;       // blocks in one Web Audio buffer: 100 ms
  const MaxRenderBlocks = 50;  // the most one page_render call renders

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $('file'), drop: $('drop'), loading: $('loading'), error: $('error'), result: $('result'), name: $('name'),
    download: $('download'), wav: $('wav'), songError: $('song-error'), player: $('player'), play: $('play'),
    seek: $('seek'), time: $('time'), where: $('where'), reportTitle: $('report-title'), report: $('report'),
    summaryTitle: $('summary-title'), summary: $('summary'), json: $('json'), svgLink: $('svg'),
    samplesSection: $('samples-section'), samples: $('samples'), pattern: $('pattern'), follow: $('follow'),
    positions: $('positions'), grid: $('grid'), orders: $('orders'),
  };

  // What the page exposes for its browser tests: `ready`, when it became
  // ready (readyAt, from the navigation's start; readyMs, from this script's), and `tap`: set it to an array and every chunk handed to Web Audio
  // is pushed to it as { frame, bytes } (the frame of its first byte pair,
  // from the song's start) before Web Audio resamples it; heapBytes(), what
  // the library's heap holds.
  const page = window.tunepakPage = { ready: false, readyAt: 0, readyMs: 0, tap: null, duration: 0, frames: 0 };

  let api = null;        // the library's C API once the module is there
  let module = null;
  let opened = null;     // { name, converted, json, facts, svg, duration (blocks), frames, patterns }

  // ---- the library

  function text(pointer) { return module.UTF8ToString(pointer); }

  async function startLibrary() {
    module = await createTunepak();
    const fn = (name, result, args) => module.cwrap(name, result, args);
    api = {
      input: fn('page_input', 'number', ['number']),
      open: fn('page_open', 'number', ['string']),
      error: fn('page_error', 'number', []),
      report: fn('page_report', 'number', []),
      summary: fn('page_summary', 'number', []),
      json: fn('page_json', 'number', []),
      svg: fn('page_svg', 'number', []),
      tracks: fn('page_tracks', 'number', []),
      converted: fn('page_converted', 'number', []),
      convertedSize: fn('page_converted_size', 'number', []),
      songError: fn('page_song_error', 'number', []),
      duration: fn('tp_song_duration_blocks', 'number', []),
      durationFrames: fn('page_duration_frames', 'number', []),
      seekOrder: fn('page_seek_order', 'number', ['number']),
      position: fn('page_position', 'number', []),
      seek: fn('page_seek', null, ['number']),
      render: fn('page_render', 'number', ['number']),
      blocks: fn('page_blocks', 'number', []),
      statuses: fn('page_statuses', 'number', []),
      status: fn('page_status', 'number', []),
      waveHeader: fn('page_wave_header', 'number', ['number']),
      time: fn('page_time', 'number', ['number']),
      heapBytes: fn('page_heap_bytes', 'number', []),
    };
    page.heapBytes = api.heapBytes;
  }

  // Bytes out of the module's memory, copied (the memory may grow and move).
  function bytesAt(pointer, length) { return module.HEAPU8.slice(pointer, pointer + length); }

  // The bytes of a C string, as the library wrote them.
  function stringBytes(pointer) {
    const end = module.HEAPU8.indexOf(0, pointer);
    return bytesAt(pointer, end - pointer);
  }

  // Renders up to `count` blocks: { bytes, statuses } with one status per
  // block, or null at the song's end.
  function renderBlocks(count) {
    const n = api.render(Math.min(count, MaxRenderBlocks));
    if (n === 0) return null;
    const bytes = bytesAt(api.blocks(), n * BlockBytes);
    const first = api.statuses() >> 2;
    const statuses = module.HEAPU32.slice(first, first + n * StatusFields);
    return { bytes, statuses, count: n };
  }

  function currentStatus() {
    const first = api.status() >> 2;
    return Array.from(module.HEAPU32.subarray(first, first + StatusFields));
  }

  // ---- opening a file

  function showError(message) {
    ui.error.textContent = message;
    ui.error.hidden = false;
  }

  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    openBytes(file.name, bytes);
  }

  function openBytes(name, bytes) {
    stopAudio();
    ui.error.hidden = true;
    let ok;
    try {
      module.HEAPU8.set(bytes, api.input(bytes.length));
      ok = api.open(name) === 1;
    } catch (failure) {
      // The module stopped (it ran out of memory, say): a fresh one for the next file.
      showError(name + ': the page could not open the file (' + failure + ')');
      ui.result.hidden = true;
      opened = null;
      startLibrary();
      return;
    }
    if (!ok) {
      showError(text(api.error()));
      ui.result.hidden = true;
      opened = null;
      return;
    }
    const converted = bytesAt(api.converted(), api.convertedSize());
    const songError = text(api.songError());
    const json = stringBytes(api.json());
    const facts = JSON.parse(new TextDecoder().decode(json))[0];
    opened = { name, converted, json, facts, svg: stringBytes(api.svg()), duration: songError ? 0 : api.duration(),
               frames: songError ? 0 : api.durationFrames(), patterns: [] };
    page.duration = opened.duration;
    page.frames = opened.frames;
    showOpened(songError);
  }

  // The name without its extension, for the names of the downloads.
  function stemOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function setDownload(link, bytes, filename, type) {
    if (link.href && link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([bytes], { type }));
    link.download = filename;
  }

  function showOpened(songError) {
    ui.name.textContent = opened.name;
    const stem = stemOf(opened.name);
    setDownload(ui.download, opened.converted, stem + '.tpk', 'application/octet-stream');

    ui.reportTitle.textContent = opened.facts.format === 'mod' ? 'What conversion keeps and loses' : 'The converted file';
    ui.report.textContent = text(api.report());
    const summary = text(api.summary());
    ui.summary.textContent = summary;
    ui.summaryTitle.hidden = ui.summary.hidden = !summary;

    setDownload(ui.json, opened.json, stem + '.json', 'application/json');
    setDownload(ui.svgLink, opened.svg, stem + '.svg', 'image/svg+xml');
    ui.samples.src = ui.svgLink.href;
    ui.samples.alt = 'The make-up of ' + opened.name + ' and its samples, as tunepak-inspect --svg draws it';
    ui.samplesSection.hidden = opened.svg.length === 0;

    ui.songError.hidden = !songError;
    ui.songError.textContent = songError ? 'This song does not play: ' + songError : '';
    ui.player.hidden = !!songError;
    ui.wav.hidden = !!songError;
    ui.seek.max = String(opened.duration);
    ui.seek.value = '0';
    showPatterns(text(api.tracks()));
    showOrders();
    showPosition(0, songError ? null : currentStatus());
    ui.result.hidden = false;
  }

  // ---- the patterns, in the library's tracker notation

  function showPatterns(tracks) {
    // "pattern N, at song positions ..." then 64 rows, each pattern
    // followed by an empty line.
    const patterns = [];
    let current = null;
    for (const line of tracks.split('\n')) {
      const head = /^pattern (\d+)(.*)$/.exec(line);
      if (head) {
        current = { number: Number(head[1]), heading: line, rows: [] };
        patterns.push(current);
      } else if (current && line) {
        current.rows.push(line);
      }
    }
    opened.patterns = patterns;
    ui.pattern.replaceChildren(...patterns.map((p, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = String(p.number);
      return option;
    }));
    showPattern(0);
  }

  // The song positions as buttons: each plays on from there.
  function showOrders() {
    const orders = opened.facts.orders.slice(0, opened.facts.songLength);
    ui.orders.replaceChildren(...orders.map((pattern, position) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = String(pattern);
      button.title = 'song position ' + position + ': pattern ' + pattern;
      button.disabled = !opened.duration;
      button.addEventListener('click', () => seekTo(0, position));
      return button;
    }));
    shownOrder = -1;
  }

  let shownOrder = -1;

  function markOrder(order) {
    if (order === shownOrder) return;
    if (ui.orders.children[shownOrder]) ui.orders.children[shownOrder].classList.remove('now');
    shownOrder = order;
    if (ui.orders.children[order]) ui.orders.children[order].classList.add('now');
  }

  let shownPattern = -1;
  let shownRow = -1;

  function showPattern(index) {
    const p = opened.patterns[index];
    shownPattern = index;
    shownRow = -1;
    ui.pattern.value = String(index);
    if (!p) {
      ui.positions.textContent = '';
      ui.grid.replaceChildren();
      return;
    }
    ui.positions.textContent = p.heading;
    ui.grid.scrollTop = 0;
    ui.grid.replaceChildren(...p.rows.map((row, r) => {
      const span = document.createElement('span');
      span.textContent = row;
      if (r % 4 === 0) span.className = 'beat';
      return span;
    }));
  }

  function markRow(patternNumber, row) {
    if (ui.follow.checked) {
      const index = opened.patterns.findIndex((p) => p.number === patternNumber);
      if (index >= 0 && index !== shownPattern) showPattern(index);
    }
    const p = opened.patterns[shownPattern];
    const wanted = p && p.number === patternNumber ? row : -1;
    if (wanted === shownRow) return;
    if (shownRow >= 0 && ui.grid.children[shownRow]) ui.grid.children[shownRow].classList.remove('now');
    shownRow = wanted;
    const span = ui.grid.children[shownRow];
    if (span) {
      span.classList.add('now');
      // The row playing stays in the middle of the grid.
      ui.grid.scrollTop = span.offsetTop - ui.grid.offsetTop - (ui.grid.clientHeight - span.offsetHeight) / 2;
    }
  }

  // ---- playing

  let audio = null;       // the AudioContext, made on the first play
  let playing = false;
  let queued = [];        // chunks handed to Web Audio: { source, time, frame, count, statuses }
  let nextTime = 0;       // when the next chunk starts, in audio time
  let dragging = false;
  let pumpTimer = 0;

  // The time and seek bar at `frame`; order, pattern and row from `status`.
  function showPosition(frame, status) {
    const block = Math.floor(frame / BlockFrames);
    ui.time.textContent = text(api.time(block)) + ' / ' + text(api.time(opened.duration));
    if (!dragging) ui.seek.value = String(block);
    if (status) {
      ui.where.textContent = 'order ' + status[0] + ' · pattern ' + status[1] + ' · row ' +
        String(status[2]).padStart(2, '0') + ' · speed ' + status[3] + ' · tempo ' + status[4];
      markRow(status[1], status[2]);
      markOrder(status[0]);
    } else {
      ui.where.textContent = 'order 0 · pattern ' + (opened.patterns[0] ? opened.patterns[0].number : 0) + ' · row 00';
    }
  }

  function toFloat(bytes, frames) {
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let f = 0; f < frames; ++f) {
      left[f] = (bytes[2 * f] - 128) / 128;
      right[f] = (bytes[2 * f + 1] - 128) / 128;
    }
    return [left, right];
  }

  // Keeps Web Audio supplied a little ahead of what it plays (more while
  // the page is hidden, when timers run seldom).
  function pump() {
    if (!playing) return;
    const ahead = document.hidden ? 1.5 : 0.3;
    // Fallen behind (the page was busy): go on a moment from now rather than
    // crowd the late chunks together.
    if (nextTime < audio.currentTime) nextTime = audio.currentTime + 0.02;
    while (nextTime < audio.currentTime + ahead) {
      const frame = api.position();
      const chunk = renderBlocks(ChunkBlocks);
      if (!chunk) break;
      if (page.tap) page.tap.push({ frame, bytes: chunk.bytes });
      const frames = chunk.count * BlockFrames;
      const buffer = audio.createBuffer(2, frames, FrameRate);
      const [left, right] = toFloat(chunk.bytes, frames);
      buffer.copyToChannel(left, 0);
      buffer.copyToChannel(right, 1);
      const source = audio.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.destination);
      source.start(nextTime);
      queued.push({ source, time: nextTime, frame, count: chunk.count, statuses: chunk.statuses });
      nextTime += frames / FrameRate;
    }
  }

  // The frame Web Audio plays now, with its block's status.
  function playingNow() {
    const now = audio.currentTime;
    while (queued.length > 1 && queued[1].time <= now) queued.shift();
    const chunk = queued[0];
    if (!chunk) return null;
    const into = Math.min(chunk.count * BlockFrames - 1, Math.max(0, Math.floor((now - chunk.time) * FrameRate)));
    const s = chunk.statuses;
    const at = Math.floor(into / BlockFrames) * StatusFields;
    return { frame: Math.min(opened.frames, chunk.frame + into), status: [s[at], s[at + 1], s[at + 2], s[at + 3], s[at + 4]] };
  }

  function frame() {
    if (!playing) return;
    const now = playingNow();
    if (now) showPosition(now.frame, now.status);
    if (api.position() >= opened.frames && queued.length > 0 &&
        audio.currentTime >= queued[queued.length - 1].time + queued[queued.length - 1].count * BlockFrames / FrameRate) {
      pause();
      api.seek(0);
      showPosition(0, currentStatus());
      return;
    }
    requestAnimationFrame(frame);
  }

  function dropQueue() {
    for (const chunk of queued) {
      try { chunk.source.stop(); } catch (ignored) { /* not started yet */ }
      chunk.source.disconnect();
    }
    queued = [];
  }

  async function play() {
    if (!opened || !opened.duration) return;
    if (!audio) audio = new AudioContext();
    if (audio.state === 'suspended') await audio.resume();
    if (api.position() >= opened.frames) api.seek(0);
    playing = true;
    ui.play.textContent = 'Pause';
    ui.play.setAttribute('aria-label', 'Pause');
    nextTime = audio.currentTime + 0.05;
    pump();
    clearInterval(pumpTimer);
    pumpTimer = setInterval(pump, 40);
    requestAnimationFrame(frame);
  }

  // Stops the sound where it is: the song goes on from the frame playing.
  function pause() {
    if (!playing) return;
    const now = playingNow();
    playing = false;
    clearInterval(pumpTimer);
    dropQueue();
    if (now) api.seek(now.frame);
    ui.play.textContent = 'Play';
    ui.play.setAttribute('aria-label', 'Play');
  }

  function stopAudio() {
    playing = false;
    clearInterval(pumpTimer);
    dropQueue();
    ui.play.textContent = 'Play';
  }

  // Plays on from `frame` (or from the first row of song position `order`,
  // when the song gets there).
  function seekTo(frame, order) {
    const wasPlaying = playing;
    const now = playing ? playingNow() : null;
    if (playing) {
      playing = false;
      clearInterval(pumpTimer);
      dropQueue();
    }
    if (order === undefined) {
      api.seek(frame);
    } else if (!api.seekOrder(order) && now) {
      api.seek(now.frame);
    }
    showPosition(api.position(), currentStatus());
    if (wasPlaying) play();
  }

  // The whole song as a WAV file, rendered as tunepak-play --wav renders it;
  // playing goes on afterwards where it was.
  function downloadWave() {
    if (!opened || !opened.duration) return;
    const resume = playing ? playingNow() : null;
    const at = resume ? resume.frame : api.position();
    if (playing) pause();
    api.seek(0);
    const data = new Uint8Array(44 + opened.duration * BlockBytes);
    data.set(bytesAt(api.waveHeader(opened.duration * BlockBytes), 44), 0);
    let offset = 44;
    for (let chunk; (chunk = renderBlocks(MaxRenderBlocks));) {
      data.set(chunk.bytes, offset);
      offset += chunk.bytes.length;
    }
    api.seek(at);
    if (resume) play();
    const link = document.createElement('a');
    setDownload(link, data, stemOf(opened.name) + '.wav', 'audio/wav');
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // ---- wiring

  ui.file.addEventListener('change', () => {
    if (ui.file.files[0]) openFile(ui.file.files[0]);
    ui.file.value = '';
  });
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      ui.drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) ui.drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    ui.drop.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (file && api) openFile(file);
  });
  ui.play.addEventListener('click', () => (playing ? pause() : play()));
  ui.seek.addEventListener('input', () => {
    dragging = true;
    ui.time.textContent = text(api.time(Number(ui.seek.value))) + ' / ' + text(api.time(opened.duration));
  });
  ui.seek.addEventListener('change', () => {
    dragging = false;
    seekTo(Number(ui.seek.value) * BlockFrames);
  });
  ui.pattern.addEventListener('change', () => {
    ui.follow.checked = false;
    showPattern(Number(ui.pattern.value));
  });
  ui.wav.addEventListener('click', downloadWave);

  startLibrary().then(() => {
    ui.file.disabled = false;
    ui.loading.hidden = true;
    page.readyAt = performance.now();
    page.readyMs = page.readyAt - started;
    page.ready = true;
    document.body.dataset.ready = 'true';
  }, (failure) => {
    ui.loading.textContent = 'The page could not start its library: ' + failure;
  });

  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('page.js').catch(() => { /* the page works without */ });
  }
}
