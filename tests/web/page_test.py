"""The page in headless Chromium against the native build.

    page_test.py PAGE_DIR BIN_DIR ARTEFACT_DIR CHROMIUM CHROMEDRIVER

Each case loads the page from a local server, feeds it a generated file
through its file input, plays it and compares what the page made with what
the native program makes from the same file and settings: the sound sample
for sample, the program's standard output and standard error character for
character. A screenshot of the page after a render is kept in ARTEFACT_DIR.
"""
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, Page, PageServer, wait_until  # noqa: E402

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
                settings = dict(BLIPTONE_CPU=cpu, BLIPTONE_SPEAKER=speaker, BLIPTONE_RATE=str(rate))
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
                self.assertEqual(self.browser.run('return window.bliptone.result.status'), status)
                # The report counts every width written: one a sample, one
                # more between two samples where BLIPIRQ sends midpoints.
                report = self.browser.run('return window.bliptone.report')
                self.assertIn(program, report['text'])
                self.assertEqual(report['json']['program'], program)
                played = (11025 + 1) // 2 if '/C' in options else 11025
                midpoints = program == 'blipirq' and number < 10000
                self.assertEqual(report['json']['widths_written'], 2 * played - 1 if midpoints else played)
        # The whole page after the last render, BLIPIRQ at 11025 Hz.
        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        self.browser.set_window_size(1280, self.browser.run('return document.documentElement.scrollHeight') + 140)
        self.browser.screenshot(os.path.join(ARTEFACT_DIR, 'page-after-render.png'))
        self.browser.set_window_size(1280, 2000)

    def test_program_errors_show_on_its_console(self):
        path = self.write('tones.raw', tone_samples(500))
        self.page.choose_file(path)
        self.page.set(**self.command_line_fields('blipirq', 30000, '286-12', 'line', 48000, []))
        self.assertEqual(self.page.play(), 'done')
        _, stdout, stderr, status = native_run('blipirq', ['tones.raw', '30000'], {}, self.work.name)
        self.assertEqual(status, 255)
        self.assertIn('Frequency too high', stderr)
        self.assertEqual(self.page.value('stdout'), stdout)
        self.assertEqual(self.page.value('stderr'), stderr)
        self.assertEqual(self.browser.run('return window.bliptone.result.status'), 255)
        self.assertIn('ended with status 255', self.browser.run('return document.getElementById("status").textContent'))

    def test_dialogue_typed_into_the_console(self):
        path = self.write('talk.raw', tone_samples(3000))
        self.page.choose_file(path)
        self.page.set(program='blipfar', cpu='286-12', raw_file=True, form_dialogue=True)
        self.assertEqual(self.page.play(), 'waiting')
        # Names and numbers end with Enter; the yes/no questions take one key.
        for answer in ['talk.raw\n', '30\n', 'n', 'y', '0\n']:
            self.browser.send_keys('#console-input', answer.replace('\n', '\ue007'))
            settled = self.page.wait_settled()
        self.assertEqual(settled, 'done', self.page.value('message'))
        wav, stdout, stderr, status = native_run('blipfar', [], dict(BLIPTONE_CPU='286-12'), self.work.name,
                                                 stdin=b'talk.raw\n30\nn\ny\n0\n')
        self.assertEqual(self.page.value('stdout'), stdout)
        self.assertEqual(wav_pcm(self.page.wav()), wav_pcm(wav))
        screen = self.browser.run('return document.getElementById("console-screen").textContent')
        # The answers are on the screen as a DOS console shows them.
        self.assertIn('What file do you want to hear? talk.raw\n', screen)
        self.assertIn('Is the data in signed format? n\nIs the sound in stereo format? y\n', screen)

    def test_long_render_shows_progress_and_stops(self):
        # The largest file BLIPIRQ's far memory holds: 68 s of sound at 8000 Hz.
        path = self.write('long.raw', tone_samples(544508))
        self.page.choose_file(path)
        self.page.set(program='blipirq', frequency='8000', raw_file=True, quality_report=True)
        self.browser.run('window.bliptone.state = "starting"')
        self.browser.click('#play')
        # The page's own script keeps running while the worker renders, and
        # the progress bar moves.
        progress = wait_until(lambda: self.browser.run(
            'const value = document.getElementById("progress").value;'
            'return window.bliptone.state === "running" && value > 0 && value < 1 ? value : 0;'), 60, 'progress')
        self.assertIn('Rendering:', self.browser.run('return document.getElementById("status").textContent'))
        self.browser.click('#stop')
        self.assertEqual(self.page.state(), 'idle')
        self.assertTrue(self.browser.run('return window.bliptone.worker === null'))
        self.assertLess(progress, 1)

    def test_unreadable_file_is_named_with_the_reason(self):
        path = self.write('noise.wav', bytes(range(256)) * 8)
        self.page.choose_file(path)
        self.assertEqual(self.page.state(), 'error')
        self.assertIn('noise.wav cannot be read as sound', self.page.value('message'))
        self.assertEqual(self.page.play(), 'error')
        self.assertIn('noise.wav cannot be read as sound', self.page.value('message'))

    def test_output_rate_out_of_range_is_refused(self):
        path = self.write('tones.raw', tone_samples(500))
        self.page.choose_file(path)
        for rate in ['5000', '200000', '44100.5', '']:
            with self.subTest(rate=rate):
                self.page.set(raw_file=True, output_rate=rate)
                self.assertEqual(self.page.play(), 'error')
                self.assertEqual(self.page.value('message'),
                                 f'Output rate {rate or "(empty)"}: expected a whole number from 8000 to 192000')

    def test_decoded_sound_is_converted_at_the_program_rate(self):
        buffer = io.BytesIO()
        with wave.open(buffer, 'wb') as wav:
            wav.setnchannels(2)
            wav.setsampwidth(2)
            wav.setframerate(44100)
            frames = bytearray()
            for n in range(22050):
                value = round(12000 * math.sin(2 * math.pi * 500 * n / 44100))
                frames += value.to_bytes(2, 'little', signed=True) * 2
            wav.writeframes(bytes(frames))
        path = self.write('half-second.wav', buffer.getvalue())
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
                self.assertEqual(self.browser.run('return window.bliptone.result.status'), 0)


if __name__ == '__main__':
    unittest.main(verbosity=2)
