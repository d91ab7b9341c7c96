"""A small client of the browser's DevTools protocol over --remote-debugging-pipe.

The browser reads commands from its descriptor 3 and writes replies and
events to its descriptor 4, each one JSON message ended by a NUL byte.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


class ProtocolError(RuntimeError):
    pass


class Commands:
    """Commands numbered one by one and the replies they wait for, as both
    browser protocols here pair them: the reading thread hands each reply in
    (`deliver`, under `lock`), a command waits for the one with its number."""

    def __init__(self):
        self.lock = threading.Condition()
        self._next_id = 0
        self._replies = {}
        self._closed = False

    def number(self):
        with self.lock:
            self._next_id += 1
            return self._next_id

    def deliver(self, reply):
        """Called with `lock` held."""
        self._replies[reply['id']] = reply
        self.lock.notify_all()

    def close(self):
        """The browser is gone: every command waiting fails."""
        with self.lock:
            self._closed = True
            self.lock.notify_all()

    def reply(self, ident, method, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while ident not in self._replies:
                if self._closed:
                    raise ProtocolError('the browser went away during ' + method)
                if not self.lock.wait(deadline - time.monotonic()):
                    raise ProtocolError('no reply to ' + method)
            return self._replies.pop(ident)


def end_browser(process, log, profile):
    """Waits a while for a browser asked to close, then kills it; its log
    closed, its profile removed."""
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    log.close()
    shutil.rmtree(profile, ignore_errors=True)


def _high_descriptor(fd):
    """`fd` moved above the descriptors a child is given (0 to 4)."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
    os.close(fd)
    return high


class Browser:
    """One headless chromium with a fresh profile, driven through pipes."""

    Flags = [
        '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
        '--remote-debugging-pipe',
    ]

    def __init__(self, executable):
        self.profile = tempfile.mkdtemp(prefix='tunepak-chromium-')
        commands_read, commands_write = (_high_descriptor(fd) for fd in os.pipe())
        replies_read, replies_write = (_high_descriptor(fd) for fd in os.pipe())

        def give_pipes():
            os.dup2(commands_read, 3)
            os.dup2(replies_write, 4)

        flags = list(self.Flags) + ['--user-data-dir=' + self.profile]
        if os.geteuid() == 0:
            flags.append('--no-sandbox')  # the sandbox refuses to run as root
        self.log = open(os.path.join(self.profile, 'browser.log'), 'wb')
        self.process = subprocess.Popen([executable] + flags + ['about:blank'], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, pass_fds=(3, 4),
                                        preexec_fn=give_pipes)
        os.close(commands_read)
        os.close(replies_write)
        self._out = os.fdopen(commands_write, 'wb', buffering=0)
        self._in = os.fdopen(replies_read, 'rb', buffering=0)
        self._commands = Commands()
        self._events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b''
        while True:
            chunk = self._in.read(65536)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b'\0')
            with self._commands.lock:
                for raw in messages:
                    message = json.loads(raw)
                    if 'id' in message:
                        self._commands.deliver(message)
                    else:
                        self._events.append(message)
        self._commands.close()

    def send(self, method, params=None, session=None, timeout=60):
        """The result of one command, or ProtocolError with the browser's message."""
        ident = self._commands.number()
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self._out.write(json.dumps(message).encode() + b'\0')
        reply = self._commands.reply(ident, method, timeout)
        if 'error' in reply:
            raise ProtocolError('%s: %s' % (method, reply['error'].get('message')))
        return reply.get('result', {})

    def events(self, method):
        """The events of `method` received so far, taken out of the list."""
        with self._commands.lock:
            taken = [e for e in self._events if e['method'] == method]
            self._events = [e for e in self._events if e['method'] != method]
        return taken

    def close(self):
        try:
            self.send('Browser.close', timeout=10)
        except ProtocolError:
            pass
        end_browser(self.process, self.log, self.profile)


class Page:
    """One tab of the browser, attached with its own session."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.send('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = browser.send('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        self.send('Page.enable')
        self.send('Runtime.enable')

    def send(self, method, params=None, timeout=60):
        return self.browser.send(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression (awaited when it is a promise)."""
        result = self.send('Runtime.evaluate', {'expression': expression, 'returnByValue': True,
                                                'awaitPromise': True, 'userGesture': True}, timeout)
        if 'exceptionDetails' in result:
            details = result['exceptionDetails']
            raise ProtocolError('%s: %s' % (expression[:80], details.get('exception', {}).get('description',
                                                                                             details.get('text'))))
        return result['result'].get('value')

    def wait_for(self, expression, timeout=20, what=None):
        """Polls until `expression` is truthy; its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise ProtocolError('timed out waiting for ' + (what or expression))
            time.sleep(0.05)

    def navigate(self, url):
        self.send('Page.navigate', {'url': url})

    def set_input_files(self, selector, paths):
        """Gives the file input `selector` these files, as a user picking them does."""
        document = self.send('DOM.getDocument', {'depth': 0})['root']['nodeId']
        node = self.send('DOM.querySelector', {'nodeId': document, 'selector': selector})['nodeId']
        self.send('DOM.setFileInputFiles', {'nodeId': node, 'files': paths})

    def set_viewport(self, width, height, mobile=False):
        """Lays the page out for a window of this size (a phone's, with `mobile`)."""
        self.send('Emulation.setDeviceMetricsOverride', {'width': width, 'height': height,
                                                         'deviceScaleFactor': 2 if mobile else 1,
                                                         'mobile': mobile})

    # Keys as Input.dispatchKeyEvent names them: key, code, virtual key code.
    Keys = {' ': ('Space', 32), 'ArrowLeft': ('ArrowLeft', 37), 'ArrowRight': ('ArrowRight', 39),
            'Escape': ('Escape', 27), '?': ('Slash', 191)}

    def press(self, key):
        """Presses and lets go of `key` ('n', '1', ' ', 'ArrowLeft', '?', ...)
        as a user does, on whatever has the focus."""
        if key in self.Keys:
            code, virtual = self.Keys[key]
        else:
            code, virtual = ('Key' + key.upper() if key.isalpha() else 'Digit' + key), ord(key.upper())
        event = {'key': key, 'code': code, 'windowsVirtualKeyCode': virtual}
        if len(key) == 1:
            event['text'] = key
        if key == '?':
            event['modifiers'] = 8  # shift
        self.send('Input.dispatchKeyEvent', dict(event, type='keyDown'))
        self.send('Input.dispatchKeyEvent', dict(event, type='keyUp'))

    def screenshot(self, path, full=True):
        """A picture, as PNG, of the whole page at the viewport's width, or
        (not `full`) of what the viewport shows."""
        import base64
        params = {'format': 'png'}
        if full:
            width = self.evaluate('document.documentElement.clientWidth')
            height = self.send('Page.getLayoutMetrics')['cssContentSize']['height']
            params.update(captureBeyondViewport=True, clip={'x': 0, 'y': 0, 'width': width, 'height': height,
                                                            'scale': 1})
        data = self.send('Page.captureScreenshot', params)['data']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))
