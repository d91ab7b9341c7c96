// The page's script: opens the files the user gives through the library's C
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
  const Channels = 4;          // per block: a level for each of the song's channels
  const AllChannels = 0xF;
  const FullLevel = 128 * 64;  // a channel's level: the peak it read (0..128) times its volume (0..64)
  const ChunkBlocks = 5;       // blocks in one Web Audio buffer: 100 ms
  const MaxRenderBlocks = 50;  // the most one page_render call renders
  const LoopedAudition = 100;  // blocks a looped sample sounds when clicked: 2 s
  const LongestAudition = 1000;  // blocks a sample heard alone sounds at most: 20 s

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $('file'), drop: $('drop'), loading: $('loading'), error: $('error'), result: $('result'),
    title: $('title'), name: $('name'), download: $('download'), wav: $('wav'), wavHeard: $('wav-heard'),
    songError: $('song-error'), player: $('player'), play: $('play'), previousFile: $('previous-file'),
    nextFile: $('next-file'), seek: $('seek'), time: $('time'), where: $('where'), channels: $('channels'),
    reportTitle: $('report-title'), report: $('report'), summaryTitle: $('summary-title'), summary: $('summary'),
    json: $('json'), svgLink: $('svg'), samplesSection: $('samples-section'), samples: $('samples'),
    pattern: $('pattern'), follow: $('follow'), positions: $('positions'), grid: $('grid'), orders: $('orders'),
    playlist: $('playlist'), playThrough: $('play-through'), clearList: $('clear-list'), sampleListSection: $('sample-list-section'),
    sampleList: $('sample-list'), keys: $('keys'), keysButton: $('keys-button'), keysClose: $('keys-close'),
  };

  // What the page exposes for its browser tests: `ready`, when it became
  // ready (readyAt, from the navigation's start; readyMs, from this
  // script's), and `tap`: set it to an array and every chunk handed to Web
  // Audio is pushed to it as { frame, bytes, levels } (the frame of its first
  // byte pair from the song's start, null for effects heard alone; each
  // block's four channel levels) before Web Audio resamples it;
  // heapBytes(), what the library's heap holds; memoryBytes(), the size of
  // the library's memory.
  const page = window.tunepakPage = { ready: false, readyAt: 0, readyMs: 0, tap: null, duration: 0, frames: 0 };

  let api = null;        // the library's C API once the module is there
  let module = null;
  let opened = null;     // { name, title, converted, json, facts, svg, duration (blocks), frames, patterns }

  // ---- the library

  function text(pointer) { return module.UTF8ToString(pointer); }

  async function startLibrary() {
    module = await createTunepak();
    const fn = (name, result, args) => module.cwrap(name, result, args);
    api = {
      input: fn('page_input', 'number', ['number']),
      inputLimit: fn('page_input_limit', 'number', []),
      open: fn('page_open', 'number', ['string', 'number']),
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
      orderReached: fn('page_order_reached', 'number', ['number']),
      seekOrder: fn('page_seek_order', 'number', ['number']),
      position: fn('page_position', 'number', []),
      seek: fn('page_seek', null, ['number']),
      render: fn('page_render', 'number', ['number']),
      blocks: fn('page_blocks', 'number', []),
      statuses: fn('page_statuses', 'number', []),
      levels: fn('page_levels', 'number', []),
      status: fn('page_status', 'number', []),
      setHeardChannels: fn('tp_song_set_heard_channels', null, ['number']),
      playSample: fn('page_play_sample', 'number', ['number']),
      stopEffect: fn('tp_effect_stop', null, ['number']),
      stopEffects: fn('tp_effect_stop_all', null, []),
      effectPlaying: fn('tp_effect_playing', 'number', ['number']),
      pauseMusic: fn('tp_music_pause', null, []),
      resumeMusic: fn('tp_music_resume', null, []),
      sample: fn('page_sample', 'number', ['number']),
      sampleData: fn('page_sample_data', 'number', ['number']),
      waveHeader: fn('page_wave_header', 'number', ['number']),
      time: fn('page_time', 'number', ['number']),
      heapBytes: fn('page_heap_bytes', 'number', []),
    };
    page.heapBytes = api.heapBytes;
    page.memoryBytes = () => module.HEAPU8.length;
  }

  // Bytes out of the module's memory, copied. The memory may grow and move
  // in any call: a view of it is taken only after the call.
  function bytesAt(pointer, length) { return module.HEAPU8.slice(pointer, pointer + length); }

  // The bytes of a C string, as the library wrote them.
  function stringBytes(pointer) {
    const end = module.HEAPU8.indexOf(0, pointer);
    return bytesAt(pointer, end - pointer);
  }

  // Renders up to `count` blocks: { bytes, statuses, levels, count } with
  // one status and four levels per block, or null at the song's end.
  function renderBlocks(count) {
    const n = api.render(Math.min(count, MaxRenderBlocks));
    if (n === 0) return null;
    const bytes = bytesAt(api.blocks(), n * BlockBytes);
    const first = api.statuses() >> 2;
    const statuses = module.HEAPU32.slice(first, first + n * StatusFields);
    const firstLevel = api.levels() >> 1;
    const levels = module.HEAPU16.slice(firstLevel, firstLevel + n * Channels);
    return { bytes, statuses, levels, count: n };
  }

  // The song's sample `number` as the voices play it.
  function sampleFacts(number) {
    const first = api.sample(number) >> 2;
    const [length, loopStart, loopEnd, looped, volume] = module.HEAPU32.slice(first, first + 6);
    return { length, loopStart, loopEnd, looped: looped === 1, volume };
  }

  function currentStatus() {
    const first = api.status() >> 2;
    return Array.from(module.HEAPU32.subarray(first, first + StatusFields));
  }

  function makeButton(className, label, title, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = className;
    button.textContent = label;
    if (title) button.title = title;
    button.addEventListener('click', action);
    return button;
  }

  // ---- the files: a playlist

  // Each file given, in order: { file, name, title, error }.
  const playlist = [];
  let current = -1;      // the entry whose song is open

  function showError(message) {
    ui.error.textContent = message;
    ui.error.hidden = false;
  }

  // Adds the files to the list and opens the first of them that opens.
  async function addFiles(files) {
    const first = playlist.length;
    for (const file of files) playlist.push({ file, name: file.name, title: '', error: '' });
    showPlaylist();
    for (let i = first; i < playlist.length; ++i) {
      if (await openEntry(i, playing)) return;
    }
  }

  // Opens the list's entry `index` (playing it when `startPlaying`); false,
  // its error shown beside it, when it does not open. The song that plays
  // goes on then.
  async function openEntry(index, startPlaying) {
    const entry = playlist[index];
    let bytes;
    try {
      // As the tools do, no further than any module goes: the rest only counted.
      bytes = new Uint8Array(await entry.file.slice(0, api.inputLimit()).arrayBuffer());
    } catch (failure) {
      return refuse(entry, entry.name + ': the file cannot be read (' + failure.message + ')');
    }
    const message = openBytes(entry.name, bytes, entry.file.size);
    if (message) return refuse(entry, message);
    entry.error = '';
    entry.title = opened.title;
    current = index;
    showPlaylist();
    if (startPlaying && opened.duration) play();
    return true;
  }

  function refuse(entry, message) {
    entry.error = message;
    showError(message);
    showPlaylist();
    return false;
  }

  // The next (step 1) or previous (-1) entry that opens, from the current one.
  async function stepFile(step, startPlaying) {
    for (let i = current + step; i >= 0 && i < playlist.length; i += step) {
      if (await openEntry(i, startPlaying)) return true;
    }
    return false;
  }

  // Empties the list but for the file open.
  function clearPlaylist() {
    const kept = playlist[current];
    playlist.length = 0;
    if (kept) playlist.push(kept);
    current = kept ? 0 : -1;
    showPlaylist();
  }

  function showPlaylist() {
    ui.playlist.replaceChildren(...playlist.map((entry, i) => {
      const item = document.createElement('li');
      item.className = (i === current ? 'current' : '') + (entry.error ? ' failed' : '');
      item.append(makeButton('entry', entry.title ? entry.title + ' — ' + entry.name : entry.name, '',
                             () => openEntry(i, playing)));
      if (entry.error) {
        const error = document.createElement('span');
        error.className = 'entry-error';
        error.textContent = entry.error;
        item.append(error);
      }
      return item;
    }));
    ui.previousFile.disabled = current <= 0;
    ui.nextFile.disabled = current < 0 || current >= playlist.length - 1;
  }

  // ---- opening a file

  // Opens a file of `size` bytes, its first `bytes` given, as the page's
  // song; the error line when it is neither a MOD nor a converted file
  // (what was open then stays).
  function openBytes(name, bytes, size) {
    let ok;
    try {
      const room = api.input(bytes.length);
      module.HEAPU8.set(bytes, room);  // the view taken after the room was made
      ok = api.open(name, size) === 1;
    } catch (failure) {
      // The module stopped (it ran out of memory, say): a fresh one for the next file.
      stopAudio();
      ui.result.hidden = true;
      opened = null;
      startLibrary();
      return name + ': the page could not open the file (' + failure + ')';
    }
    if (!ok) return text(api.error());
    stopAudio();
    ui.error.hidden = true;
    const converted = bytesAt(api.converted(), api.convertedSize());
    const songError = text(api.songError());
    const json = stringBytes(api.json());
    const facts = JSON.parse(new TextDecoder().decode(json))[0];
    opened = { name, title: (facts.title || '').trim(), converted, json, facts, svg: stringBytes(api.svg()),
               duration: songError ? 0 : api.duration(), frames: songError ? 0 : api.durationFrames(), patterns: [] };
    page.duration = opened.duration;
    page.frames = opened.frames;
    showOpened(songError);
    return '';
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
    ui.title.textContent = opened.title || opened.name;
    ui.name.textContent = opened.name;
    ui.name.hidden = !opened.title;
    document.title = (opened.title || opened.name) + ' · tunepak';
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
    opened.pictureSamples = samplesInPicture(opened.svg);

    ui.songError.hidden = !songError;
    ui.songError.textContent = songError ? 'This song does not play: ' + songError : '';
    ui.player.hidden = !!songError;
    ui.wav.hidden = !!songError;
    ui.seek.max = String(opened.duration);
    ui.seek.value = '0';
    resetChannels();
    ui.follow.checked = true;
    showPatterns(text(api.tracks()));
    showOrders();
    showSamples();
    showPosition(0, songError ? null : currentStatus(), null);
    ui.result.hidden = false;
  }

  // ---- the channels: level meters, mute and solo

  const muted = [false, false, false, false];
  let soloed = -1;       // the channel heard alone, or -1
  const meters = [];     // per channel: { bar, strip }

  function heardMask() {
    if (soloed >= 0) return 1 << soloed;
    return muted.reduce((mask, m, c) => (m ? mask : mask | (1 << c)), 0);
  }

  function showChannelStates() {
    const mask = heardMask();
    for (let c = 0; c < Channels; ++c) {
      const { strip, mute, solo } = meters[c];
      mute.setAttribute('aria-pressed', String(muted[c]));
      solo.setAttribute('aria-pressed', String(soloed === c));
      strip.classList.toggle('silent', (mask & (1 << c)) === 0);
      ui.grid.classList.toggle('silent-' + c, (mask & (1 << c)) === 0);
    }
  }

  // What the user hears changes at once: the blocks queued ahead are
  // dropped and rendered again from the frame playing.
  function changeHeard(change) {
    change();
    whileReplaying(() => api.setHeardChannels(heardMask()));
    showChannelStates();
  }

  function toggleMute(c) { changeHeard(() => { muted[c] = !muted[c]; }); }
  function toggleSolo(c) { changeHeard(() => { soloed = soloed === c ? -1 : c; }); }

  function makeChannels() {
    for (let c = 0; c < Channels; ++c) {
      const strip = document.createElement('div');
      strip.className = 'channel';
      const label = document.createElement('span');
      label.className = 'channel-name';
      label.textContent = String(c + 1);
      const meter = document.createElement('div');
      meter.className = 'meter';
      meter.setAttribute('role', 'meter');
      meter.setAttribute('aria-label', 'Level of channel ' + (c + 1));
      meter.setAttribute('aria-valuemin', '0');
      meter.setAttribute('aria-valuemax', String(FullLevel));
      const bar = document.createElement('div');
      bar.className = 'bar';
      meter.append(bar);
      const mute = makeButton('mute', 'M', 'Mute channel ' + (c + 1) + ' (' + (c + 1) + ')', () => toggleMute(c));
      mute.setAttribute('aria-label', 'Mute channel ' + (c + 1));
      const solo = makeButton('solo', 'S', 'Hear channel ' + (c + 1) + ' alone', () => toggleSolo(c));
      solo.setAttribute('aria-label', 'Solo channel ' + (c + 1));
      strip.append(label, meter, mute, solo);
      ui.channels.append(strip);
      meters.push({ strip, meter, bar, mute, solo });
    }
  }

  function resetChannels() {
    muted.fill(false);
    soloed = -1;
    api.setHeardChannels(AllChannels);
    showChannelStates();
  }

  function showLevels(levels) {
    for (let c = 0; c < Channels; ++c) {
      const level = levels ? levels[c] : 0;
      const { meter, bar } = meters[c];
      if (meter.dataset.level === String(level)) continue;
      meter.dataset.level = String(level);
      meter.setAttribute('aria-valuenow', String(level));
      bar.style.transform = 'scaleX(' + Math.min(1, level / FullLevel).toFixed(3) + ')';
    }
  }

  // ---- the patterns, in the library's tracker notation

  // Each pattern: { number, heading, rows: [[row number, cell 1..4]],
  // noteBefore: per channel, for each row the last row at or before it that
  // starts a note (-1: none) }.
  function showPatterns(tracks) {
    // "pattern N, at song positions ..." then 64 rows, each pattern
    // followed by an empty line; a row is "RR | cell | cell | cell | cell".
    const patterns = [];
    let current = null;
    for (const line of tracks.split('\n')) {
      const head = /^pattern (\d+)(.*)$/.exec(line);
      if (head) {
        current = { number: Number(head[1]), heading: line, rows: [] };
        patterns.push(current);
      } else if (current && line) {
        current.rows.push(line.split(' | '));
      }
    }
    for (const p of patterns) {
      p.noteBefore = [];
      for (let c = 0; c < Channels; ++c) {
        let last = -1;
        p.noteBefore.push(p.rows.map((cells, r) => {
          if (cells[c + 1] && !cells[c + 1].startsWith('---')) last = r;
          return last;
        }));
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

  // The song positions as buttons, each labelled by its number with its
  // pattern beside it: each plays on from there; one the song never reaches
  // is shown as such and cannot be chosen.
  function showOrders() {
    const orders = opened.facts.orders.slice(0, opened.facts.songLength);
    ui.orders.replaceChildren(...orders.map((pattern, position) => {
      const button = makeButton('', '', '', () => seekTo(0, position));
      const number = document.createElement('span');
      number.className = 'position';
      number.textContent = String(position);
      const of = document.createElement('span');
      of.className = 'of-pattern';
      of.textContent = 'p' + pattern;
      button.append(number, of);
      const reached = !!opened.duration && api.orderReached(position) === 1;
      button.disabled = !reached;
      button.dataset.position = String(position);
      if (opened.duration && !reached) button.classList.add('unreached');
      button.title = 'song position ' + position + ': pattern ' + pattern +
        (opened.duration && !reached ? ' (the song never reaches it)' : '');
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
  let shownNotes = [];   // the cells marked as sounding

  function showPattern(index) {
    const p = opened.patterns[index];
    shownPattern = index;
    shownRow = -1;
    shownNotes = [];
    ui.pattern.value = String(index);
    if (!p) {
      ui.positions.textContent = '';
      ui.grid.replaceChildren();
      return;
    }
    ui.positions.textContent = p.heading;
    ui.grid.scrollTop = 0;
    ui.grid.replaceChildren(...p.rows.map((cells, r) => {
      const row = document.createElement('div');
      row.className = r % 4 === 0 ? 'row beat' : 'row';
      cells.forEach((cell, i) => {
        const span = document.createElement('span');
        span.className = i === 0 ? 'number' : 'cell c' + (i - 1);
        span.textContent = cell;
        row.append(span);
      });
      return row;
    }));
  }

  // Marks the row playing and, in each channel that sounds, the cell of the
  // note it sounds.
  function markRow(patternNumber, row, levels) {
    if (ui.follow.checked) {
      const index = opened.patterns.findIndex((p) => p.number === patternNumber);
      if (index >= 0 && index !== shownPattern) showPattern(index);
    }
    const p = opened.patterns[shownPattern];
    const wanted = p && p.number === patternNumber ? row : -1;
    if (wanted !== shownRow) {
      if (shownRow >= 0 && ui.grid.children[shownRow]) ui.grid.children[shownRow].classList.remove('now');
      shownRow = wanted;
      const line = ui.grid.children[shownRow];
      if (line) {
        line.classList.add('now');
        // The row playing stays in the middle of the grid.
        ui.grid.scrollTop = line.offsetTop - ui.grid.offsetTop - (ui.grid.clientHeight - line.offsetHeight) / 2;
      }
    }
    const notes = [];
    if (p && wanted >= 0) {
      for (let c = 0; c < Channels; ++c) {
        const at = p.noteBefore[c][wanted];
        if (at >= 0 && levels && levels[c] > 0) notes.push(ui.grid.children[at].children[c + 1]);
      }
    }
    if (notes.length === shownNotes.length && notes.every((cell, i) => cell === shownNotes[i])) return;
    for (const cell of shownNotes) cell.classList.remove('sounding');
    for (const cell of notes) cell.classList.add('sounding');
    shownNotes = notes;
  }

  // ---- the samples

  function showSamples() {
    const samples = opened.facts.samples || [];
    const items = [];
    samples.forEach((s, i) => {
      const number = i + 1;
      const played = sampleFacts(number);
      if (!played.length) return;
      const looped = played.looped;
      const item = document.createElement('li');
      item.className = 'sample';
      item.dataset.sample = String(number);
      const head = document.createElement('div');
      head.className = 'sample-head';
      const label = document.createElement('span');
      label.className = 'sample-name';
      label.textContent = String(number).padStart(2, '0') + ' ' + (s.name ? s.name.trim() : '');
      const facts = document.createElement('span');
      facts.className = 'sample-facts';
      facts.textContent = played.length + ' bytes · ' +
        (looped ? 'loop ' + played.loopStart + '–' + played.loopEnd : 'no loop') + ' · volume ' + played.volume;
      head.append(label, facts);
      const wave = document.createElement('canvas');
      wave.className = 'wave';
      wave.setAttribute('aria-hidden', 'true');
      const over = makeButton('hear', 'Hear', 'Hear sample ' + number + ' over the song (alone when the song is paused)',
                              () => audition(number, false));
      const alone = makeButton('alone', 'Alone', 'Pause the song and hear sample ' + number + ' alone',
                               () => audition(number, true));
      wave.addEventListener('click', () => audition(number, false));
      item.append(head, wave, over, alone);
      items.push({ item, wave, number, looped });
    });
    ui.sampleList.replaceChildren(...items.map((s) => s.item));
    ui.sampleListSection.hidden = items.length === 0;
    shownSamples = items;
    drawWaves();
  }

  let shownSamples = [];

  // Where the picture draws each sample, in the picture's own units: its
  // width, and for each of its groups of class "sample" { number, top,
  // bottom } (the label above the frame, the frame, the loop's marks below).
  function samplesInPicture(svg) {
    const picture = new DOMParser().parseFromString(new TextDecoder().decode(svg), 'image/svg+xml');
    const samples = Array.from(picture.querySelectorAll('g.sample'), (group) => {
      const frame = group.querySelector('rect');
      const top = frame ? Number(frame.getAttribute('y')) : 0;
      return { number: Number(group.getAttribute('data-sample')), top: top - 24,
               bottom: frame ? top + Number(frame.getAttribute('height')) + 30 : 0 };
    });
    return { width: Number(picture.documentElement.getAttribute('width')), samples };
  }

  // A click on a sample in the picture hears it as the list's Hear does.
  function pictureClicked(event) {
    if (!opened || !opened.pictureSamples.width) return;
    const y = event.offsetY * opened.pictureSamples.width / ui.samples.clientWidth;
    const hit = opened.pictureSamples.samples.find((s) => s.top <= y && y < s.bottom);
    if (hit && shownSamples.some((s) => s.number === hit.number)) audition(hit.number, false);
  }

  // Each sample's waveform, drawn for the width its box has now.
  function drawWaves() {
    for (const { wave, number } of shownSamples) {
      const width = Math.max(1, Math.round(wave.clientWidth * devicePixelRatio));
      const height = Math.max(1, Math.round(wave.clientHeight * devicePixelRatio));
      if (wave.width === width && wave.height === height && wave.dataset.drawn === opened.name) continue;
      wave.width = width;
      wave.height = height;
      wave.dataset.drawn = opened.name;
      const length = sampleFacts(number).length;
      const pointer = api.sampleData(number);
      if (!pointer || !length) continue;
      const data = new Int8Array(module.HEAP8.buffer, pointer, length);
      const context = wave.getContext('2d');
      context.fillStyle = getComputedStyle(wave).color;
      const middle = height / 2;
      for (let x = 0; x < width; ++x) {
        const from = Math.floor(x * length / width);
        const to = Math.max(from + 1, Math.floor((x + 1) * length / width));
        let low = 0;
        let high = 0;
        for (let i = from; i < to; ++i) {
          if (data[i] < low) low = data[i];
          if (data[i] > high) high = data[i];
        }
        const top = middle - high * middle / 128;
        context.fillRect(x, top, 1, Math.max(1, (high - low) * middle / 128));
      }
    }
  }

  let auditions = [];    // effects the page started: { id, looped, blocks }
  let aloneSource = null;

  // Plays sample `number` over the song when it plays; alone (the song
  // paused where it is) when it does not, or when `alone` asks for it.
  async function audition(number, alone) {
    if (!opened || !opened.duration) return;
    const sample = shownSamples.find((s) => s.number === number);
    if (alone && playing) pause();
    if (playing) {
      let id = 0;
      whileReplaying(() => { id = api.playSample(number); });
      if (id && sample.looped) setTimeout(() => api.stopEffect(id), LoopedAudition * 20);
      return;
    }
    await startAudio();
    stopAlone();
    // The music paused, the effect renders alone, up to its end.
    api.pauseMusic();
    const id = api.playSample(number);
    const parts = [];
    let blocks = 0;
    while (id && blocks < LongestAudition) {
      if (sample.looped && blocks >= LoopedAudition) api.stopEffect(id);
      const chunk = renderBlocks(ChunkBlocks);
      parts.push(chunk);
      blocks += chunk.count;
      if (!api.effectPlaying(id)) break;
    }
    api.resumeMusic();
    if (!parts.length) return;
    const frames = blocks * BlockFrames;
    const bytes = new Uint8Array(blocks * BlockBytes);
    let offset = 0;
    for (const part of parts) {
      bytes.set(part.bytes, offset);
      offset += part.bytes.length;
      if (page.tap) page.tap.push({ frame: null, bytes: part.bytes, levels: part.levels });
    }
    aloneSource = sourceOf(bytes, frames);
    aloneSource.start(audio.currentTime + 0.02);
  }

  function stopAlone() {
    if (!aloneSource) return;
    try { aloneSource.stop(); } catch (ignored) { /* ended */ }
    aloneSource.disconnect();
    aloneSource = null;
  }

  // ---- playing

  let audio = null;       // the AudioContext, made on the first play
  let playing = false;
  let queued = [];        // chunks handed to Web Audio: { source, time, frame, count, statuses, levels }
  let nextTime = 0;       // when the next chunk starts, in audio time
  let dragging = false;
  let pumpTimer = 0;

  // The time and seek bar at `frame`; song position, pattern and row from
  // `status`; the meters from `levels`.
  function showPosition(frame, status, levels) {
    const block = Math.floor(frame / BlockFrames);
    ui.time.textContent = text(api.time(block)) + ' / ' + text(api.time(opened.duration));
    if (!dragging) ui.seek.value = String(block);
    showLevels(levels);
    if (status) {
      ui.where.textContent = 'song position ' + status[0] + ' · pattern ' + status[1] + ' · row ' +
        String(status[2]).padStart(2, '0') + ' · speed ' + status[3] + ' · tempo ' + status[4];
      markRow(status[1], status[2], levels);
      markOrder(status[0]);
    } else {
      ui.where.textContent = 'song position 0 · pattern ' +
        (opened.patterns[0] ? opened.patterns[0].number : 0) + ' · row 00';
    }
  }

  async function startAudio() {
    if (!audio) audio = new AudioContext();
    if (audio.state === 'suspended') await audio.resume();
  }

  function sourceOf(bytes, frames) {
    const buffer = audio.createBuffer(2, frames, FrameRate);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let f = 0; f < frames; ++f) {
      left[f] = (bytes[2 * f] - 128) / 128;
      right[f] = (bytes[2 * f + 1] - 128) / 128;
    }
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    return source;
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
      if (page.tap) page.tap.push({ frame, bytes: chunk.bytes, levels: chunk.levels });
      const frames = chunk.count * BlockFrames;
      const source = sourceOf(chunk.bytes, frames);
      source.start(nextTime);
      queued.push({ source, time: nextTime, frame, count: chunk.count, statuses: chunk.statuses, levels: chunk.levels });
      nextTime += frames / FrameRate;
    }
  }

  // The frame Web Audio plays now, with its block's status and levels.
  function playingNow() {
    const now = audio.currentTime;
    while (queued.length > 1 && queued[1].time <= now) queued.shift();
    const chunk = queued[0];
    if (!chunk) return null;
    const into = Math.min(chunk.count * BlockFrames - 1, Math.max(0, Math.floor((now - chunk.time) * FrameRate)));
    const block = Math.floor(into / BlockFrames);
    const s = chunk.statuses.subarray(block * StatusFields, (block + 1) * StatusFields);
    return { frame: Math.min(opened.frames, chunk.frame + into), status: Array.from(s),
             levels: Array.from(chunk.levels.subarray(block * Channels, (block + 1) * Channels)) };
  }

  function frame() {
    if (!playing) return;
    const now = playingNow();
    if (now) showPosition(now.frame, now.status, now.levels);
    if (api.position() >= opened.frames && queued.length > 0 &&
        audio.currentTime >= queued[queued.length - 1].time + queued[queued.length - 1].count * BlockFrames / FrameRate) {
      songEnded();
      return;
    }
    requestAnimationFrame(frame);
  }

  // At the song's end: back to its start, and on to the next file that
  // opens when the list is played through.
  async function songEnded() {
    pause();
    api.seek(0);
    showPosition(0, currentStatus(), null);
    if (ui.playThrough.checked) await stepFile(1, true);
  }

  function dropQueue() {
    for (const chunk of queued) {
      try { chunk.source.stop(); } catch (ignored) { /* not started yet */ }
      chunk.source.disconnect();
    }
    queued = [];
  }

  // Runs `change` with the blocks queued ahead dropped, so that what it
  // changes is heard at once: playing goes on from the frame playing.
  function whileReplaying(change) {
    if (!playing) return change();
    const now = playingNow();
    dropQueue();
    if (now) api.seek(now.frame);
    change();
    nextTime = audio.currentTime + 0.02;
    pump();
  }

  async function play() {
    if (!opened || !opened.duration) return;
    stopAlone();
    await startAudio();
    if (playing) return;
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
    if (now) {
      api.seek(now.frame);
      showPosition(now.frame, now.status, now.levels);
    }
    ui.play.textContent = 'Play';
    ui.play.setAttribute('aria-label', 'Play');
  }

  function stopAudio() {
    playing = false;
    clearInterval(pumpTimer);
    dropQueue();
    stopAlone();
    if (api) api.stopEffects();
    ui.play.textContent = 'Play';
    ui.play.setAttribute('aria-label', 'Play');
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
    showPosition(api.position(), currentStatus(), null);
    if (wasPlaying) play();
  }

  // The next (1) or previous (-1) song position the song reaches, from the
  // one playing.
  function stepPosition(step) {
    if (!opened || !opened.duration) return;
    const status = playing && playingNow() ? playingNow().status : currentStatus();
    const buttons = Array.from(ui.orders.children);
    for (let i = status[0] + step; i >= 0 && i < buttons.length; i += step) {
      if (!buttons[i].disabled) return seekTo(0, i);
    }
  }

  // The whole song as a WAV file, rendered as tunepak-play --wav renders it
  // (every channel, unless the user asked for the channels heard alone);
  // playing goes on afterwards where it was.
  function downloadWave() {
    if (!opened || !opened.duration) return;
    const resume = playing ? playingNow() : null;
    const at = resume ? resume.frame : api.position();
    if (playing) pause();
    stopAlone();
    api.stopEffects();
    const heardOnly = ui.wavHeard.checked && heardMask() !== AllChannels;
    api.setHeardChannels(heardOnly ? heardMask() : AllChannels);
    api.seek(0);
    const data = new Uint8Array(44 + opened.duration * BlockBytes);
    data.set(bytesAt(api.waveHeader(opened.duration * BlockBytes), 44), 0);
    let offset = 44;
    for (let chunk; (chunk = renderBlocks(MaxRenderBlocks));) {
      data.set(chunk.bytes, offset);
      offset += chunk.bytes.length;
    }
    api.setHeardChannels(heardMask());
    api.seek(at);
    if (resume) play();
    const link = document.createElement('a');
    setDownload(link, data, stemOf(opened.name) + (heardOnly ? '-heard' : '') + '.wav', 'audio/wav');
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // ---- keys

  function showKeys(show) {
    ui.keys.hidden = !show;
    if (show) ui.keysClose.focus();
  }

  // Whether a key typed now goes into a field rather than to the player.
  function typing(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable || target.closest('textarea, select, [contenteditable]')) return true;
    return target instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'file'].includes(target.type);
  }

  let spaceTaken = false;  // the space's keydown played or paused: its keyup must not click a button too

  function onKey(event) {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    if (event.key === '?') {
      showKeys(ui.keys.hidden);
    } else if (event.key === 'Escape' && !ui.keys.hidden) {
      showKeys(false);
    } else if (!opened || ui.result.hidden) {
      return;
    } else if (event.key === ' ') {
      spaceTaken = true;
      if (playing) pause(); else play();
    } else if (event.key === 'ArrowLeft') {
      stepPosition(-1);
    } else if (event.key === 'ArrowRight') {
      stepPosition(1);
    } else if (event.key === 'n') {
      stepFile(1, playing);
    } else if (event.key === 'p') {
      stepFile(-1, playing);
    } else if (/^[1-4]$/.test(event.key)) {
      toggleMute(Number(event.key) - 1);
    } else {
      return;
    }
    event.preventDefault();
  }

  // ---- wiring

  makeChannels();
  ui.file.addEventListener('change', () => {
    if (ui.file.files.length && api) addFiles(Array.from(ui.file.files));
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
    const files = Array.from(event.dataTransfer.files);
    if (files.length && api) addFiles(files);
  });
  ui.play.addEventListener('click', () => (playing ? pause() : play()));
  ui.previousFile.addEventListener('click', () => stepFile(-1, playing));
  ui.nextFile.addEventListener('click', () => stepFile(1, playing));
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
  ui.clearList.addEventListener('click', clearPlaylist);
  ui.samples.addEventListener('click', pictureClicked);
  ui.keysButton.addEventListener('click', () => showKeys(ui.keys.hidden));
  ui.keysClose.addEventListener('click', () => showKeys(false));
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', (event) => {
    if (event.key === ' ' && spaceTaken) {
      spaceTaken = false;
      event.preventDefault();
    }
  });
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => { if (opened) drawWaves(); }, 100);
  });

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
