#!/usr/bin/env python3
"""The page in a real browser: serves the built page, drives headless chromium
through its DevTools protocol and checks what the page shows, downloads and
plays against what tunepak, tunepak-inspect and tunepak-play give.

Usage: page_test.py SITE_DIR NATIVE_BUILD_DIR OUT_DIR [--long LONG_MODULE] MODULE...

SITE_DIR is the built page (build/web/web/site), NATIVE_BUILD_DIR the native
build with the three programs, OUT_DIR where the screenshots and downloads
go. Each MODULE is opened in the page, then its converted file; then files that
are neither (made from the first MODULE and random bytes); then all of them
in turn, a few hundred opens in one page. The second MODULE (a song of four
busy channels and a song position it never reaches) is played with channels
muted and soloed and its samples heard; then the page takes several files
as a playlist, its keys, files of 7, 20 and 60 MB, and LONG_MODULE (from
--long LONG_MODULE, default the second MODULE) is laid out at a desktop's and
a phone's size while it plays. Exit status 0 when every check passed.
"""

import base64
import collections
import functools
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bidi  # noqa: E402
import cdp  # noqa: E402

BlockBytes = 864
WaveHeader = 44
SizeBudget = 400 * 1024  # the .wasm and the scripts the page runs
TapBlocks = 40           # blocks of live playing compared, each time

failures = []


def check(condition, what):
    print(('ok      ' if condition else 'FAILED  ') + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(arguments, cwd=None):
    return subprocess.run(arguments, cwd=cwd, capture_output=True, timeout=300)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Server:
    """python3 -m http.server's handler on a free port, in a thread."""

    def __init__(self, directory):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=directory)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.url = 'http://127.0.0.1:%d/' % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Downloads:
    """The browser saves downloads into one directory; each is waited for."""

    def __init__(self, browser, directory):
        self.browser = browser
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        browser.send('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': directory,
                                                     'eventsEnabled': True})

    def take(self, page, click_expression, name, timeout=30):
        """Clicks, waits for the download `name` to complete, returns its bytes."""
        path = os.path.join(self.directory, name)
        if os.path.exists(path):
            os.remove(path)
        self.browser.events('Browser.downloadProgress')
        page.evaluate(click_expression)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(e['params']['state'] == 'completed' for e in self.browser.events('Browser.downloadProgress')):
                return read(path)
            time.sleep(0.05)
        raise cdp.ProtocolError('the download of %s did not complete' % name)


class FileDownloads:
    """Downloads that a browser saves into `directory` as the file's name,
    with a .part file beside it until the file is whole (firefox)."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)

    def take(self, page, click_expression, name, timeout=30):
        """Clicks, waits for the download `name` to be whole, returns its bytes."""
        path = os.path.join(self.directory, name)
        if os.path.exists(path):
            os.remove(path)
        page.evaluate(click_expression)
        deadline = time.monotonic() + timeout
        size = -1
        while time.monotonic() < deadline:
            time.sleep(0.1)
            if os.path.exists(path) and not os.path.exists(path + '.part'):
                if os.path.getsize(path) == size:
                    return read(path)
                size = os.path.getsize(path)
        raise cdp.ProtocolError('the download of %s did not complete' % name)


def page_text(page, element):
    return page.evaluate('document.getElementById(%r).textContent' % element)


def open_in_page(page, path):
    """Gives the page a file as a user picking it does; 'result' or 'error'."""
    page.evaluate("document.getElementById('result').hidden = true; document.getElementById('error').hidden = true")
    page.set_input_files('#file', [path])
    return page.wait_for("!document.getElementById('result').hidden ? 'result' : "
                         "!document.getElementById('error').hidden ? 'error' : ''", what='the file to open')


Tap = collections.namedtuple('Tap', 'first contiguous played levels')


def tapped(page, count):
    """Starts recording, plays until `count` blocks were handed to Web Audio,
    pauses; the frame of the first byte pair recorded, whether the chunks
    followed one another, the bytes of at most `count` blocks and their
    blocks' channel levels (four to a block)."""
    page.evaluate('tunepakPage.tap = []')
    page.evaluate("document.getElementById('play').click()")
    page.wait_for('tunepakPage.tap.reduce((n, c) => n + c.bytes.length, 0) >= %d || '
                  '(tunepakPage.tap.length > 0 && document.getElementById("play").textContent === "Play")'
                  % (count * BlockBytes), timeout=30, what='%d blocks played' % count)
    page.evaluate("if (document.getElementById('play').textContent === 'Pause') document.getElementById('play').click()")
    first = page.evaluate('tunepakPage.tap[0].frame')
    contiguous = page.evaluate('tunepakPage.tap.every((c, i, all) => i === 0 || '
                               'c.frame === all[i - 1].frame + all[i - 1].bytes.length / 2)')
    levels = page.evaluate('tunepakPage.tap.flatMap((c) => Array.from(c.levels))')
    data = page.evaluate('(() => { let s = ""; for (const c of tunepakPage.tap) for (const b of c.bytes) '
                         's += String.fromCharCode(b); tunepakPage.tap = null; return btoa(s); })()')
    blocks = [tuple(levels[i:i + 4]) for i in range(0, len(levels), 4)][:count]
    return Tap(first, contiguous, base64.b64decode(data)[:count * BlockBytes], blocks)


