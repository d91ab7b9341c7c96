"""A small client of WebDriver BiDi, the remote protocol of Firefox, for the
page's tests: Debian's firefox-esr started headless with its remote agent
(--remote-debugging-port), spoken to over one WebSocket, nothing else needed.

Its Page offers what the tests use of cdp.Page: evaluate, wait_for,
navigate and set_input_files.
"""

import base64
import json
import os
import re
import socket
import struct
import subprocess
import tempfile
import threading
import time

import cdp
from cdp import ProtocolError

# Preferences of the test profile: sound starts without a click, nothing is
# fetched from elsewhere, downloads go where the test says without asking.
Preferences = {
    'media.autoplay.default': 0,
    'media.autoplay.blocking_policy': 0,
    'browser.shell.checkDefaultBrowser': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
    'app.update.auto': False,
    'browser.download.folderList': 2,
    'browser.download.useDownloadDir': True,
    'browser.download.always_ask_before_handling_new_types': False,
}


class WebSocket:
    """The client side of RFC 6455 for text messages: masked frames out,
    whole messages in."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                           'Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n' % (path, port, key)).encode())
        reply = b''
        while b'\r\n\r\n' not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ProtocolError('the browser closed the WebSocket during its handshake')
            reply += chunk
        head, self.pending = reply.split(b'\r\n\r\n', 1)
        if b' 101 ' not in head.split(b'\r\n')[0]:
            raise ProtocolError('the browser refused the WebSocket: %s' % head.split(b'\r\n')[0].decode())

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack('>BB', 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack('>BBH', 0x81, 0x80 | 126, n)
        else:
            header = struct.pack('>BBQ', 0x81, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _need(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError
            self.pending += chunk

    def receive(self):
        """The next whole text message; None when the browser closed."""
        message = b''
        while True:
            try:
                self._need(2)
                final, opcode, n = self.pending[0] & 0x80, self.pending[0] & 0x0F, self.pending[1] & 0x7F
                at = 2
                if n == 126:
                    self._need(4)
                    n, at = struct.unpack('>H', self.pending[2:4])[0], 4
                elif n == 127:
                    self._need(10)
                    n, at = struct.unpack('>Q', self.pending[2:10])[0], 10
                self._need(at + n)
            except (EOFError, OSError):
                return None
            payload, self.pending = self.pending[at:at + n], self.pending[at + n:]
            if opcode == 0x8:
                return None
            if opcode in (0x1, 0x0):
                message += payload
                if final:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Browser:
    """One headless firefox-esr with a fresh profile and a BiDi session."""

    def __init__(self, executable, downloads):
        self.profile = tempfile.mkdtemp(prefix='tunepak-firefox-')
        prefs = dict(Preferences, **{'browser.download.dir': downloads})
        with open(os.path.join(self.profile, 'user.js'), 'w') as f:
            for name, value in prefs.items():
                f.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
        self.log = open(os.path.join(self.profile, 'browser.log'), 'wb')
        self.process = subprocess.Popen([executable, '--headless', '--no-remote', '--remote-debugging-port', '0',
                                         '--profile', self.profile, 'about:blank'],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        port = self._port()
        self.ws = WebSocket(port, '/session')
        self._commands = cdp.Commands()
        threading.Thread(target=self._read, daemon=True).start()
        self.send('session.new', {'capabilities': {}})

    def _port(self):
        """The port the remote agent says it listens on (the rest of its
        output goes to the profile's log)."""
        deadline = time.monotonic() + 60
        for raw in self.process.stdout:
            self.log.write(raw)
            found = re.search(rb'WebDriver BiDi listening on ws://127\.0\.0\.1:(\d+)', raw)
            if found:
                threading.Thread(target=self._drain, daemon=True).start()
                return int(found.group(1))
            if time.monotonic() > deadline:
                break
        raise ProtocolError('firefox did not start its remote agent')

    def _drain(self):
        for raw in self.process.stdout:
            self.log.write(raw)

    def _read(self):
        while True:
            text = self.ws.receive()
            if text is None:
                break
            message = json.loads(text)
            if 'id' in message:
                with self._commands.lock:
                    self._commands.deliver(message)
        self._commands.close()

    def send(self, method, params=None, timeout=60):
        """The result of one command, or ProtocolError with the browser's message."""
        ident = self._commands.number()
        self.ws.send(json.dumps({'id': ident, 'method': method, 'params': params or {}}))
        reply = self._commands.reply(ident, method, timeout)
        if reply.get('type') == 'error':
            raise ProtocolError('%s: %s: %s' % (method, reply.get('error'), reply.get('message')))
        return reply.get('result', {})

    def close(self):
        try:
            self.send('browser.close', timeout=10)
        except ProtocolError:
            pass
        self.ws.close()
        cdp.end_browser(self.process, self.log, self.profile)


def _value(remote):
    """A BiDi remote value as a Python value."""
    kind = remote.get('type')
    if kind in ('undefined', 'null'):
        return None
    if kind == 'array':
        return [_value(v) for v in remote['value']]
    if kind == 'object':
        return {k: _value(v) for k, v in remote['value']}
    if kind == 'number' and isinstance(remote['value'], str):
        return float(remote['value'].replace('Infinity', 'inf'))  # NaN, -0, Infinity
    return remote.get('value')


class Page:
    """The browser's first tab."""

    def __init__(self, browser):
        self.browser = browser
        self.context = browser.send('browsingContext.getTree')['contexts'][0]['context']

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression (awaited when it is a promise)."""
        result = self.browser.send('script.evaluate', {
            'expression': expression, 'target': {'context': self.context}, 'awaitPromise': True,
            'userActivation': True, 'serializationOptions': {'maxObjectDepth': 8}}, timeout)
        if result.get('type') == 'exception':
            details = result['exceptionDetails']
            raise ProtocolError('%s: %s' % (expression[:80], details.get('text')))
        return _value(result['result'])

    wait_for = cdp.Page.wait_for

    def navigate(self, url):
        self.browser.send('browsingContext.navigate', {'context': self.context, 'url': url, 'wait': 'complete'})

    def set_input_files(self, selector, paths):
        """Gives the file input `selector` these files, as a user picking them does."""
        node = self.browser.send('script.evaluate', {
            'expression': 'document.querySelector(%s)' % json.dumps(selector), 'target': {'context': self.context},
            'awaitPromise': False, 'resultOwnership': 'root'})['result']
        self.browser.send('input.setFiles', {'context': self.context, 'element': {'sharedId': node['sharedId']},
                                             'files': paths})
