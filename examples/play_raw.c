/* A whole run: BLIPIRQ plays a raw 8-bit file on a virtual PC of its own, in
 * this process. Its text goes to this program's standard output and error,
 * its sound into a WAV file, and its exit status is this program's.
 *
 *   play_raw FILE.raw RATE_HZ OUT.wav [BLIPTONE_SETTING=VALUE...]
 */
#include <stdio.h>
#include <string.h>

#include <bliptone.h>

#include "wav_file.h"

struct sound {
    FILE* wav;
    uint32_t count;
};

static void show_text(void* user, bliptone_stream stream, const char* text, size_t length) {
    (void)user;
    fwrite(text, 1, length, stream == BLIPTONE_STANDARD_ERROR ? stderr : stdout);
}

static void keep_sound(void* user, const int16_t* samples, size_t count) {
    struct sound* sound = user;
    wav_samples(sound->wav, samples, count);
    sound->count += (uint32_t)count;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s FILE.raw RATE_HZ OUT.wav [BLIPTONE_SETTING=VALUE...]\n", argv[0]);
        return 2;
    }
    bliptone_run* run = NULL;
    int status = bliptone_run_create(BLIPTONE_BLIPIRQ, &run);
    const char* arguments[] = {argv[1], argv[2]};
    if (status == BLIPTONE_OK) status = bliptone_run_arguments(run, 2, arguments);
    uint32_t rate_hz = 48000;
    for (int i = 4; i < argc && status == BLIPTONE_OK; ++i) {
        char name[64];
        const char* equals = strchr(argv[i], '=');
        if (equals == NULL || equals - argv[i] >= (int)sizeof name) continue;
        memcpy(name, argv[i], (size_t)(equals - argv[i]));
        name[equals - argv[i]] = '\0';
        status = bliptone_run_setting(run, name, equals + 1);
        if (strcmp(name, "BLIPTONE_RATE") == 0) sscanf(equals + 1, "%u", &rate_hz);
    }
    if (status != BLIPTONE_OK) {
        fprintf(stderr, "play_raw: %s\n", run ? bliptone_run_error(run) : bliptone_status_text(status));
        bliptone_run_destroy(run);
        return 2;
    }
    struct sound sound = {fopen(argv[3], "wb"), 0};
    if (sound.wav == NULL) {
        perror(argv[3]);
        return 2;
    }
    wav_begin(sound.wav, rate_hz);
    bliptone_run_on_text(run, show_text, NULL);
    bliptone_run_on_pcm(run, keep_sound, &sound);
    int exit_status = 0;
    if (bliptone_run_start(run) != BLIPTONE_OK || bliptone_run_wait(run, &exit_status) != BLIPTONE_OK) {
        fprintf(stderr, "play_raw: %s\n", bliptone_run_error(run));
        exit_status = 2;
    }
    bliptone_run_destroy(run);
    if (wav_end(sound.wav, sound.count) != 0) exit_status = 3;
    return exit_status;
}
