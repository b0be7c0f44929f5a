"""The page in a real browser: a static server for build/web and headless
Chromium driven through chromedriver's WebDriver HTTP API, with nothing but
Python's standard library. Both run on free loopback ports and are stopped
by their own process ids; the browser gets a new, empty profile each time.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  '--autoplay-policy=no-user-gesture-required']


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_until(ready, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while True:
        value = ready()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f'{what}: not within {timeout_s} s')
        time.sleep(0.05)


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as response:
            return response.status == 200
    except (urllib.error.URLError, ConnectionError, OSError):
        return False


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PageServer:
    """python3 -m http.server on the page's folder, as the README serves it."""

    def __init__(self, root):
        self.port = free_port()
        self.url = f'http://127.0.0.1:{self.port}/'
        self.process = subprocess.Popen(
            [sys.executable, '-m', 'http.server', str(self.port), '--bind', '127.0.0.1', '--directory', root],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.process.poll() is not None or answers(self.url), 10, 'the page server')
        if self.process.poll() is not None:
            raise RuntimeError('the page server did not start')

    def stop(self):
        stop_process(self.process)


class WebDriverError(RuntimeError):
    pass


class Browser:
    """One headless Chromium session."""

    def __init__(self, chromium, chromedriver):
        self.profile = tempfile.mkdtemp(prefix='bliptone-chromium-')
        self.port = free_port()
        self.base = f'http://127.0.0.1:{self.port}'
        self.driver = subprocess.Popen([chromedriver, f'--port={self.port}'],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        try:
            wait_until(lambda: self.driver.poll() is not None or answers(self.base + '/status'), 20, 'chromedriver')
            flags = CHROMIUM_FLAGS + [f'--user-data-dir={self.profile}']
            # Chromium's sandbox refuses to run as root; anyone else keeps it.
            if os.geteuid() == 0:
                flags.append('--no-sandbox')
            options = {'binary': chromium, 'args': flags}
            capabilities = {'capabilities': {'alwaysMatch': {'browserName': 'chrome', 'goog:chromeOptions': options}}}
            self.session = self.request('POST', '/session', capabilities)['sessionId']
            self.request('POST', self.path('/timeouts'), {'script': 120000, 'pageLoad': 30000})
        except BaseException:
            self.close()
            raise

    def path(self, tail):
        return f'/session/{self.session}{tail}'

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=300) as response:
                return json.load(response).get('value')
        except urllib.error.HTTPError as error:
            value = json.load(error).get('value', {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message', '').splitlines()[0]}") from None

    def go(self, url):
        self.request('POST', self.path('/url'), {'url': url})

    def run(self, script, *args):
        """Runs script as a function body with arguments; its return value."""
        return self.request('POST', self.path('/execute/sync'), {'script': script, 'args': list(args)})

    def element(self, css):
        found = self.request('POST', self.path('/element'), {'using': 'css selector', 'value': css})
        return next(iter(found.values()))

    def send_keys(self, css, text):
        self.request('POST', self.path(f'/element/{self.element(css)}/value'), {'text': text})

    def click(self, css):
        self.request('POST', self.path(f'/element/{self.element(css)}/click'), {})

    def screenshot(self, path):
        with open(path, 'wb') as out:
            out.write(base64.b64decode(self.request('GET', self.path('/screenshot'))))

    def set_window_size(self, width, height):
        self.request('POST', self.path('/window/rect'), {'width': width, 'height': height})

    def memory_bytes(self):
        """The proportional set size of the browser's processes (every
        descendant of chromedriver), shared pages split between them."""
        children = {}
        for entry in os.listdir('/proc'):
            try:
                with open(f'/proc/{entry}/stat') as stat:
                    parent = int(stat.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (ValueError, OSError, IndexError):
                continue
        total, pending = 0, list(children.get(self.driver.pid, []))
        while pending:
            pid = pending.pop()
            pending += children.get(pid, [])
            try:
                with open(f'/proc/{pid}/smaps_rollup') as rollup:
                    total += sum(int(line.split()[1]) * 1024 for line in rollup if line.startswith('Pss:'))
            except OSError:
                continue
        return total

    def close(self):
        if self.session:
            try:
                self.request('DELETE', self.path(''))
            except (WebDriverError, OSError):
                pass
            self.session = None
        stop_process(self.driver)
        shutil.rmtree(self.profile, ignore_errors=True)


class MemoryPeak:
    """The browser's memory (Browser.memory_bytes) before a block of code
    and at most while it runs, sampled ten times a second."""

    def __init__(self, browser):
        self.browser = browser
        self.before = self.peak = 0
        self.done = threading.Event()
        self.watcher = threading.Thread(target=self.watch)

    def watch(self):
        while not self.done.wait(0.1):
            self.peak = max(self.peak, self.browser.memory_bytes())

    def __enter__(self):
        self.before = self.peak = self.browser.memory_bytes()
        self.watcher.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.watcher.join()


def make_song(path):
    """Three minutes of a song-like sound (a slow sweep, a steady tone, a
    tremolo), stereo at 44100 Hz, in the format path's ending names."""
    subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', path, 'synth', '180', 'sine', '200-1000', 'sine', '440',
                    'tremolo', '2', '50', 'vol', '0.6'], check=True)


class Page:
    """The Bliptone page in a browser: its controls by what they mean."""

    def __init__(self, browser, url):
        self.browser = browser
        self.url = url

    def load(self):
        self.browser.go(self.url)
        wait_until(lambda: self.browser.run('return !!window.bliptone && window.bliptone.ready !== false'), 20, 'the page script')

    def choose_file(self, path):
        self.browser.send_keys('#file-input', path)
        # Decoding (or not) goes on after the pick; the line names the file
        # from the pick on (the page was loaded afresh).
        wait_until(lambda: self.browser.run(
            'return document.getElementById("source-info").textContent.startsWith(arguments[0]) &&'
            ' !window.bliptone.decoding', os.path.basename(path)), 60, 'the file pick')

    def set(self, **fields):
        """Form fields by id (underscores for dashes): values for inputs and
        selects, booleans for check boxes and radio buttons."""
        for name, value in fields.items():
            self.browser.run('''
                const field = document.getElementById(arguments[0]);
                if (typeof arguments[1] === 'boolean') field.checked = arguments[1]; else field.value = arguments[1];
                field.dispatchEvent(new Event('change'));''', name.replace('_', '-'), value)

    def state(self):
        return self.browser.run('return window.bliptone.state')

    def text(self, element_id):
        return self.browser.run('return document.getElementById(arguments[0]).textContent', element_id)

    def play(self, timeout_s=120):
        """The state the run settles in; 'blocked' when Play is disabled."""
        # The settings are checked as they change; the last check decides.
        wait_until(lambda: not self.browser.run('return window.bliptone.checking'), 20, 'the settings check')
        if self.browser.run('return document.getElementById("play").disabled'):
            return 'blocked'
        self.browser.run('window.bliptone.state = "starting"')
        self.browser.click('#play')
        return self.wait_settled(timeout_s)

    def answer(self, text, timeout_s=120):
        """Types text into the console; the state the run settles in after
        it. The state is marked first, so that the question answered is not
        taken for the next one, whenever the page handles the keys."""
        self.browser.run('window.bliptone.state = "answering"')
        self.browser.send_keys('#console-input', text)
        return self.wait_settled(timeout_s)

    def wait_settled(self, timeout_s=120):
        return wait_until(lambda: (lambda s: s if s in ('done', 'error', 'waiting') else None)(self.state()),
                          timeout_s, 'the run')

    def value(self, name):
        return self.browser.run(f'return window.bliptone[arguments[0]]', name)

    def wav(self):
        return base64.b64decode(self.browser.run('return window.bliptone.wavBase64()'))
