// Stopping a run from outside: the run ends at the machine's next step with
// BLIPTONE_ERROR_STOPPED and tells nothing more; a stop before the start
// ends the run at its first step; a stop after the program's own end
// changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "include/bliptone.h"

namespace {

struct Told {
    std::atomic<size_t> samples{0};
    bliptone_run* run = nullptr;
    size_t stop_after_samples = SIZE_MAX;  // the PCM callback stops the run past this many
    bool told_after_stop = false;
    bool stopped = false;
};

void take_pcm(void* user, const int16_t*, size_t count) {
    Told& told = *static_cast<Told*>(user);
    if (told.stopped) told.told_after_stop = true;
    told.samples += count;
    if (told.samples > told.stop_after_samples && !told.stopped) {
        told.stopped = true;
        EXPECT_EQ(bliptone_run_stop(told.run), BLIPTONE_OK);
    }
}

// BLIPIRQ on 60 s of samples at 8000 Hz, its sound counted.
bliptone_run* long_run(Told& told, const std::vector<uint8_t>& bytes) {
    bliptone_run* run = nullptr;
    EXPECT_EQ(bliptone_run_create(BLIPTONE_BLIPIRQ, &run), BLIPTONE_OK);
    const char* arguments[] = {"LONG.RAW", "8000"};
    EXPECT_EQ(bliptone_run_arguments(run, 2, arguments), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_RATE", "8000"), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_file(run, "LONG.RAW", bytes.data(), bytes.size()), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_on_pcm(run, take_pcm, &told), BLIPTONE_OK);
    told.run = run;
    return run;
}

TEST(LibraryStop, EndsTheRunAtItsNextStepAndTellsNothingMore) {
    const std::vector<uint8_t> bytes(8000 * 60, 128);
    // From its own PCM callback (the run's thread), from another thread
    // while it plays, and before its start.
    {
        Told told;
        told.stop_after_samples = 8000;
        bliptone_run* run = long_run(told, bytes);
        ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
        int status = -1;
        EXPECT_EQ(bliptone_run_wait(run, &status), BLIPTONE_ERROR_STOPPED);
        EXPECT_EQ(status, -1);
        EXPECT_STRNE(bliptone_run_error(run), "");
        EXPECT_FALSE(told.told_after_stop);
        EXPECT_LT(told.samples, 8000u * 60 / 2);
        bliptone_run_destroy(run);
    }
    {
        Told told;
        bliptone_run* run = long_run(told, bytes);
        ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
        while (told.samples == 0) {
        }
        EXPECT_EQ(bliptone_run_stop(run), BLIPTONE_OK);
        EXPECT_EQ(bliptone_run_wait(run, nullptr), BLIPTONE_ERROR_STOPPED);
        EXPECT_LT(told.samples, 8000u * 60);
        bliptone_run_destroy(run);
    }
    {
        Told told;
        bliptone_run* run = long_run(told, bytes);
        EXPECT_EQ(bliptone_run_stop(run), BLIPTONE_OK);
        ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
        EXPECT_EQ(bliptone_run_wait(run, nullptr), BLIPTONE_ERROR_STOPPED);
        EXPECT_EQ(told.samples, 0u);
        bliptone_run_destroy(run);
    }
    EXPECT_EQ(bliptone_run_stop(nullptr), BLIPTONE_ERROR_ARGUMENT);
}

TEST(LibraryStop, AfterTheProgramsEndChangesNothing) {
    const std::vector<uint8_t> bytes(800, 128);
    Told told;
    bliptone_run* run = long_run(told, bytes);
    ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
    int status = -1;
    ASSERT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
    const size_t samples = told.samples;
    EXPECT_EQ(bliptone_run_stop(run), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(told.samples, samples);
    EXPECT_GT(samples, 0u);
    bliptone_run_destroy(run);
}

}  // namespace
