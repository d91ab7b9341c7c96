#!/usr/bin/env python3
"""How soon the page is ready: served on this machine as python3 -m
http.server serves it, loaded in headless chromium, from navigation start to
the moment its library is instantiated and the file picker works.

    bench/page_ready.py SITE_DIR [--loads N]

Each load is a fresh browser with a fresh profile (nothing cached, no
service worker yet); then N more loads in the last browser show the page
loaded again (its service worker and the browser's cache in place). Prints
every time and the medians, and the bytes the page fetches. The goal: ready
in under a second.
"""

import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
import cdp  # noqa: E402
from page_test import Server  # noqa: E402

Ready = 'window.tunepakPage && tunepakPage.ready'


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('site')
    parser.add_argument('--loads', type=int, default=5)
    args = parser.parse_args()
    executable = shutil.which('chromium')
    if executable is None:
        print('page_ready: chromium is not on PATH', file=sys.stderr)
        return 1
    fetched = sum(os.path.getsize(os.path.join(args.site, f)) for f in
                  ('index.html', 'page.css', 'page.js', 'tunepak-wasm.js', 'tunepak-wasm.wasm'))
    server = Server(args.site)
    first, again = [], []
    try:
        for load in range(args.loads):
            browser = cdp.Browser(executable)
            try:
                page = cdp.Page(browser)
                page.navigate(server.url)
                page.wait_for(Ready, what='the page to be ready')
                first.append(page.evaluate('tunepakPage.readyAt'))
                if load == args.loads - 1:
                    page.wait_for('navigator.serviceWorker.ready.then(() => true)', what='the service worker')
                    for _ in range(args.loads):
                        page.navigate(server.url)
                        page.wait_for(Ready, what='the page to be ready again')
                        again.append(page.evaluate('tunepakPage.readyAt'))
            finally:
                browser.close()
    finally:
        server.stop()
    print('page: %d bytes fetched (index.html, page.css, page.js, tunepak-wasm.js, tunepak-wasm.wasm)' % fetched)
    print('first load, fresh browser: ready after %s ms; median %.0f ms' % (
        ', '.join('%.0f' % t for t in first), statistics.median(first)))
    print('loaded again:              ready after %s ms; median %.0f ms' % (
        ', '.join('%.0f' % t for t in again), statistics.median(again)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
