#!/usr/bin/env python3
"""The rate at which the DOS delay programs play in DOSBox, by its cycles.

DOSBox runs a fixed number of instructions per emulated millisecond
(`cycles=fixed N`), so the rate of BLIPFAR and BLIPNEAR, whose sample period
is a count of loop passes, follows that setting. Each program plays a
sawtooth file several times in one headless DOSBox session per setting, with
DOSBox's WAV capture on (Ctrl+F6, pressed by the DOS tests' preloaded key
library: there is no display). The capture runs on DOSBox's emulated clock.
DOSBox plays a count as a level, so the speaker's level changes with every
sample while a program plays and stays put while the next run loads and
converts its file: each run is a stretch of changes, and its playing time
the span from its first change to its last. rate = samples / that time.

Run after bash scripts/setup.sh --tests (DOSBox and the test build's key
library):
    python3 bench/dosbox_rates.py [BUILD_DIR, default build] [CYCLES ...]
CYCLES is a number (cycles=fixed CYCLES) or auto; default 3000 10000 20000 50000.
"""
import os
import subprocess
import sys
import tempfile
import wave
from array import array

DELAY = 40
REPEATS = 3
# The far program plays more than the near one holds (63072 bytes in DOS).
SAMPLES = {"BLIPFAR": 100000, "BLIPNEAR": 63000}
DEFAULT_CYCLES = [3000, 10000, 20000, 50000]
# Playing, the level changes at every sample; loading and converting a file
# takes far longer than 20 ms of the 44100 Hz capture at every setting.
PAUSE_FRAMES = 882


def sawtooth(samples):
    return bytes(index % 256 for index in range(samples))


def config(folder, cycles, runs):
    autoexec = ["echo on > CAPTURE.ON"]
    # One run more than measured: DOSBox may end its capture before it has
    # mixed the end of the last.
    autoexec += [f"{program}.COM {file_name} {DELAY} > OUT.TXT" for program, file_name in runs + runs[-1:]]
    return f"""[sdl]
output=surface
usescancodes=false
[dosbox]
machine=svga_s3
memsize=16
captures={folder}/WAV
[cpu]
core=normal
cputype=auto
cycles={cycles}
[mixer]
nosound=false
rate=44100
[speaker]
pcspeaker=true
pcrate=44100
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[autoexec]
mount c "{folder}"
c:
""" + "\n".join(autoexec) + "\nexit\n"


def playing_spans(path, pause_frames):
    """Frames from the first to the last change of the level in each stretch
    of changes that no pause of pause_frames or more interrupts."""
    with wave.open(path) as capture:
        channels = capture.getnchannels()
        rate = capture.getframerate()
        frames = array("h", capture.readframes(capture.getnframes()))[::channels]
    # A level held still flickers by one step of DOSBox's rounding.
    changes = [index for index in range(1, len(frames)) if abs(frames[index] - frames[index - 1]) > 2]
    spans = []
    start = changes[0]
    for previous, index in zip(changes, changes[1:]):
        if index - previous >= pause_frames:
            spans.append(previous - start)
            start = index
    spans.append(changes[-1] - start)
    return spans, rate


def measure(build, cycles):
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(f"{folder}/WAV")
        runs = []
        for program, samples in SAMPLES.items():
            with open(f"{folder}/{program}.COM", "wb") as copy, open(f"{build}/dos/{program}.COM", "rb") as original:
                copy.write(original.read())
            file_name = program[4:] + ".RAW"
            with open(f"{folder}/{file_name}", "wb") as sample_file:
                sample_file.write(sawtooth(samples))
            runs += [(program, file_name)] * REPEATS
        with open(f"{folder}/DOSBOX.CNF", "w") as conf:
            conf.write(config(folder, cycles, runs))
        environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder,
                           LD_PRELOAD=f"{os.path.abspath(build)}/tests/dos/libdosbox_keys.so",
                           DOSBOX_KEY_TRIGGER=f"{folder}/CAPTURE.ON")
        subprocess.run(["timeout", "-s", "TERM", "-k", "5", "600", "dosbox", "-conf", f"{folder}/DOSBOX.CNF"],
                       env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        captures = os.listdir(f"{folder}/WAV")
        if len(captures) != 1:
            raise RuntimeError(f"cycles={cycles}: {len(captures)} captures, not one")
        spans, frame_rate = playing_spans(f"{folder}/WAV/{captures[0]}", PAUSE_FRAMES)
        if len(spans) < len(runs):
            raise RuntimeError(f"cycles={cycles}: {len(spans)} playbacks found for {len(runs)} runs")
        rates = {}
        for (program, _), frames in zip(runs, spans):
            rates.setdefault(program, []).append(SAMPLES[program] * frame_rate / frames)
        return rates


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    settings = [argument if argument == "auto" else f"fixed {int(argument)}" for argument in sys.argv[2:]]
    settings = settings or [f"fixed {cycles}" for cycles in DEFAULT_CYCLES]
    print(f"delay {DELAY}, {REPEATS} runs each: rate in Hz (lowest to highest run)")
    for cycles in settings:
        rates = measure(build, cycles)
        line = [f"cycles={cycles:11}"]
        for program, values in rates.items():
            line.append(f"{program} {min(values):9.1f} to {max(values):9.1f}")
        print("  ".join(line), flush=True)


if __name__ == "__main__":
    main()
