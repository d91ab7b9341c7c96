#!/usr/bin/env python3
"""The page in a real browser: serves the built page, drives headless chromium
through its DevTools protocol and checks what the page shows, downloads and
plays against what tunepak, tunepak-inspect and tunepak-play give.

Usage: page_test.py SITE_DIR NATIVE_BUILD_DIR OUT_DIR MODULE...

SITE_DIR is the built page (build/web/web/site), NATIVE_BUILD_DIR the native
build with the three programs, OUT_DIR where the screenshots and downloads
go. Each MODULE is opened in the page, then its converted file; then files that
are neither (made from the first MODULE and random bytes); then all of them
in turn, a few hundred opens in one page. Exit status 0 when every check passed.
"""

import base64
import functools
import hashlib
import http.server
import os
import random
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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


def page_text(page, element):
    return page.evaluate('document.getElementById(%r).textContent' % element)


def open_in_page(page, path):
    """Gives the page a file as a user picking it does; 'result' or 'error'."""
    page.evaluate("document.getElementById('result').hidden = true; document.getElementById('error').hidden = true")
    page.set_input_files('#file', [path])
    return page.wait_for("!document.getElementById('result').hidden ? 'result' : "
                         "!document.getElementById('error').hidden ? 'error' : ''", what='the file to open')


def tapped(page, count):
    """Starts recording, plays until `count` blocks were handed to Web Audio,
    pauses; the frame of the first byte pair recorded, whether the chunks
    followed one another, and the bytes of at most `count` blocks."""
    page.evaluate('tunepakPage.tap = []')
    page.evaluate("document.getElementById('play').click()")
    page.wait_for('tunepakPage.tap.reduce((n, c) => n + c.bytes.length, 0) >= %d || '
                  '(tunepakPage.tap.length > 0 && document.getElementById("play").textContent === "Play")'
                  % (count * BlockBytes), timeout=30, what='%d blocks played' % count)
    page.evaluate("if (document.getElementById('play').textContent === 'Pause') document.getElementById('play').click()")
    first = page.evaluate('tunepakPage.tap[0].frame')
    contiguous = page.evaluate('tunepakPage.tap.every((c, i, all) => i === 0 || '
                               'c.frame === all[i - 1].frame + all[i - 1].bytes.length / 2)')
    data = page.evaluate('(() => { let s = ""; for (const c of tunepakPage.tap) for (const b of c.bytes) '
                         's += String.fromCharCode(b); tunepakPage.tap = null; return btoa(s); })()')
    return first, contiguous, base64.b64decode(data)[:count * BlockBytes]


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

    first, contiguous, played = tapped(page, TapBlocks)
    check(first == 0 and contiguous and played == data[:TapBlocks * BlockBytes],
          name + ': the first %d blocks played are the WAV data' % TapBlocks)
    # Playing goes on where it paused.
    first, contiguous, played = tapped(page, TapBlocks)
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
        first, contiguous, played = tapped(page, TapBlocks)
        seconds = '%.2f' % (target * 0.02)
        seek_wav = os.path.join(scratch, '%s-seek-%d.wav' % (stem, target))
        run([play, path, '--seek', seconds, '--wav', seek_wav])
        check(first == target * 432 and contiguous and same_from(data, first, played) and
              same_from(read(seek_wav)[WaveHeader:], 0, played),
              name + ': a seek to block %d plays what tunepak-play --seek %s --wav renders' % (target, seconds))

    # A song position's button: the song plays on from that position's first row.
    orders = page.evaluate('document.getElementById("orders").children.length')
    last = orders - 1
    page.evaluate('document.getElementById("orders").children[%d].click()' % last)
    where = page_text(page, 'where')
    check(where.startswith('order %d · ' % last) and ' · row ' in where,
          name + ': song position %d of %d shows as: %s' % (last, orders, where))
    first, contiguous, played = tapped(page, TapBlocks)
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


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 2
    site, tools, out = (os.path.abspath(a) for a in sys.argv[1:4])
    modules = [os.path.abspath(m) for m in sys.argv[4:]]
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
        check_many_opens(page, tools, scratch, modules, 210)
        if modules:
            check_drop(page, modules[0], run([os.path.join(tools, 'tools', 'inspect', 'tunepak-inspect'),
                                              modules[0]]).stdout.decode())

        if modules:
            # The first module, paused a while into the song.
            for label, width, height, mobile in (('desktop', 1100, 900, False), ('phone', 390, 844, True)):
                page.set_viewport(width, height, mobile)
                open_in_page(page, modules[0])
                page.evaluate("(() => { const s = document.getElementById('seek'); s.value = '300'; "
                              "s.dispatchEvent(new Event('change')); })()")
                tapped(page, 10)
                page.evaluate('window.scrollTo(0, 0)')
                shot = os.path.join(out, 'page-%s.png' % label)
                page.screenshot(shot)
                print('screenshot: ' + shot, flush=True)
            page.send('Emulation.clearDeviceMetricsOverride')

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