def native_levels(tools, path):
    """The library's channel levels of every block of the song, natively."""
    lines = run([os.path.join(tools, 'tests', 'web', 'print_levels'), path]).stdout.decode().split('\n')
    return [tuple(int(v) for v in line.split()) for line in lines if line]


def shown_levels(page):
    """The levels the page's meters show, channel by channel."""
    return tuple(page.evaluate('Array.from(document.querySelectorAll("#channels .meter"), '
                               '(m) => Number(m.dataset.level))'))


def same_from(data, frame, played):
    """Whether `played` is the whole song's bytes from `frame` on (as far as
    the song's blocks go: the last block played may reach past them)."""
    part = data[2 * frame:2 * frame + len(played)]
    return len(part) > 0 and played[:len(part)] == part


def check_pictures(page, downloads, tools, scratch, path):
    """The page's JSON and SVG are tunepak-inspect's for the file by its name."""
    directory, name = os.path.split(path)
    stem = os.path.splitext(name)[0]
    inspect = os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect')
    json = run([inspect, '--json', name], cwd=directory).stdout
    check(downloads.take(page, "document.getElementById('json').click()", stem + '.json') == json,
          name + ": the page's JSON is tunepak-inspect --json's (%d bytes)" % len(json))
    svg_path = os.path.join(scratch, stem + '-cli.svg')
    run([inspect, '--svg', svg_path, name], cwd=directory)
    svg = read(svg_path)
    check(downloads.take(page, "document.getElementById('svg').click()", stem + '.svg') == svg,
          name + ": the page's SVG is tunepak-inspect --svg's (%d bytes)" % len(svg))
    check(page.evaluate("(() => { const i = document.getElementById('samples'); "
                        "return i.complete && i.naturalWidth > 0; })()"), name + ': the page shows the picture')


def check_module(page, downloads, tools, scratch, path):
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    print('--- ' + name, flush=True)
    tpk = os.path.join(scratch, stem + '.tpk')
    wav = os.path.join(scratch, stem + '.wav')
    check(run([os.path.join(tools, 'cli', 'tunepak'), path, tpk]).returncode == 0, name + ': tunepak converts it')
    check(run([os.path.join(tools, 'tools', 'play', 'tunepak-play'), path, '--wav', wav]).returncode == 0,
          name + ': tunepak-play renders it')
    inspect = run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), path]).stdout.decode()
    inspect_tpk = run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), tpk]).stdout.decode()

    if not check(open_in_page(page, path) == 'result', name + ': the page opens it'):
        print('        the page says: ' + page_text(page, 'error'))
        return
    check(page_text(page, 'report') == inspect, name + ": the page's report is tunepak-inspect's")
    check_pictures(page, downloads, tools, scratch, path)
    converted = downloads.take(page, "document.getElementById('download').click()", stem + '.tpk')
    check(converted == read(tpk), name + ": the downloaded converted file is tunepak's (%d bytes)" % len(converted))
    wave = read(wav)
    page_wave = downloads.take(page, "document.getElementById('wav').click()", stem + '.wav')
    check(page_wave == wave, name + ": the page's WAV is tunepak-play --wav's (%d bytes)" % len(page_wave))
    blocks = (len(wave) - WaveHeader) // BlockBytes
    check(page.evaluate('tunepakPage.duration') == blocks, name + ': the page plays %d blocks' % blocks)
    data = wave[WaveHeader:]

    first, contiguous, played, levels = tapped(page, TapBlocks)
    check(first == 0 and contiguous and played == data[:TapBlocks * BlockBytes],
          name + ': the first %d blocks played are the WAV data' % TapBlocks)
    library = native_levels(tools, path)
    check(len(library) == blocks and levels == library[:TapBlocks],
          name + ": the channel levels of the blocks played are the library's")
    shown_block = int(page.evaluate('document.getElementById("seek").value'))
    check(shown_levels(page) == library[shown_block],
          name + ": paused in block %d, the meters show the library's levels %s" % (shown_block, library[shown_block]))
    # Playing goes on where it paused.
    first, contiguous, played, _ = tapped(page, TapBlocks)
    seconds = '%.6f' % (first / 21600)  # rounds back to the frame
    pause_wav = os.path.join(scratch, '%s-pause.wav' % stem)
    run([os.path.join(tools, 'tools', 'play', 'tunepak-play'), path, '--seek', seconds, '--wav', pause_wav])
    check(first > 0 and contiguous and same_from(data, first, played) and
          same_from(read(pause_wav)[WaveHeader:], 0, played),
          name + ': after a pause, what plays from frame %d on is tunepak-play --seek %s --wav' % (first, seconds))

    play = os.path.join(tools, 'tools', 'play', 'tunepak-play')
    for target in (blocks // 2 + 7, blocks - TapBlocks // 2):
        page.evaluate("(() => { const s = document.getElementById('seek'); s.value = '%d'; "
                      "s.dispatchEvent(new Event('change')); })()" % target)
        first, contiguous, played, _ = tapped(page, TapBlocks)
        seconds = '%.2f' % (target * 0.02)
        seek_wav = os.path.join(scratch, '%s-seek-%d.wav' % (stem, target))
        run([play, path, '--seek', seconds, '--wav', seek_wav])
        check(first == target * 432 and contiguous and same_from(data, first, played) and
              same_from(read(seek_wav)[WaveHeader:], 0, played),
              name + ': a seek to block %d plays what tunepak-play --seek %s --wav renders' % (target, seconds))

    # The song positions: one the song never reaches is shown as such and
    # cannot be chosen, as tunepak-play refuses it.
    reached = page.evaluate('Array.from(document.getElementById("orders").children, '
                            '(b) => [!b.disabled, b.classList.contains("unreached"), b.textContent])')
    orders_of = json.loads(run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), '--json', path]).stdout)
    expected_labels = ['%dp%d' % (position, pattern) for position, pattern in
                       enumerate(orders_of[0]['orders'][:orders_of[0]['songLength']])]
    check([label for _, _, label in reached] == expected_labels,
          name + ': the song positions are labelled by number and pattern: ' + ' '.join(expected_labels[:12]))
    for position, (can, unreached, label) in enumerate(reached):
        if not can:
            refusal = run([play, path, '--order', str(position), '--wav', os.path.join(scratch, 'never.wav')])
            check(unreached and refusal.returncode != 0 and
                  b'never reaches order %d' % position in refusal.stderr,
                  name + ': song position %d, never reached, is shown as such and disabled' % position)
    orders = len(reached)
    last = max(i for i, (can, _, _) in enumerate(reached) if can)
    # A song position's button: the song plays on from that position's first row.
    page.evaluate('document.getElementById("orders").children[%d].click()' % last)
    where = page_text(page, 'where')
    check(where.startswith('song position %d · ' % last) and ' · row ' in where,
          name + ': song position %d of %d shows as: %s' % (last, orders, where))
    first, contiguous, played, _ = tapped(page, TapBlocks)
    order_wav = os.path.join(scratch, '%s-order-%d.wav' % (stem, last))
    run([play, path, '--order', str(last), '--wav', order_wav])
    check(first > 0 and contiguous and same_from(data, first, played) and
          same_from(read(order_wav)[WaveHeader:], 0, played),
          name + ': song position %d (frame %d) plays what tunepak-play --order %d --wav renders' % (
              last, first, last))

    if not check(open_in_page(page, tpk) == 'result', name + ': the page opens its converted file'):
        return
    check(page_text(page, 'report') == inspect_tpk, name + ": the converted file's report is tunepak-inspect's")
    check_pictures(page, downloads, tools, scratch, tpk)
    again = downloads.take(page, "document.getElementById('download').click()", stem + '.tpk')
    check(again == read(tpk), name + ': the converted file downloads unchanged')


