/* A 16-bit mono PCM WAV file written as the samples come, its sizes filled
 * in at the end: the examples' output. */
#ifndef WAV_FILE_H
#define WAV_FILE_H

#include <stdint.h>
#include <stdio.h>

static void wav_put(FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) fputc((int)((value >> (8 * i)) & 0xFF), file);
}

/* The header, sizes 0 until wav_end. */
static void wav_begin(FILE* file, uint32_t rate_hz) {
    fwrite("RIFF\0\0\0\0WAVEfmt ", 1, 16, file);
    wav_put(file, 16, 4);
    wav_put(file, 1, 2); /* PCM */
    wav_put(file, 1, 2); /* mono */
    wav_put(file, rate_hz, 4);
    wav_put(file, rate_hz * 2, 4);
    wav_put(file, 2, 2);
    wav_put(file, 16, 2);
    fwrite("data\0\0\0\0", 1, 8, file);
}

static void wav_samples(FILE* file, const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) wav_put(file, (uint16_t)samples[i], 2);
}

/* The sizes of count samples; 0 on success. */
static int wav_end(FILE* file, uint32_t count) {
    fseek(file, 4, SEEK_SET);
    wav_put(file, 36 + 2 * count, 4);
    fseek(file, 40, SEEK_SET);
    wav_put(file, 2 * count, 4);
    return fclose(file) == 0 ? 0 : -1;
}

#endif
