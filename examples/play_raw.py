#!/usr/bin/env python3
"""A whole run from Python through ctypes: BLIPIRQ plays a raw 8-bit file,
given as bytes in memory, and its sound goes into a WAV file.

    play_raw.py FILE.raw RATE_HZ OUT.wav [LIBRARY]

LIBRARY is the path of libbliptone.so.0 (found by its name otherwise)."""
import ctypes
import ctypes.util
import sys
import wave

BLIPIRQ = 2
TEXT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t)
PCM = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_size_t)


def load(path=None):
    library = ctypes.CDLL(path or ctypes.util.find_library("bliptone") or "libbliptone.so.0")
    library.bliptone_version.restype = ctypes.c_char_p
    library.bliptone_run_error.restype = ctypes.c_char_p
    library.bliptone_run_create.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_void_p)]
    library.bliptone_run_destroy.argtypes = [ctypes.c_void_p]
    library.bliptone_run_error.argtypes = [ctypes.c_void_p]
    library.bliptone_run_arguments.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
    library.bliptone_run_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    library.bliptone_run_on_text.argtypes = [ctypes.c_void_p, TEXT, ctypes.c_void_p]
    library.bliptone_run_on_pcm.argtypes = [ctypes.c_void_p, PCM, ctypes.c_void_p]
    library.bliptone_run_start.argtypes = [ctypes.c_void_p]
    library.bliptone_run_wait.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    return library


def play(library, sample, rate_hz):
    """The run's exit status, its text and its sound (bytes of 16-bit samples)."""
    run = ctypes.c_void_p()
    if library.bliptone_run_create(BLIPIRQ, ctypes.byref(run)) != 0:
        raise RuntimeError("no run")
    text, sound = [], bytearray()
    # Called on the run's own thread; ctypes takes the interpreter's lock.
    on_text = TEXT(lambda user, stream, chars, length: text.append(ctypes.string_at(chars, length).decode()))
    on_pcm = PCM(lambda user, samples, count: sound.extend(ctypes.string_at(samples, 2 * count)))
    try:
        arguments = (ctypes.c_char_p * 2)(b"SAMPLE.RAW", str(rate_hz).encode())
        for status in (library.bliptone_run_arguments(run, 2, arguments),
                       library.bliptone_run_file(run, b"SAMPLE.RAW", sample, len(sample)),
                       library.bliptone_run_on_text(run, on_text, None),
                       library.bliptone_run_on_pcm(run, on_pcm, None),
                       library.bliptone_run_start(run)):
            if status != 0:
                raise RuntimeError(library.bliptone_run_error(run).decode())
        exit_status = ctypes.c_int()
        library.bliptone_run_wait(run, ctypes.byref(exit_status))
        return exit_status.value, "".join(text), bytes(sound)
    finally:
        library.bliptone_run_destroy(run)


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: play_raw.py FILE.raw RATE_HZ OUT.wav [LIBRARY]")
    library = load(sys.argv[4] if len(sys.argv) > 4 else None)
    with open(sys.argv[1], "rb") as raw:
        sample = raw.read()
    status, text, sound = play(library, sample, int(sys.argv[2]))
    sys.stdout.write(text)
    with wave.open(sys.argv[3], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(sound)
    print("libbliptone %s: exit status %d, %d samples" % (library.bliptone_version().decode(), status,
                                                        len(sound) // 2))
    sys.exit(status)


if __name__ == "__main__":
    main()
