"""The page beside the native build, measured in one run:

    web_page.py PAGE_DIR BIN_DIR SAMPLE_FILE [OTHER_PAGE_DIR]

With OTHER_PAGE_DIR (another build's page, say main's) every figure of the
page is measured for both, side by side in the same run.

- render speed: the same sample file and settings rendered by the native
  program (start to exit, WAV written) and by the page in headless Chromium
  (the worker's run, from a new WebAssembly instance to the last sample, the
  quality report off), best of five each, and their ratio;
- a 3-minute song (an Ogg file made with sox), played whole in parts with
  the page's defaults, against `bliptone play --split -o` with its defaults
  (best of three each): the page's worker (every part, a new WebAssembly
  instance each), the page from Play to the result (the browser's
  conversion too) and the native command (its conversion and its parts,
  four at a time); and the browser's memory (the proportional set size of
  its processes) before and at most during the page's run;
- the dialogue: the time from the Enter of its last answer to the first
  sound of the run (the page's first progress), best of five, BLIPFAR on a
  small file;
- load size: the bytes the page fetches to render with one program (HTML,
  CSS, scripts, the delay calculator, the players' module: one for all
  three, or that program's own in a page that has one each),
  gzip-compressed as a server would send them, and the whole folder.
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from browser import Browser, MemoryPeak, Page, PageServer, make_song  # noqa: E402

RUNS = 5
CASES = [  # label, program, number, processor
    ('blipfar delay 40, 386dx-33', 'blipfar', 40, '386dx-33'),
    ('blipirq 22050 Hz, 386dx-33', 'blipirq', 22050, '386dx-33'),
    ('blipirq 8000 Hz doubled, 286-12', 'blipirq', 8000, '286-12'),
]
PAGE_FILES = ['index.html', 'style.css', 'app.js', 'console.js', 'analysis.js', 'wav.js', 'worker.js',
              'bliptone_core.js', 'bliptone_core.wasm']
# Marks the Enter of the next answer typed into the console and the first
# progress of the run after it, in the page's own clock.
WATCH_ANSWER = """
    window.answerAt = null; window.soundAt = null;
    document.getElementById('console-input').addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && window.answerAt === null) window.answerAt = performance.now();
    }, true);
    const status = document.getElementById('status');
    new MutationObserver(() => {
        if (window.answerAt !== null && window.soundAt === null && status.textContent.startsWith('Rendering:'))
            window.soundAt = performance.now();
    }).observe(status, {childList: true, characterData: true, subtree: true});
