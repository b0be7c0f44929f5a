"""The page in headless Chromium against the native build.

    page_test.py PAGE_DIR BIN_DIR ARTEFACT_DIR CHROMIUM CHROMEDRIVER

Each case loads the page from a local server, feeds it a generated file
through its file input, plays it and compares what the page made with what
the native program makes from the same file and settings: the sound sample
for sample, the program's standard output and standard error character for
character. A screenshot of the page after a render is kept in ARTEFACT_DIR.
"""
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, MemoryPeak, Page, PageServer, make_song, wait_until  # noqa: E402

PAGE_DIR, BIN_DIR, ARTEFACT_DIR, CHROMIUM, CHROMEDRIVER = map(os.path.abspath, sys.argv[1:6])
del sys.argv[1:6]


def tone_samples(count, rate_hz=11025):
    """8-bit unsigned: two tones and a slow sweep, full range, repeatable."""
    out = bytearray()
    for n in range(count):
        t = n / rate_hz
        value = 0.55 * math.sin(2 * math.pi * 440 * t) + 0.35 * math.sin(2 * math.pi * (300 + 900 * t) * t)
        out.append(max(0, min(255, round(value * 127) + 128)))
    return bytes(out)


def sine_wav(channels, amplitude, hz, count=22050, rate_hz=44100):
    """A 16-bit WAV file of a sine, the same on every channel."""
    buffer = io.BytesIO()
    with wave.open(buffer, 'wb') as wav:
        wav.setnchannels(channels)
        wav.setsampwidth(2)
        wav.setframerate(rate_hz)
        wav.writeframes(b''.join(round(amplitude * math.sin(2 * math.pi * hz * n / rate_hz)).to_bytes(
            2, 'little', signed=True) * channels for n in range(count)))
    return buffer.getvalue()


def wav_pcm(data):
    """The rate and the PCM bytes of a mono 16-bit WAV (plain PCM or
    WAVE_FORMAT_EXTENSIBLE, RIFF or RF64)."""
    assert data[:4] in (b'RIFF', b'RF64') and data[8:12] == b'WAVE', 'not a WAV file'
    rate, pcm, at = None, None, 12
    while at + 8 <= len(data):
        name, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], 'little')
        body = data[at + 8:at + 8 + size] if name != b'data' or size != 0xFFFFFFFF else data[at + 8:]
        if name == b'fmt ':
            channels, rate, bits = (int.from_bytes(body[2:4], 'little'), int.from_bytes(body[4:8], 'little'),
                                    int.from_bytes(body[14:16], 'little'))
            assert channels == 1 and bits == 16, 'not mono 16-bit'
        elif name == b'data':
            pcm = body
        at += 8 + size + (size & 1)
    return rate, pcm


def trace_widths(path):
    """The times (thousandths of a timer clock) and the counts of the widths
    written to port 0x42 while the speaker was connected, from a port trace."""
    widths, playing = [], False
    with open(path) as trace:
        for line in trace:
            time, kind, *rest = line.split()
            if kind != 'out':
                continue
            port, value = int(rest[0], 16), int(rest[1], 16)
            if port == 0x43 and value in (0x90, 0xB6):
                playing = value == 0x90
            elif port == 0x42 and playing:
                whole, _, fraction = time.partition('.')
                widths.append((int(whole) * 1000 + int((fraction + '000')[:3]), value))
    return widths


def native_run(program, args, settings, cwd, stdin=b''):
    """The native program on the same file: its WAV, stdout, stderr, status."""
    out_wav = os.path.join(cwd, 'native.wav')
    env = dict(os.environ, BLIPTONE_OUTPUT=out_wav, **settings)
    done = subprocess.run([os.path.join(BIN_DIR, program), *args], cwd=cwd, env=env, input=stdin,
                          capture_output=True, timeout=120)
    with open(out_wav, 'rb') as wav_file:
        wav_bytes = wav_file.read()
    return wav_bytes, done.stdout.decode(), done.stderr.decode(), done.returncode