def check_bad_files(page, tools, scratch, demo):
    """Files that are neither: the page shows tunepak-inspect's line and goes on."""
    cases = [('random.bin', random.Random(19).randbytes(3000)),
             ('empty.mod', b''),
             ('short.mod', read(demo)[:1000])]
    for name, data in cases:
        path = os.path.join(scratch, name)
        with open(path, 'wb') as f:
            f.write(data)
        expected = run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), name], cwd=scratch).stderr.decode()
        expected = expected.removeprefix('tunepak-inspect: ').rstrip('\n')
        check(open_in_page(page, path) == 'error', name + ': the page shows an error')
        shown = page_text(page, 'error')
        check(shown == expected, name + ": the error is the library's line: " + shown)
        check(page.evaluate("document.getElementById('file').disabled === false && "
                            "document.getElementById('result').hidden"), name + ': the page goes on without a result')


def check_drop(page, path, expected_report):
    """A file dropped on the page opens as a picked one does."""
    name = os.path.basename(path)
    data = base64.b64encode(read(path)).decode()
    page.evaluate("document.getElementById('result').hidden = true")
    page.evaluate("(() => { const bytes = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0)); "
                  "const dt = new DataTransfer(); dt.items.add(new File([bytes], %r)); "
                  "document.getElementById('drop').dispatchEvent(new DragEvent('drop', "
                  "{ dataTransfer: dt, bubbles: true, cancelable: true })); })()" % (data, name))
    page.wait_for("!document.getElementById('result').hidden", what='the dropped file to open')
    check(page_text(page, 'name') == name and page_text(page, 'report') == expected_report,
          name + ': dropped on the page, it opens with the same report')