"""


def native_seconds(bin_dir, program, number, cpu, sample, work):
    best = None
    env = dict(os.environ, BLIPTONE_CPU=cpu, BLIPTONE_OUTPUT=os.path.join(work, 'native.wav'))
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([os.path.join(bin_dir, program), sample, str(number)], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def page_seconds(page, program, number, cpu, sample):
    best = None
    for _ in range(RUNS):
        page.load()
        page.choose_file(sample)
        fields = dict(program=program, cpu=cpu, raw_file=True, quality_report=False, output_rate='48000')
        if program == 'blipirq':
            fields['frequency'] = str(number)
        else:
            fields.update(delay_by_count=True, delay=str(number))
        page.set(**fields)
        if page.play(timeout_s=600) != 'done':
            raise RuntimeError(page.value('message'))
        elapsed = page.value('elapsedMs') / 1000
        best = elapsed if best is None else min(best, elapsed)
    seconds_of_sound = page.value('result')['seconds']
    return best, seconds_of_sound


def native_song_seconds(bin_dir, song, work):
    native = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([os.path.join(bin_dir, 'bliptone'), 'play', song, '--split', '--quiet', '-o',
                        os.path.join(work, 'song.wav')], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        native.append(time.perf_counter() - start)
    return min(native)


def song_case(label, page, song, native):
    worker, whole, before, peak = [], [], None, 0
    for _ in range(3):
        page.load()
        page.choose_file(song)
        page.set(quality_report=False)
        with MemoryPeak(page.browser) as memory:
            start = time.perf_counter()
            state = page.play(timeout_s=600)
            whole.append(time.perf_counter() - start)
        if state != 'done':
            raise RuntimeError(page.value('message'))
        worker.append(page.value('elapsedMs') / 1000)
        before, peak = memory.before, max(peak, memory.peak)
    parts = page.value('result')['parts']
    print(f'{label + " 3-minute song, defaults, in " + str(parts) + " parts (best of 3)":<60}')
    print(f'{"  page worker / page Play to result / native bliptone play":<60} '
          f'{min(worker):.2f} s / {min(whole):.2f} s / {native:.2f} s')
    print(f'{"  browser memory before / at most during the page run":<60} '
          f'{before / 2**20:.0f} MB / {peak / 2**20:.0f} MB')


def dialogue_case(label, page, sample):
    answers = [os.path.basename(sample) + '\ue007', '40\ue007', 'n', 'n']
    best = None
    for _ in range(RUNS):
        page.load()
        page.choose_file(sample)
        page.set(program='blipfar', cpu='386dx-33', raw_file=True, form_dialogue=True)
        if page.play() != 'waiting':
            raise RuntimeError(page.value('message'))
        for answer in answers:
            page.browser.send_keys('#console-input', answer)
            page.wait_settled()
        page.browser.run(WATCH_ANSWER)
        page.browser.send_keys('#console-input', '0\ue007')
        if page.wait_settled() != 'done':
            raise RuntimeError(page.value('message'))
        elapsed = page.browser.run('return window.soundAt - window.answerAt') / 1000
        best = elapsed if best is None else min(best, elapsed)
    print(f'{label + " dialogue: last answer to its sound (best of 5)":<60} {best * 1000:9.1f} ms')


def size_line(label, paths):
    raw = sum(os.path.getsize(path) for path in paths)
    packed = sum(len(gzip.compress(open(path, 'rb').read(), 9)) for path in paths)
    print(f'{label:<60} {raw / 1024:9.0f} KB   gzip {packed / 1024:.0f} KB')


def players_files(page_dir, program):
    """The players' module the page loads to run program."""
    shared = os.path.join(page_dir, 'bliptone_players.wasm')
    name = 'bliptone_players' if os.path.exists(shared) else program
    return [os.path.join(page_dir, f'{name}.js'), os.path.join(page_dir, f'{name}.wasm')]


def main():
    page_dir, bin_dir, sample = (os.path.abspath(path) for path in sys.argv[1:4])
    dirs = [('page', page_dir)] + ([('other', os.path.abspath(sys.argv[4]))] if len(sys.argv) > 4 else [])
    chromium, chromedriver = shutil.which('chromium') or shutil.which('chromium-browser'), shutil.which('chromedriver')
    if not chromium or not chromedriver:
        print('page: chromium or chromedriver not found, not measured')
        return
    servers = [(label, PageServer(folder)) for label, folder in dirs]
    browser = None
    try:
        browser = Browser(chromium, chromedriver)
        pages = [(label, Page(browser, server.url)) for label, server in servers]
        with tempfile.TemporaryDirectory() as work:
            print(f'{"page against native (same 500 KB file to 48 kHz, best of 5)":<60} {"ratio":>12}')
            for case_label, program, number, cpu in CASES:
                native = native_seconds(bin_dir, program, number, cpu, sample, work)
                for label, page in pages:
                    browser_s, sound_s = page_seconds(page, program, number, cpu, sample)
                    detail = f'{label} {case_label}: {browser_s:.3f} s, native {native:.3f} s'
                    print(f'{detail:<60} {browser_s / native:10.2f}x   ({sound_s / browser_s:.0f}x real time in the page)')
            song = os.path.join(work, 'song.ogg')
            make_song(song)
            native = native_song_seconds(bin_dir, song, work)
            for label, page in pages:
                song_case(label, page, song, native)
            talk = os.path.join(work, 'talk.raw')
            with open(sample, 'rb') as source, open(talk, 'wb') as out:
                out.write(source.read(30000))
            for label, page in pages:
                dialogue_case(label, page, talk)
    finally:
        if browser:
            browser.close()
        for _, server in servers:
            server.stop()
    for label, folder in dirs:
        for program in ['blipirq', 'blipfar', 'blipnear']:
            size_line(f'{label} load to render with {program}',
                      [os.path.join(folder, name) for name in PAGE_FILES] + players_files(folder, program))
        everything = [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]
        size_line(f'{label}: the whole page folder (three programs, DOS programs)', everything)
        # Each module: its .wasm and its .js.
        for name in sorted(os.listdir(folder)):
            if os.path.exists(os.path.join(folder, os.path.splitext(name)[0] + '.wasm')):
                size_line(f'  {label} {name}', [os.path.join(folder, name)])


if __name__ == '__main__':
    main()
