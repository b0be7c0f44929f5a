/* The speaker alone, as an emulator drives it: every write its processor
 * makes to the 8254 (ports 0x40 to 0x43) or to port 0x61 goes to
 * bliptone_speaker_port_write with the time it happened, and the sound is
 * read as it is ready. Here the writes come from a recorded list, the
 * players' port trace ("TIME out PORT VALUE", TIME in timer clocks with up
 * to three decimals; other lines are skipped), and the sound ends at the
 * last one, as a run's does.
 *
 *   speaker_from_writes TRACE OUT.wav [RATE_HZ [cone|line]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bliptone.h>

#include "wav_file.h"

/* "1234.5" timer clocks as thousandths of a clock, the machine's time unit. */
static uint64_t trace_time(const char* text) {
    uint64_t units = strtoull(text, NULL, 10) * BLIPTONE_UNITS_PER_CLOCK;
    const char* point = strchr(text, '.');
    for (uint64_t place = BLIPTONE_UNITS_PER_CLOCK / 10; point && *++point >= '0' && place; place /= 10)
        units += (uint64_t)(*point - '0') * place;
    return units;
}

static uint32_t pass_on(bliptone_speaker* speaker, FILE* wav) {
    int16_t samples[4096];
    uint32_t count = 0;
    for (size_t got; (got = bliptone_speaker_read(speaker, samples, 4096)) > 0; count += (uint32_t)got)
        wav_samples(wav, samples, got);
    return count;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s TRACE OUT.wav [RATE_HZ [cone|line]]\n", argv[0]);
        return 2;
    }
    const uint32_t rate_hz = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 48000;
    const bliptone_speaker_model model =
        argc > 4 && strcmp(argv[4], "line") == 0 ? BLIPTONE_SPEAKER_LINE : BLIPTONE_SPEAKER_CONE;
    FILE* trace = fopen(argv[1], "r");
    FILE* wav = fopen(argv[2], "wb");
    if (trace == NULL || wav == NULL) {
        perror("speaker_from_writes");
        return 1;
    }
    bliptone_speaker* speaker = NULL;
    int status = bliptone_speaker_create(rate_hz, model, BLIPTONE_UNITS_PER_SECOND, &speaker);
    if (status != BLIPTONE_OK) {
        fprintf(stderr, "speaker_from_writes: %s\n", bliptone_status_text(status));
        return 1;
    }
    wav_begin(wav, rate_hz);
    uint32_t samples = 0;
    uint64_t time = 0;
    char line[128], when[64], direction[8];
    unsigned port, value;
    while (fgets(line, sizeof line, trace)) {
        if (sscanf(line, "%63s %7s 0x%x 0x%x", when, direction, &port, &value) != 4) continue;
        time = trace_time(when);
        if (strcmp(direction, "out") != 0 || !((port >= 0x40 && port <= 0x43) || port == 0x61)) continue;
        status = bliptone_speaker_port_write(speaker, time, (uint16_t)port, (uint8_t)value);
        if (status != BLIPTONE_OK) break;
        samples += pass_on(speaker, wav);
    }
    if (status == BLIPTONE_OK) status = bliptone_speaker_end(speaker, time);
    if (status != BLIPTONE_OK) fprintf(stderr, "speaker_from_writes: %s\n", bliptone_speaker_error(speaker));
    samples += pass_on(speaker, wav);
    bliptone_speaker_destroy(speaker);
    fclose(trace);
    return wav_end(wav, samples) == 0 && status == BLIPTONE_OK ? 0 : 1;
}