def check_many_opens(page, tools, scratch, modules, rounds):
    """Opening file after file in one page, as a long session does: the MODs,
    their converted files and a file that is neither, in turn. Every MOD's
    converted file stays tunepak's, byte for byte, and once each file has
    been opened a few times the library's heap holds no more than it did."""
    files = []
    for path in modules:
        stem = os.path.splitext(os.path.basename(path))[0]
        tpk = os.path.join(scratch, stem + '-rounds.tpk')
        run([os.path.join(tools, 'cli', 'tunepak'), path, tpk])
        digest = hashlib.sha256(read(tpk)).hexdigest()
        files.append((os.path.basename(path), read(path), digest))
        files.append((stem + '.tpk', read(tpk), digest))
    files.append(('noise.bin', random.Random(23).randbytes(5000), None))
    page.evaluate('window.roundFiles = [%s]' % ', '.join(
        '{ name: %r, bytes: Uint8Array.from(atob(%r), (c) => c.charCodeAt(0)) }'
        % (name, base64.b64encode(data).decode()) for name, data, _ in files))
    # Every round in the page itself: drop the file, wait until it is open,
    # take the SHA-256 of the converted file offered for download.
    outcome = page.evaluate("""(async () => {
        const result = document.getElementById('result'), error = document.getElementById('error');
        const digests = [], heap = [];
        for (let r = 0; r < %d; ++r) {
          const f = roundFiles[r %% roundFiles.length];
          result.hidden = true;
          error.hidden = true;
          const dt = new DataTransfer();
          dt.items.add(new File([f.bytes], f.name));
          document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
          while (result.hidden && error.hidden) await new Promise((done) => setTimeout(done, 0));
          if (result.hidden) {
            digests.push(null);
          } else {
            const bytes = await (await fetch(document.getElementById('download').href)).arrayBuffer();
            const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            digests.push(Array.from(hash, (b) => b.toString(16).padStart(2, '0')).join(''));
          }
          if ((r + 1) %% roundFiles.length === 0) heap.push(tunepakPage.heapBytes());
        }
        return { digests, heap };
      })()""" % rounds, timeout=600)
    wrong = [r for r, digest in enumerate(outcome['digests']) if digest != files[r % len(files)][2]]
    check(not wrong, '%d opens in turn of %s: every converted file is tunepak\'s%s' % (
        rounds, ', '.join(name for name, _, _ in files), '' if not wrong else ' (not in rounds %s)' % wrong[:10]))
    heap = outcome['heap']
    check(len(heap) > 3 and max(heap[3:]) <= heap[2] + 16 * 1024,
          'the library\'s heap after every pass of opens, from the third on, holds what it held then: %s bytes'
          % ', '.join(str(h) for h in heap[2::max(1, len(heap) // 8)]))

def wav_data(tools, scratch, path, *arguments):
    """The sound data of tunepak-play PATH --wav with `arguments`."""
    out = os.path.join(scratch, 'play-%d.wav' % abs(hash((path,) + arguments)))
    result = run([os.path.join(tools, 'tools', 'play', 'tunepak-play'), path] + list(arguments) + ['--wav', out])
    return read(out)[WaveHeader:] if result.returncode == 0 else None


def seek_to_block(page, block):
    page.evaluate("(() => { const s = document.getElementById('seek'); s.value = '%d'; "
                  "s.dispatchEvent(new Event('change')); })()" % block)


def click_channel(page, channel, button):
    page.evaluate('document.querySelectorAll("#channels .channel")[%d].querySelector(".%s").click()'
                  % (channel, button))


def check_channels(page, downloads, tools, scratch, path):
    """Mute and solo change what is heard, as tunepak-play --mute and --solo
    render it; the WAV download holds every channel unless the user asks for
    the channels heard."""
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    print('--- channels: ' + name, flush=True)
    open_in_page(page, path)
    data = wav_data(tools, scratch, path)
    muting = b'--mute' in run([os.path.join(tools, 'tools', 'play', 'tunepak-play'), '--help']).stdout
    block = 300
    for button, channel, option, done in (('mute', 1, '--mute', 'muted'), ('solo', 2, '--solo', 'soloed')):
        click_channel(page, channel, button)
        seek_to_block(page, block)
        first, contiguous, played, levels = tapped(page, TapBlocks)
        others = [c for c in range(4) if (c == channel) == (button == 'mute')]
        check(first == block * 432 and contiguous and all(lv[c] == 0 for lv in levels for c in others) and
              any(lv[c] > 0 for lv in levels for c in range(4) if c not in others),
              name + ': with channel %d %s, the meters of the channels not heard read 0' % (channel + 1, done))
        if muting:
            expected = wav_data(tools, scratch, path, option, str(channel + 1), '--seek', '%.2f' % (block * 0.02))
            check(expected is not None and same_from(expected, 0, played) and not same_from(data, first, played),
                  name + ': with channel %d %s, what plays is tunepak-play %s %d --seek --wav'
                  % (channel + 1, done, option, channel + 1))
        else:
            print('skipped: this tunepak-play has no --mute and --solo to compare with', flush=True)
        click_channel(page, channel, button)
    click_channel(page, 1, 'mute')
    whole = downloads.take(page, "document.getElementById('wav').click()", stem + '.wav')
    check(whole[WaveHeader:] == data, name + ": with a channel muted, the WAV download is still tunepak-play --wav's")
    page.evaluate("document.getElementById('wav-heard').checked = true")
    heard = downloads.take(page, "document.getElementById('wav').click()", stem + '-heard.wav')
    page.evaluate("document.getElementById('wav-heard').checked = false")
    if muting:
        check(heard[WaveHeader:] == wav_data(tools, scratch, path, '--mute', '2'),
              name + ': asked for the channels heard, the WAV is tunepak-play --mute 2 --wav')
    check(heard[:WaveHeader] == whole[:WaveHeader] and heard != whole,
          name + ': asked for the channels heard, the WAV leaves channel 2 out')
    click_channel(page, 1, 'mute')


def check_samples(page, tools, scratch, path):
    """The sample list: every sample with data, by number and name, with its
    length, loop and volume; heard alone, the song stays where it stood;
    heard over the song, it adds to what plays."""
    name = os.path.basename(path)
    print('--- samples: ' + name, flush=True)
    open_in_page(page, path)
    facts = json.loads(run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), '--json', path]).stdout)[0]
    listed = page.evaluate('Array.from(document.querySelectorAll("#sample-list .sample"), (s) => '
                           '[Number(s.dataset.sample), s.querySelector(".sample-name").textContent, '
                           's.querySelector(".sample-facts").textContent])')
    expected = [[i + 1, '%02d %s' % (i + 1, s['name']), '%d bytes · %s · volume %d' % (
        s['length'], 'loop %d–%d' % (s['loopStart'], min(s['length'], s['loopStart'] + s['loopLength']))
        if s['loopLength'] > 2 else 'no loop', s['volume'])] for i, s in enumerate(facts['samples']) if s['length']]
    check(listed == expected, name + ': the sample list holds %d samples by number, name, length, loop and volume'
          % len(expected))
    if listed != expected:
        print('        the page lists %s' % listed)
    data = wav_data(tools, scratch, path)
    seek_to_block(page, 200)
    page.evaluate('tunepakPage.tap = []')
    page.evaluate('document.querySelector("#sample-list [data-sample=\'3\'] .alone").click()')
    page.wait_for('tunepakPage.tap.length > 0', what='the sample heard alone')
    time.sleep(0.2)
    alone = page.evaluate('(() => { const t = tunepakPage.tap; tunepakPage.tap = null; return [t.every((c) => '
                          'c.frame === null), t.reduce((n, c) => n + c.bytes.length, 0) / 864, '
                          'Array.from(t[0].bytes.slice(0, 864))]; })()')
    # The kick, 2400 samples at 8363 Hz, ends in its 15th block.
    check(alone[0] and 15 <= alone[1] <= 20 and any(b != 128 for b in alone[2]),
          name + ': sample 3 heard alone: %d blocks of it, the song paused' % alone[1])
    first, contiguous, played, _ = tapped(page, 10)
    check(first == 200 * 432 and same_from(data, first, played),
          name + ': after a sample heard alone the song plays on from where it stood')
    # A click on sample 3 in the picture, the song paused: heard alone too.
    svg = run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), '--svg', '-', path]).stdout.decode()
    group = svg.index('<g class="sample" data-sample="3">')
    frame = re.search(r'<rect x="[\d.]+" y="([\d.]+)" width="[\d.]+" height="([\d.]+)"', svg[group:])
    middle = float(frame.group(1)) + float(frame.group(2)) / 2
    width = float(re.search(r'<svg [^>]*width="([\d.]+)"', svg).group(1))
    page.evaluate("(() => { const i = document.getElementById('samples'); "
                  "window.scrollBy(0, i.getBoundingClientRect().top + %f * i.clientWidth / %f - innerHeight / 2); })()"
                  % (middle, width))
    picture = rect(page, '#samples')
    x, y = picture['left'] + picture['width'] / 2, picture['top'] + middle * picture['width'] / width
    page.evaluate('tunepakPage.tap = []')
    for kind in ('mousePressed', 'mouseReleased'):
        page.send('Input.dispatchMouseEvent', {'type': kind, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1})
    page.wait_for('tunepakPage.tap.length > 0', what='the sample clicked in the picture')
    time.sleep(0.2)
    clicked = page.evaluate('(() => { const t = tunepakPage.tap; tunepakPage.tap = null; return [t.every((c) => '
                            'c.frame === null), t.reduce((n, c) => n + c.bytes.length, 0) / 864]; })()')
    check(clicked[0] and clicked[1] == alone[1],
          name + ': sample 3 clicked in the picture is heard as from the list (%d blocks)' % clicked[1])
    page.evaluate('window.scrollTo(0, 0)')
    # Over the song: some block played after the click is not the song's alone.
    page.evaluate('tunepakPage.tap = []')
    page.evaluate("document.getElementById('play').click()")
    page.wait_for('tunepakPage.tap.length > 2', what='the song to play')
    clicked = page.evaluate('(() => { const before = tunepakPage.tap.length; '
                            'document.querySelector("#sample-list [data-sample=\'3\'] .hear").click(); '
                            'return before; })()')
    page.wait_for('tunepakPage.tap.length > %d' % (clicked + 6), what='the song to play on')
    page.evaluate("document.getElementById('play').click()")
    chunks = page.evaluate('(() => { const t = tunepakPage.tap; tunepakPage.tap = null; '
                           'return t.map((c) => [c.frame, btoa(String.fromCharCode(...c.bytes))]); })()')
    differs = [i for i, (frame, bytes64) in enumerate(chunks) if not same_from(data, frame, base64.b64decode(bytes64))]
    check(differs and differs[0] == clicked and differs[-1] < len(chunks) - 1,
          name + ': sample 3 heard over the song: from the click on (chunk %d) the song with the sample (chunks %s), '
          'then the song alone' % (clicked, differs))