class PageAgainstNative(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix='bliptone-page-')
        cls.server = PageServer(PAGE_DIR)
        try:
            cls.browser = Browser(CHROMIUM, CHROMEDRIVER)
        except BaseException:
            cls.server.stop()
            raise
        cls.browser.set_window_size(1280, 2000)
        cls.page = Page(cls.browser, cls.server.url)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()
        cls.work.cleanup()

    def setUp(self):
        self.page.load()

    @classmethod
    def song(cls):
        """Three minutes of a song-like sound, as an Ogg Vorbis file."""
        path = os.path.join(cls.work.name, 'song.ogg')
        if not os.path.exists(path):
            make_song(path)
        return path

    def keep_screenshot(self, name, element_id=None):
        """A screenshot of the whole page, or of it scrolled to one element."""
        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        if element_id:
            self.browser.run('document.getElementById(arguments[0]).scrollIntoView({block: "center"})', element_id)
        self.browser.screenshot(os.path.join(ARTEFACT_DIR, name))

    def write(self, name, data):
        path = os.path.join(self.work.name, name)
        with open(path, 'wb') as out:
            out.write(data)
        return path

    def command_line_fields(self, program, number, cpu, speaker, rate, options):
        fields = dict(program=program, cpu=cpu, speaker=speaker, output_rate=str(rate), raw_file=True,
                      option_c='/C' in options, option_s='/S' in options, option_v='/V' in options,
                      form_command=True)
        if program == 'blipirq':
            fields['frequency'] = str(number)
        else:
            fields.update(delay_by_count=True, delay=str(number))
        return fields

    def test_renders_as_the_native_build_does(self):
        # program, number, processor, speaker, output rate, options
        cases = [
            ('blipirq', 8000, '386dx-33', 'cone', 44100, ['/S']),
            ('blipfar', 40, '386dx-33', 'line', 48000, ['/C']),
            ('blipnear', 20, '486dx2-66', 'cone', 22050, ['/V']),
            ('blipirq', 11025, '286-12', 'line', 48000, []),
        ]
        path = self.write('tones.raw', tone_samples(11025))
        for program, number, cpu, speaker, rate, options in cases:
            with self.subTest(program=program, number=number, cpu=cpu, speaker=speaker, rate=rate, options=options):
                self.page.load()
                self.page.choose_file(path)
                self.page.set(**self.command_line_fields(program, number, cpu, speaker, rate, options))
                self.assertEqual(self.page.play(), 'done', self.page.value('message'))
                trace = os.path.join(self.work.name, 'tones.trace')
                settings = dict(BLIPTONE_CPU=cpu, BLIPTONE_SPEAKER=speaker, BLIPTONE_RATE=str(rate),
                                BLIPTONE_TRACE=trace)
                wav, stdout, stderr, status = native_run(program, ['tones.raw', str(number), *options],
                                                         settings, self.work.name)
                native_rate, native_pcm = wav_pcm(wav)
                page_rate, page_pcm = wav_pcm(self.page.wav())
                self.assertEqual(page_rate, native_rate)
                self.assertGreater(len(native_pcm), 0)
                self.assertEqual(len(page_pcm), len(native_pcm))
                self.assertTrue(page_pcm == native_pcm, 'the PCM differs from the native build')
                self.assertEqual(self.page.value('stdout'), stdout)
                self.assertEqual(self.page.value('stderr'), stderr)
                self.assertEqual(status, 0)
                # The download is named after the input, the program and its setting.
                setting = f'd{number}' if program != 'blipirq' else str(number)
                self.assertEqual(self.browser.run('return document.querySelector("#downloads a").download'),
                                 f'tones-{program}-{setting}.wav')
                # The report counts every width written: one a sample, one
                # more between two samples where BLIPIRQ sends midpoints;
                # they are the widths of the native program's port trace.
                report = self.browser.run('return window.bliptone.report')
                self.assertIn(program, report['text'])
                self.assertEqual(report['json']['program'], program)
                played = (11025 + 1) // 2 if '/C' in options else 11025
                midpoints = program == 'blipirq' and number < 10000
                self.assertEqual(report['json']['widths_written'], 2 * played - 1 if midpoints else played)
                counts = [count for _, count in trace_widths(trace)]
                self.assertEqual(report['json']['widths_written'], len(counts))
                self.assertEqual(report['json']['widths_used'], [min(counts), max(counts)])
        # The whole page after the last render, BLIPIRQ at 11025 Hz.
        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        self.browser.set_window_size(1280, self.browser.run('return document.documentElement.scrollHeight') + 140)
        self.browser.screenshot(os.path.join(ARTEFACT_DIR, 'page-after-render.png'))
        self.browser.set_window_size(1280, 2000)

    def test_program_errors_show_on_its_console_and_leave_no_result(self):
        # BLIPIRQ on an 8088 stops with its own error: no sound, so no
        # report, no player and no download, the reason beside Play.
        path = self.write('tones.raw', tone_samples(500))
        self.page.choose_file(path)
        self.page.set(**self.command_line_fields('blipirq', 11025, '8088-4.77', 'line', 48000, []))
        self.assertEqual(self.page.play(), 'error')
        _, stdout, stderr, status = native_run('blipirq', ['tones.raw', '11025'], dict(BLIPTONE_CPU='8088-4.77'),
                                               self.work.name)
        self.assertEqual(status, 255)
        self.assertIn('80286 or better processor required', stderr)
        self.assertEqual(self.page.value('stdout'), stdout)
        self.assertEqual(self.page.value('stderr'), stderr)
        self.assertEqual(self.page.value('errorAt'), 'run-error')
        self.assertEqual(self.page.text('run-error'),
                         'BLIPIRQ stopped with status 255: 80286 or better processor required')
        self.assertEqual(self.page.text('report'), '')
        self.assertEqual(self.page.text('downloads'), '')
        self.assertTrue(self.browser.run('return document.getElementById("player").hidden'))
        self.assertIsNone(self.page.value('result'))

    def test_dialogue_typed_into_the_console(self):
        # Names and numbers end with Enter; the yes/no questions take one key.
        # program, processor, answers as typed
        cases = [
            ('blipfar', '286-12', ['talk.raw\n', '30\n', 'n', 'y', '0\n']),
            ('blipirq', '386dx-33', ['talk.raw\n', '8000\n', 'y', 'n']),
        ]
        path = self.write('talk.raw', tone_samples(3000))
        for program, cpu, answers in cases:
            with self.subTest(program=program):
                self.page.load()
                self.page.choose_file(path)
                self.page.set(program=program, cpu=cpu, raw_file=True, form_dialogue=True)
                self.assertEqual(self.page.play(), 'waiting')
                runs = self.page.value('runs')
                for index, answer in enumerate(answers):
                    settled = self.page.answer(answer.replace('\n', '\ue007'))
                    if program == 'blipfar' and index == 2:
                        self.browser.set_window_size(1280, 1100)
                        self.keep_screenshot('page-dialogue-waiting.png', 'console-screen')
                        self.browser.set_window_size(1280, 2000)
                self.assertEqual(settled, 'done', self.page.value('message'))
                # One run from power-on to its exit, answered while it waits.
                self.assertEqual(self.page.value('runs'), runs)
                self.assertEqual(self.page.value('instances'), 1)
                typed = ''.join(answer if answer.endswith('\n') else answer + '\n' for answer in answers)
                wav, stdout, stderr, status = native_run(program, [], dict(BLIPTONE_CPU=cpu), self.work.name,
                                                         stdin=typed.encode())
                self.assertEqual(status, 0)
                self.assertEqual(self.page.value('stdout'), stdout)
                self.assertEqual(self.page.value('stderr'), stderr)
                self.assertTrue(wav_pcm(self.page.wav()) == wav_pcm(wav), 'the PCM differs from the native build')
                screen = self.browser.run('return document.getElementById("console-screen").textContent')
                # The answers are on the screen as a DOS console shows them,
                # the banner once: it cleared the screen once.
                self.assertIn('What file do you want to hear? talk.raw\n', screen)
                self.assertEqual(screen.count('Plays 8-bit sample files'), 1)
                self.assertNotIn('C:\\BLIPTONE>', screen)
                questions = 'Is the data in signed format? {}\nIs the sound in stereo format? {}\n'
                self.assertIn(questions.format(*[answer for answer in answers if len(answer) == 1]), screen)

    def test_dialogue_waiting_stops_and_plays_again(self):
        # The run waiting for an answer goes with its worker on Stop, and on
        # Play a new one asks again from the start.
        self.page.choose_file(self.write('talk.raw', tone_samples(3000)))
        self.page.set(program='blipfar', cpu='286-12', raw_file=True, form_dialogue=True)
        self.assertEqual(self.page.play(), 'waiting')
        self.assertEqual(self.page.answer('talk.raw\ue007'), 'waiting')
        self.assertFalse(self.browser.run('return document.getElementById("stop").disabled'))
        self.browser.click('#stop')
        self.assertEqual(self.page.state(), 'idle')
        self.assertTrue(self.browser.run('return window.bliptone.worker === null'))
        self.assertEqual(self.page.play(), 'waiting')
        self.assertEqual(self.page.value('instances'), 1)
        screen = self.browser.run('return document.getElementById("console-screen").textContent')
        self.assertTrue(screen.rstrip().endswith('What file do you want to hear?'), screen)

    def test_too_long_for_the_dialogue_says_what_fits(self):
        # The dialogue is one run of the program, which refuses the file;
        # the page says how many seconds fit and how to play it whole.
        self.page.choose_file(self.write('long.raw', tone_samples(70000)))
        self.page.set(program='blipnear', cpu='386dx-33', raw_file=True, delay_by_count=True, delay='30',
                      form_dialogue=True)
        self.assertEqual(self.page.play(), 'waiting')
        self.assertEqual(self.page.answer('long.raw\ue007'), 'error')
        self.assertIn('File too large', self.page.value('stderr'))
        self.assertEqual(self.page.value('errorAt'), 'run-error')
        self.assertRegex(self.page.text('run-error'),
                         r'^BLIPNEAR stopped with status 255: File too large: must be less than 65535 bytes\. '
                         r'long\.raw: \d+\.\d s is too long for blipnear: \d+\.\d s fit at \d+ Hz; '
                         r'with "Command line" the page plays it in parts\.$')

    def test_long_render_shows_progress_and_stops(self):
        # The largest file BLIPIRQ's far memory holds: 68 s of sound at 8000 Hz.
        path = self.write('long.raw', tone_samples(544508))
        self.page.choose_file(path)
        self.page.set(program='blipirq', frequency='8000', raw_file=True, quality_report=True)
        # The page's own script keeps running while the worker renders, and
        # the progress bar moves. The render takes well under a second, so
        # the page itself presses Stop as the first progress shows, in the
        # same turn of its event loop: the render cannot end in between,
        # however late this process gets to look.
        self.browser.run('''
            const status = document.getElementById("status");
            window.stoppedWhileRendering = new Promise((resolve) => {
                const observer = new MutationObserver(() => {
                    const progress = document.getElementById("progress").value;
                    if (window.bliptone.state !== "running" || !(progress > 0)) return;
                    observer.disconnect();
                    const seen = { progress, status: status.textContent };
                    document.getElementById("stop").click();
                    resolve(seen);
                });
                observer.observe(status, { childList: true, characterData: true, subtree: true });
            });''')
        self.browser.run('window.bliptone.state = "starting"')
        self.browser.click('#play')
        seen = self.browser.run('return window.stoppedWhileRendering')
        self.assertIn('Rendering:', seen['status'])
        self.assertLess(seen['progress'], 1)
        self.assertEqual(self.page.state(), 'idle')
        self.assertTrue(self.browser.run('return window.bliptone.worker === null'))

    def test_file_errors_show_at_the_file_picker(self):
        self.assertEqual(self.page.play(), 'error')
        self.assertEqual(self.page.value('message'), 'Choose a sound file first.')
        self.assertEqual(self.page.value('errorAt'), 'file-error')
        self.assertEqual(self.page.text('file-error'), 'Choose a sound file first.')
        path = self.write('noise.wav', bytes(range(256)) * 8)
        self.page.choose_file(path)
        self.assertEqual(self.page.state(), 'error')
        self.assertEqual(self.page.value('errorAt'), 'file-error')
        self.assertIn('noise.wav cannot be read as sound', self.page.text('file-error'))
        self.assertEqual(self.page.play(), 'error')
        self.assertEqual(self.page.value('errorAt'), 'file-error')
        self.assertIn('tick "Raw 8-bit samples"', self.page.text('file-error'))
        self.assertEqual(self.page.text('settings-error') + self.page.text('run-error'), '')
        self.browser.set_window_size(1280, 900)
        self.keep_screenshot('page-error-at-file-picker.png', 'file-error')
        self.browser.set_window_size(1280, 2000)
        # Raw samples clear it.
        self.page.set(raw_file=True)
        self.assertEqual(self.page.text('file-error'), '')

    def test_settings_out_of_range_block_play(self):
        # As bliptone refuses them: the program's ranges, the machine's settings.
        path = self.write('tones.raw', tone_samples(500))
        rate_message = 'Output rate {}: expected a whole number from 8000 to 192000'
        cases = [
            (dict(program='blipfar', delay_by_count=True, delay='40000'), 'delay-info',
             'blipfar takes a delay of 1 to 32767, not 40000'),
            (dict(program='blipnear', delay_by_count=True, delay='0'), 'delay-info',
             'blipnear takes a delay of 1 to 32767, not 0'),
            (dict(program='blipirq', frequency='50000'), 'frequency-info', None),
            (dict(program='blipirq', frequency='999'), 'frequency-info', None),
            (dict(output_rate='5000'), 'output-rate-info', rate_message.format('5000')),
            (dict(output_rate='200000'), 'output-rate-info', rate_message.format('200000')),
            (dict(output_rate='44100.5'), 'output-rate-info', rate_message.format('44100.5')),
            (dict(output_rate=''), 'output-rate-info', rate_message.format('(empty)')),
        ]
        for fields, place, message in cases:
            with self.subTest(**fields):
                self.page.load()
                self.page.choose_file(path)
                self.page.set(raw_file=True, **fields)
                self.assertEqual(self.page.play(), 'blocked')
                self.assertEqual(self.page.value('errorAt'), place)
                if message:
                    self.assertEqual(self.page.text(place), message)
                else:
                    self.assertIn(fields['frequency'], self.page.text(place))
                self.assertEqual(self.page.value('runs'), 0)
                # Set right, Play runs again.
                self.page.set(delay='40', frequency='11025', output_rate='48000')
                self.assertEqual(self.page.play(), 'done', self.page.value('message'))

    def test_decoded_sound_is_converted_at_the_program_rate(self):
        path = self.write('half-second.wav', sine_wav(2, 12000, 500))
        # Made at the rate BLIPIRQ really plays when asked for 8000 Hz, in
        # the format the options tell it: a sine from 0 starts at the
        # middle of the unsigned range, at 0 when signed; two channels
        # carry each sample twice.
        rate_hz = 1193182 / (1193182 // 16000 + 1) / 2
        for signed, two_channels in [(False, False), (True, False), (False, True)]:
            with self.subTest(signed=signed, two_channels=two_channels):
                self.page.load()
                self.page.choose_file(path)
                self.page.set(program='blipirq', frequency='8000', raw_file=False, option_s=signed,
                              option_c=two_channels)
                self.assertEqual(self.page.play(), 'done', self.page.value('message'))
                self.assertEqual(self.browser.run('return window.bliptone.sample.name'), 'half-second.raw')
                self.assertAlmostEqual(self.browser.run('return window.bliptone.played.rateHz'), rate_hz, places=3)
                data = bytes(self.browser.run('return Array.from(window.bliptone.sample.bytes)'))
                step = 2 if two_channels else 1
                self.assertEqual(len(data), round(0.5 * rate_hz) * step)
                if two_channels:
                    self.assertEqual(data[0::2], data[1::2])
                self.assertEqual(data[0], 0 if signed else 128)
                self.assertEqual(self.browser.run('return window.bliptone.result.name'),
                                 'half-second-blipirq-8000.wav')


    def test_play_waits_while_the_file_decodes(self):
        path = self.song()
        # The browser decodes the song in about half a second; held here
        # until released, the decoding lasts as long as the checks on it take.
        self.browser.run('''
            const decode = BaseAudioContext.prototype.decodeAudioData;
            const held = new Promise((resolve) => { window.releaseDecoding = resolve; });
            BaseAudioContext.prototype.decodeAudioData = async function (...args) {
                await held;
                return decode.apply(this, args);
            };''')
        self.browser.send_keys('#file-input', path)
        # At once: decoding, and Play waits for it.
        self.assertEqual(self.page.state(), 'decoding')
        self.assertTrue(self.browser.run('return document.getElementById("play").disabled'))
        self.assertIn('decoding', self.page.text('source-info'))
        self.browser.click('#play')
        self.assertEqual(self.page.text('file-error'), '')
        self.assertEqual(self.page.state(), 'decoding')
        self.browser.run('window.releaseDecoding()')
        wait_until(lambda: not self.page.value('decoding'), 60, 'the decoding')
        self.assertEqual(self.page.text('file-error'), '')
        self.assertIn('song.ogg: 180.00 s', self.page.text('source-info'))
        self.assertFalse(self.browser.run('return document.getElementById("play").disabled'))
        # The press while it decoded started nothing.
        self.assertEqual(self.page.value('runs'), 0)

    def test_result_plays_with_controls_and_stops(self):
        path = self.write('tones.raw', tone_samples(3 * 11025))
        self.page.choose_file(path)
        self.page.set(**self.command_line_fields('blipfar', 40, '286-12', 'cone', 48000, []))
        audio = 'return document.getElementById("result-audio")'
        # The result lasts two seconds: looped, it is still playing when the
        # checks below come and when Stop is pressed, however slow the machine.
        self.browser.run(audio + '.loop = true')
        self.assertEqual(self.page.play(), 'done', self.page.value('message'))
        self.assertTrue(self.browser.run(audio + '.controls'))
        self.assertTrue(self.browser.run(audio + '.src').startswith('blob:'))
        seconds = self.browser.run('return window.bliptone.result.seconds')
        wait_until(lambda: self.browser.run(audio + '.currentTime') > 0.2, 20, 'the result playing')
        self.assertAlmostEqual(self.browser.run(audio + '.duration'), seconds, places=3)
        self.assertTrue(self.page.value('playing'))
        self.assertEqual(self.page.text('player-info'), 'Playing tones-blipfar-d40.wav')
        self.assertFalse(self.browser.run('return document.getElementById("stop").disabled'))
        self.browser.set_window_size(1280, 1100)
        self.keep_screenshot('page-result-playing.png', 'run-section')
        self.browser.set_window_size(1280, 2000)
        self.browser.click('#stop')
        self.assertTrue(self.browser.run(audio + '.paused'))
        self.assertEqual(self.browser.run(audio + '.currentTime'), 0)
        self.assertFalse(self.page.value('playing'))
        self.assertTrue(self.browser.run('return document.getElementById("stop").disabled'))
        # Play again plays the same result from its start, without a render.
        runs = self.page.value('runs')
        self.browser.click('#play')
        wait_until(lambda: self.browser.run(audio + '.currentTime') > 0.1, 20, 'the result playing again')
        self.assertEqual(self.page.value('runs'), runs)
        # A setting changed renders again.
        self.page.set(delay='41')
        self.assertEqual(self.page.play(), 'done', self.page.value('message'))
        self.assertEqual(self.page.value('runs'), runs + 1)

    def test_spectrograms_share_one_frequency_axis(self):
        # A 3 kHz tone at 11025 Hz, rendered at 48000 Hz: its row is at
        # one height in both pictures, whose axes run to 24 kHz.
        tone = bytes(max(0, min(255, round(100 * math.sin(2 * math.pi * 3000 * n / 11025)) + 128))
                     for n in range(11025))
        self.page.choose_file(self.write('tone.raw', tone))
        self.page.set(**self.command_line_fields('blipirq', 11025, '386dx-33', 'line', 48000, []))
        self.assertEqual(self.page.play(), 'done', self.page.value('message'))
        rows = self.browser.run('''
            const rows = {};
            for (const name of ['source', 'result']) {
                const plot = window.bliptone.spectra[name];
                const canvas = document.getElementById(name + '-spectrum');
                const column = canvas.getContext('2d').getImageData(plot.x + plot.width / 2, plot.y, 1, plot.height).data;
                // Below 5 kHz, under the PWM carrier of the result.
                let brightest = 0, level = -1;
                for (let y = Math.round(plot.height * (1 - 5000 / 24000)); y < plot.height; ++y) {
                    const sum = column[4 * y] + column[4 * y + 1] + column[4 * y + 2];
                    if (sum > level) { level = sum; brightest = y; }
                }
                rows[name] = { row: brightest, plot, canvas: [canvas.width, canvas.height] };
            }
            return rows;''')
        source, result = rows['source'], rows['result']
        self.assertEqual(source['plot'], result['plot'])
        expected = round(source['plot']['height'] * (1 - 3000 / 24000))
        self.assertLessEqual(abs(source['row'] - expected), 2)
        self.assertLessEqual(abs(result['row'] - expected), 2)
        # Room outside the picture for the labels: frequencies left, seconds
        # below, the dB legend right.
        plot = source['plot']
        width, height = source['canvas']
        self.assertGreaterEqual(plot['x'], 40)
        self.assertGreaterEqual(height - plot['y'] - plot['height'], 18)
        self.assertGreaterEqual(width - plot['x'] - plot['width'], 50)

    def test_opened_as_a_file_says_how_to_serve_it(self):
        self.browser.go('file://' + os.path.join(PAGE_DIR, 'index.html'))
        wait_until(lambda: self.browser.run('return document.readyState === "complete"'), 20, 'the page')
        self.assertFalse(self.browser.run('return document.getElementById("served-from-file").hidden'))
        self.assertEqual(self.page.text('serve-command'),
                         f'python3 -m http.server 8000 --bind 127.0.0.1 --directory {PAGE_DIR}')
        # Served, it says nothing of it.
        self.page.load()
        self.assertTrue(self.browser.run('return document.getElementById("served-from-file").hidden'))

    def test_installed_page_renders(self):
        # cmake --install puts the page in share/bliptone/web, where it is served.
        prefix = os.path.join(self.work.name, 'prefix')
        subprocess.run(['cmake', '--install', os.path.dirname(PAGE_DIR), '--prefix', prefix], check=True,
                       capture_output=True, timeout=120)
        server = PageServer(os.path.join(prefix, 'share', 'bliptone', 'web'))
        try:
            installed = Page(self.browser, server.url)
            installed.load()
            installed.choose_file(self.write('tones.raw', tone_samples(2000)))
            installed.set(raw_file=True)
            self.assertEqual(installed.play(), 'done', installed.value('message'))
            if os.path.exists(os.path.join(PAGE_DIR, 'dos', 'BLIPIRQ.COM')):
                self.assertIn('dos/BLIPIRQ.COM', self.browser.run(
                    'return [...document.querySelectorAll("#downloads a")].map((a) => a.getAttribute("href")).join(" ")'))
        finally:
            server.stop()

    def test_defaults_are_the_command_lines(self):
        # The page's program and setting untouched, and bliptone play given
        # none, play the same: their reports name the same program and setting.
        path = self.write('default.wav', sine_wav(1, 9000, 300))
        self.page.choose_file(path)
        self.assertEqual(self.page.play(), 'done', self.page.value('message'))
        page_report = self.browser.run('return window.bliptone.report.json')
        report_path = os.path.join(self.work.name, 'default.json')
        subprocess.run([os.path.join(BIN_DIR, 'bliptone'), 'play', path, '-o', os.path.join(self.work.name, 'd.wav'),
                        '--report-json', report_path], check=True, capture_output=True, timeout=120)
        with open(report_path) as report:
            native_report = json.load(report)
        setting = lambda report: {figure: report.get(figure) for figure in ['program', 'profile', 'delay', 'rate_asked_hz']}
        self.assertEqual(setting(page_report), setting(native_report))

    def test_long_file_plays_in_parts_as_the_native_build_does(self):
        # Three and a half times what BLIPNEAR holds: parts back to back,
        # each the native program's own sound from its own first width.
        data = tone_samples(229000)
        path = self.write('long.raw', data)
        self.page.choose_file(path)
        self.page.set(**self.command_line_fields('blipnear', 30, '386dx-33', 'cone', 48000, []))
        self.assertEqual(self.page.play(timeout_s=300), 'done', self.page.value('message'))
        plan = self.page.value('plan')
        parts, (lowest, highest), cuts = plan['parts'], plan['prefix'], plan['cuts']
        self.assertGreaterEqual(len(parts), 4)
        self.assertIn(f'in {len(parts)} parts played back to back', self.page.text('status'))
        self.assertEqual((lowest, highest), (min(data), max(data)))
        # The parts' own samples tile the file; each part fits the program.
        self.assertEqual([part['ownBegin'] for part in parts[1:]], [part['ownEnd'] for part in parts[:-1]])
        self.assertEqual((parts[0]['ownBegin'], parts[-1]['ownEnd']), (0, len(data)))
        rate, page_pcm = wav_pcm(self.page.wav())
        joined = b''
        for index, (part, (cut_from, cut_to)) in enumerate(zip(parts, cuts)):
            sample = bytes([lowest, highest]) + data[part['leadBegin']:part['runOnEnd']]
            self.assertLessEqual(len(sample), 65534)
            sample_path = self.write(f'part{index}.raw', sample)
            trace = os.path.join(self.work.name, f'part{index}.trace')
            wav, _, _, status = native_run('blipnear', [os.path.basename(sample_path), '30'],
                                           dict(BLIPTONE_CPU='386dx-33', BLIPTONE_TRACE=trace), self.work.name)
            self.assertEqual(status, 0)
            widths = trace_widths(trace)
            self.assertEqual(len(widths), len(sample))
            # Its own sound starts at its own first sample's width.
            self.assertEqual(part['firstWrite'], 2 + part['ownBegin'] - part['leadBegin'])
            if index == 0:
                self.assertEqual(cut_from, round(widths[part['firstWrite']][0] * rate / (1193182 * 1000)))
            joined += wav_pcm(wav)[1][2 * cut_from:2 * cut_to]
        self.assertTrue(page_pcm == joined, 'the joined PCM differs from the native parts')
        # The parts add up to the length of one run of the whole file.
        played_rate = self.browser.run('return window.bliptone.played.rateHz')
        self.assertLessEqual(abs(len(page_pcm) // 2 - len(data) * rate / played_rate), 2)
        # Every sample's width once on the joined time line.
        self.assertEqual(self.browser.run('return window.bliptone.report.json.widths_written'), len(data))

    def test_three_minute_song_plays_whole(self):
        self.page.choose_file(self.song())
        self.page.set(quality_report=False)
        # The browser's memory while it converts and renders.
        with MemoryPeak(self.browser) as memory:
            self.assertEqual(self.page.play(timeout_s=300), 'done', self.page.value('message'))
        result = self.page.value('result')
        self.assertGreater(result['parts'], 1)
        self.assertAlmostEqual(result['seconds'], 180, delta=0.05)
        self.assertIn(f'in {result["parts"]} parts played back to back', self.page.text('status'))
        rate, pcm = wav_pcm(self.page.wav())
        self.assertEqual(len(pcm) // 2, round(result['seconds'] * rate))
        # No gap where parts meet: no 10 ms without sound anywhere.
        samples = memoryview(pcm).cast('h')
        window = rate // 100
        quiet = [at for at in range(0, len(samples) - window, window)
                 if max(abs(v) for v in samples[at:at + window]) < 200]
        self.assertEqual(quiet, [])
        print(f'\n3-minute song: {result["parts"]} parts, rendered in {self.page.value("elapsedMs") / 1000:.2f} s, '
              f'browser memory {memory.before / 2**20:.0f} MB before, {memory.peak / 2**20:.0f} MB at most', file=sys.stderr)
        self.browser.set_window_size(1280, self.browser.run('return document.documentElement.scrollHeight') + 140)
        self.keep_screenshot('page-three-minute-song.png')
        self.browser.set_window_size(1280, 2000)


if __name__ == '__main__':
    unittest.main(verbosity=2)