def press_keys(page, keys):
    for key in keys:
        page.press(key)


def check_keys(page, path):
    """Space plays and pauses, the arrows go from song position to song
    position, 1 to 4 mute, ? shows the keys; none while a field has the
    keys."""
    name = os.path.basename(path)
    print('--- keys: ' + name, flush=True)
    open_in_page(page, path)
    page.evaluate('document.activeElement.blur()')
    playing = "document.getElementById('play').textContent === 'Pause'"
    page.press(' ')
    started = page.wait_for(playing, what='space to play')
    page.press(' ')
    check(started and page.wait_for('!(%s)' % playing, what='space to pause'), name + ': space plays and pauses')
    positions = []
    for key in ('ArrowRight', 'ArrowRight', 'ArrowLeft'):
        page.press(key)
        positions.append(page_text(page, 'where').split(' · ')[0])
    check(positions == ['song position 1', 'song position 2', 'song position 1'],
          name + ': → → ← go to song positions 1, 2, 1: %s' % positions)
    muted = "document.querySelectorAll('#channels .mute')[1].getAttribute('aria-pressed')"
    page.press('2')
    first = page.evaluate(muted)
    page.press('2')
    check(first == 'true' and page.evaluate(muted) == 'false', name + ': 2 mutes channel 2 and hears it again')
    page.press('?')
    shown = page.evaluate("!document.getElementById('keys').hidden")
    page.press('Escape')
    check(shown and page.evaluate("document.getElementById('keys').hidden"), name + ': ? shows the keys, Escape hides them')
    page.evaluate("document.getElementById('pattern').focus()")
    press_keys(page, ['2', ' ', 'n'])
    check(page.evaluate(muted) == 'false' and not page.evaluate(playing) and
          page.evaluate("document.activeElement.id") == 'pattern',
          name + ': with the pattern chooser in hand, the keys go to it, not to the player')
    page.evaluate('document.activeElement.blur()')


def check_playlist(page, tools, scratch, modules):
    """Several files at once make a playlist: each opens as alone, n and p
    and play-through step over a file that does not open, its error shown
    beside it, the song that plays left alone."""
    print('--- playlist', flush=True)
    bad = os.path.join(scratch, 'not-a-module.bin')
    with open(bad, 'wb') as f:
        f.write(random.Random(7).randbytes(2000))
    expected = run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), os.path.basename(bad)],
                   cwd=scratch).stderr.decode()
    expected = expected.removeprefix('tunepak-inspect: ').rstrip('\n')
    first, second = modules[1], modules[0]
    page.evaluate("document.getElementById('clear-list').click()")
    kept = page.evaluate("document.querySelectorAll('#playlist li').length")
    page.set_input_files('#file', [first, bad, second])
    page.wait_for("document.querySelectorAll('#playlist li').length === %d && "
                  "document.getElementById('name').textContent === %r" % (kept + 3, os.path.basename(first)),
                  what='the first file of three')
    entries = "Array.from(document.querySelectorAll('#playlist li'), (li) => [li.className.trim(), " \
              "li.querySelector('.entry-error') ? li.querySelector('.entry-error').textContent : '']).slice(%d)" % kept
    check(kept <= 1 and page.evaluate(entries)[0][0] == 'current',
          'playlist: cleared but for the file open, then three files given: the first opens')
    page.evaluate('document.activeElement.blur()')
    page.press('n')
    page.wait_for("document.getElementById('name').textContent === %r" % os.path.basename(second),
                  what='n to open the next file that opens')
    shown = page.evaluate(entries)
    check(shown[1] == ['failed', expected] and shown[2][0] == 'current',
          'playlist: n steps over the file that does not open, its error beside it: ' + shown[1][1])
    page.press('p')
    page.wait_for("document.getElementById('name').textContent === %r" % os.path.basename(first),
                  what='p to open the previous file that opens')
    check(page.evaluate(entries)[0][0] == 'current', 'playlist: p goes back over it to the first file')
    # Played through: at the first song's end the next one that opens plays.
    blocks = page.evaluate('tunepakPage.duration')
    seek_to_block(page, blocks - 10)
    page.evaluate("document.getElementById('play').click()")
    page.wait_for("document.getElementById('name').textContent === %r && "
                  "document.getElementById('play').textContent === 'Pause'" % os.path.basename(second),
                  timeout=30, what='the list to play through')
    page.evaluate("document.getElementById('play').click()")
    check(page.evaluate(entries)[2][0] == 'current', 'playlist: played through, the song after the first plays next')


def check_error_keeps_song(page, tools, scratch, path):
    """A file that does not open, given while a song plays, shows its error
    and the song plays on, byte for byte."""
    name = os.path.basename(path)
    print('--- an error while playing: ' + name, flush=True)
    open_in_page(page, path)
    data = wav_data(tools, scratch, path)
    bad = os.path.join(scratch, 'short.mod')
    with open(bad, 'wb') as f:
        f.write(read(path)[:1000])
    page.evaluate('tunepakPage.tap = []')
    page.evaluate("document.getElementById('play').click()")
    page.wait_for('tunepakPage.tap.length > 3', what='the song to play')
    page.set_input_files('#file', [bad])
    page.wait_for("!document.getElementById('error').hidden", what='the error')
    page.wait_for('tunepakPage.tap.length > 12', what='the song to play on')
    still = page.evaluate("[document.getElementById('name').textContent, "
                          "document.getElementById('play').textContent, document.getElementById('result').hidden]")
    page.evaluate("document.getElementById('play').click()")
    chunks = page.evaluate('(() => { const t = tunepakPage.tap; tunepakPage.tap = null; '
                           'return t.map((c) => [c.frame, btoa(String.fromCharCode(...c.bytes))]); })()')
    frames = [frame for frame, _ in chunks]
    check(still == [name, 'Pause', False] and
          all(same_from(data, frame, base64.b64decode(b)) for frame, b in chunks) and
          all(b == a + 5 * 432 for a, b in zip(frames, frames[1:])),
          name + ': a file that does not open leaves the song playing on, its %d chunks the WAV data' % len(chunks))


def check_large_files(page, downloads, tools, scratch, demo, wave):
    """Files of 7, 20 and 60 MB get the tools' answers: a MOD followed by
    zeros converts, a WAV is refused with tunepak-inspect's line; the page
    goes on."""
    print('--- large files', flush=True)
    mod = read(demo)
    cases = [('mod-7mb.mod', mod + bytes(7 * 1024 * 1024 - len(mod))),
             ('wav-20mb.wav', (read(wave) * 20)[:20 * 1024 * 1024]),
             ('mod-60mb.mod', mod + bytes(60 * 1024 * 1024 - len(mod)))]
    inspect = os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect')
    for name, data in cases:
        path = os.path.join(scratch, name)
        with open(path, 'wb') as f:
            f.write(data)
        megabytes = len(data) // 2 ** 20
        report = run([inspect, name], cwd=scratch)
        outcome = open_in_page(page, path)
        if report.returncode == 0:
            tpk = os.path.join(scratch, name + '.tpk')
            check(run([os.path.join(tools, 'cli', 'tunepak'), path, tpk]).returncode == 0, name + ': tunepak converts it')
            check(outcome == 'result' and page_text(page, 'report') == report.stdout.decode() and
                  downloads.take(page, "document.getElementById('download').click()",
                                 os.path.splitext(name)[0] + '.tpk') == read(tpk),
                  name + ": the page's report and converted file are the tools' (%d MB)" % megabytes)
        else:
            line = report.stderr.decode().removeprefix('tunepak-inspect: ').rstrip('\n')
            check(outcome == 'error' and page_text(page, 'error') == line,
                  name + ' (%d MB): the page says: %s' % (megabytes, line))
        os.remove(path)
    check(open_in_page(page, demo) == 'result' and page.evaluate('tunepakPage.duration') > 0,
          'after the large files the page opens a module again')
    memory = page.evaluate('tunepakPage.memoryBytes()')
    check(memory <= 32 * 2 ** 20, 'the library\'s memory holds %.1f MiB after them: only the start of a file '
          'is read, as far as the tools read' % (memory / 2 ** 20))


def rect(page, selector):
    return page.evaluate('(() => { const r = document.querySelector(%r).getBoundingClientRect(); '
                         'return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, '
                         'width: r.width, height: r.height }; })()' % selector)


def check_layout(page, tools, out, path):
    """At a desktop's and a phone's size, with a long song playing: the
    player stays in view wherever the page is scrolled, and the pattern view
    below it follows the song, the row playing and the notes sounding marked.
    Saves a screenshot of each."""
    name = os.path.basename(path)
    title = json.loads(run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'), '--json', path]).stdout)[0]['title']
    shots = []
    for label, width, height, mobile in (('desktop', 1280, 800, False), ('phone', 390, 844, True)):
        print('--- layout: %s at %dx%d' % (label, width, height), flush=True)
        page.set_viewport(width, height, mobile)
        open_in_page(page, path)
        check(page_text(page, 'title') == title and page_text(page, 'name') == name,
              '%s: the heading is the song\'s title, %r, the file name beside it' % (label, title))
        seek_to_block(page, 2000)
        page.evaluate("document.getElementById('play').click()")
        page.wait_for("document.getElementById('play').textContent === 'Pause'", what='the song to play')
        time.sleep(0.5)
        page.evaluate('window.scrollTo(0, document.documentElement.scrollHeight)')
        time.sleep(0.2)
        seen = all(0 <= rect(page, s)['top'] and rect(page, s)['bottom'] <= height for s in ('#play', '#time', '#seek'))
        check(seen and page.evaluate('window.scrollY') > height,
              '%s: scrolled to the bottom of the page, play, time and seek bar are in view' % label)
        # The patterns just below the player, as the page scrolls to them.
        page.evaluate("(() => { const bar = document.getElementById('player-bar').getBoundingClientRect(); "
                      "const at = document.getElementById('patterns-section').getBoundingClientRect(); "
                      "window.scrollBy(0, at.top - bar.height); })()")
        time.sleep(0.4)
        bar, grid = rect(page, '#player-bar'), rect(page, '#grid')
        check(bar['top'] >= -1 and grid['top'] >= bar['bottom'] - 1 and grid['bottom'] <= height + 1,
              '%s: below the player (y %.0f to %.0f) the whole pattern view is in view (y %.0f to %.0f)'
              % (label, bar['top'], bar['bottom'], grid['top'], grid['bottom']))
        rows = []
        for _ in range(2):
            now = rect(page, '#grid .row.now')
            where = page_text(page, 'where')
            row = page.evaluate("document.querySelector('#grid .row.now .number').textContent")
            rows.append(row)
            sounding = page.evaluate("document.querySelectorAll('#grid .cell.sounding').length")
            check(grid['top'] <= now['top'] and now['bottom'] <= grid['bottom'] and
                  (' · row %s · ' % row) in where and sounding > 0,
                  '%s: the row playing (%s) is marked in view, with %d notes sounding: %s' % (label, row, sounding, where))
            time.sleep(0.7)
        check(rows[0] != rows[1], '%s: the pattern view follows the song: rows %s' % (label, ', '.join(rows)))
        shot = os.path.join(out, 'page-%s.png' % label)
        page.screenshot(shot, full=False)
        shots.append(shot)
        print('screenshot: ' + shot, flush=True)
        if mobile:
            check(page.evaluate("getComputedStyle(document.querySelector('.drop-hint')).display") == 'none',
                  'phone: the drop hint is hidden')
            check(page.evaluate('document.documentElement.scrollWidth') <= width,
                  'phone: nothing runs off the page sideways')
            report = rect(page, '#report')
            check(report['right'] <= width and page.evaluate(
                "getComputedStyle(document.getElementById('report')).overflowX") in ('auto', 'scroll'),
                'phone: the report scrolls in its box')
            waves = page.evaluate("Array.from(document.querySelectorAll('#sample-list .wave'), (c) => "
                                  "[c.width, Math.round(c.clientWidth * devicePixelRatio), c.clientWidth])")
            labels = page.evaluate("parseFloat(getComputedStyle(document.querySelector('.sample-name')).fontSize)")
            check(waves and all(w == drawn and 200 <= client <= width for w, drawn, client in waves) and labels >= 12,
                  'phone: each waveform drawn for its width (%d px of %d), labels of %.0f px' % (
                      waves[0][2] if waves else 0, width, labels))
        page.evaluate("document.getElementById('play').click()")
        page.evaluate('window.scrollTo(0, 0)')
    page.send('Emulation.clearDeviceMetricsOverride')
    return shots



def check_in_firefox(executable, url, out, tools, scratch, modules):
    """The byte-level checks again in firefox-esr, driven headless through
    WebDriver BiDi: each module's report, pictures, converted file, WAV,
    blocks played, seeks and song positions, and the files that are neither.
    Its Web Audio needs a sound server (scripts/ci-web.sh starts one)."""
    print('--- firefox: ' + subprocess.run([executable, '--version'], capture_output=True).stdout.decode().strip(),
          flush=True)
    downloads = os.path.join(out, 'firefox-downloads')
    browser = bidi.Browser(executable, downloads)
    try:
        page = bidi.Page(browser)
        page.navigate(url)
        page.wait_for('window.tunepakPage && tunepakPage.ready', what='the page to be ready in firefox')
        for module in modules:
            check_module(page, FileDownloads(downloads), tools, scratch, module)
        check_bad_files(page, tools, scratch, modules[0])
    finally:
        browser.close()


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 2
    site, tools, out = (os.path.abspath(a) for a in sys.argv[1:4])
    rest = sys.argv[4:]
    long_module = None
    if rest[:1] == ['--long']:
        long_module, rest = os.path.abspath(rest[1]), rest[2:]
    modules = [os.path.abspath(m) for m in rest]
    if len(modules) < 2:
        print(__doc__)
        return 2
    long_module = long_module or modules[1]
    os.makedirs(out, exist_ok=True)
    scratch = os.path.join(out, 'scratch')
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    sizes = {f: os.path.getsize(os.path.join(site, f)) for f in ('tunepak-wasm.wasm', 'tunepak-wasm.js', 'page.js')}
    total = sum(sizes.values())
    check(total <= SizeBudget, 'size: %s = %d bytes (budget %d)' % (
        ' + '.join('%s %d' % item for item in sizes.items()), total, SizeBudget))

    executable = shutil.which('chromium')
    if not check(executable is not None, 'chromium is on PATH'):
        return 1
    server = Server(site)
    browser = cdp.Browser(executable)
    try:
        page = cdp.Page(browser)
        downloads = Downloads(browser, os.path.join(out, 'downloads'))
        page.navigate(server.url)
        page.wait_for('window.tunepakPage && tunepakPage.ready', what='the page to be ready')
        timing = page.evaluate('(() => { const n = performance.getEntriesByType("navigation")[0]; '
                               'return { ready: tunepakPage.readyAt, script: tunepakPage.readyMs, '
                               'load: n.loadEventEnd }; })()')
        print('timing: page ready %.0f ms after navigation start (library %.0f ms after the script started), '
              'load event at %.0f ms' % (timing['ready'], timing['script'], timing['load']), flush=True)
        for module in modules:
            check_module(page, downloads, tools, scratch, module)
        check_bad_files(page, tools, scratch, modules[0])
        check_error_keeps_song(page, tools, scratch, modules[1])
        check_channels(page, downloads, tools, scratch, modules[1])
        check_samples(page, tools, scratch, modules[1])
        check_keys(page, modules[1])
        check_many_opens(page, tools, scratch, modules, 210)
        check_playlist(page, tools, scratch, modules)
        check_large_files(page, downloads, tools, scratch, modules[0],
                          os.path.join(scratch, os.path.splitext(os.path.basename(modules[1]))[0] + '.wav'))
        check_drop(page, modules[0], run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'),
                                          modules[0]]).stdout.decode())
        check_layout(page, tools, out, long_module)

        firefox = shutil.which('firefox-esr')
        if firefox and os.environ.get('PULSE_SERVER'):
            check_in_firefox(firefox, server.url, out, tools, scratch, modules[:2])
        else:
            print('skipped: firefox-esr, or a sound server for its Web Audio (PULSE_SERVER), is missing', flush=True)

        # Offline: the service worker serves the page's files once the server is gone.
        url = server.url
        page.wait_for('navigator.serviceWorker.ready.then(() => true)', what='the service worker')
        server.stop()
        server = None
        page.navigate(url)
        page.wait_for('window.tunepakPage && tunepakPage.ready', what='the page to be ready offline')
        check(bool(modules) and open_in_page(page, modules[0]) == 'result',
              'offline: without its server the page loads again and opens a module')
    finally:
        browser.close()
        if server:
            server.stop()
    print('%d checks failed' % len(failures) if failures else 'every check passed', flush=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
