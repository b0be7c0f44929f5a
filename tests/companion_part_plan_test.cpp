// The plan of a long file's parts against one run of the whole file, on a
// model player: its widths are the samples it was given (and midpoints
// between them), written at a steady period that is no whole number of
// milliclocks, from a start that moves with the size of its file; each frame
// of its rendering is the file's sample sounding at that moment. Joined, the
// parts must give one run's widths, its length within one frame, and each
// frame the sample one run sounds there (or a neighbour, where a width
// starts within the frame).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "companion/core/part_plan.h"
#include "companion/core/play_rate.h"

namespace {

using namespace companion;

constexpr uint32_t kSoundRateHz = 48000;
constexpr int64_t kMilliclocksPerSecond = int64_t(kTimerClockHz) * int64_t(kMilliclocksPerClock);

// A run of the model player on samples, each a file sample's index (-1 for
// the extremes at the front); the width written for it is its index's low
// byte, a midpoint the mean of its neighbours'.
struct ModelRun {
    std::vector<PulseWrite> writes;
    std::vector<int64_t> sound;  // the file sample sounding in each frame, -1 before any
};

ModelRun model_run(const std::vector<int64_t>& samples, uint32_t writes_per_sample) {
    // 55.302142... clocks a tick, a start that depends on the file's size,
    // and each width written some cycles after its tick, by a pattern of
    // three ticks from the start (as BLIPIRQ's interrupts find its foreground).
    constexpr int64_t kPeriodNumerator = 387115, kPeriodDenominator = 7;
    constexpr int64_t kLatency[] = {938, 469, 0};
    const int64_t start = 1234567 + 321 * int64_t(samples.size());
    ModelRun run;
    std::vector<int64_t> sounding;
    for (size_t i = 0; i < samples.size(); ++i) {
        for (uint32_t w = 0; w < writes_per_sample; ++w) {
            if (w == 1 && i + 1 == samples.size()) break;
            const int64_t k = int64_t(run.writes.size());
            const uint64_t time = uint64_t(start + k * kPeriodNumerator / kPeriodDenominator + kLatency[k % 3]);
            const int64_t value = w == 0 ? samples[i] : (samples[i] + samples[i + 1]) / 2;
            run.writes.push_back({time, uint8_t(value & 0xFF)});
            sounding.push_back(samples[i]);
        }
    }
    const uint64_t end = run.writes.back().time_milliclocks + 3 * kPeriodNumerator / kPeriodDenominator;
    size_t write = 0;
    for (int64_t frame = 0; frame * kMilliclocksPerSecond / kSoundRateHz < int64_t(end); ++frame) {
        const uint64_t time = uint64_t(frame * kMilliclocksPerSecond / kSoundRateHz);
        while (write < run.writes.size() && run.writes[write].time_milliclocks <= time) ++write;
        run.sound.push_back(write == 0 ? -1 : sounding[write - 1]);
    }
    return run;
}

struct Joined {
    std::vector<PulseWrite> writes;
    std::vector<int64_t> sound;
    uint64_t parts = 0;
};

Joined play_in_parts(uint64_t sample_count, uint64_t capacity, double rate_hz, uint32_t writes_per_sample) {
    Joined joined;
    auto plan = PartPlan::make(sample_count, capacity, rate_hz, writes_per_sample);
    EXPECT_TRUE(plan);
    if (!plan) return joined;
    joined.parts = plan->part_count();
    PartJoin join(kSoundRateHz);
    for (uint64_t index = 0; index < plan->part_count(); ++index) {
        const PlannedPart part = plan->part(index);
        std::vector<int64_t> samples;
        if (part.extremes_first) samples = {-1, -1};
        for (uint64_t i = part.lead_begin; i < part.run_on_end; ++i) samples.push_back(int64_t(i));
        EXPECT_LE(samples.size(), capacity);
        EXPECT_EQ(samples.size(), part.sample_file_size());
        ModelRun run = model_run(samples, writes_per_sample);
        auto cut = join.take(part, run.writes, run.sound.size(), joined.writes);
        EXPECT_TRUE(cut) << "part " << index;
        if (!cut) return joined;
        joined.sound.insert(joined.sound.end(), run.sound.begin() + ptrdiff_t(cut->sound_begin),
                            run.sound.begin() + ptrdiff_t(cut->sound_end));
    }
    EXPECT_EQ(join.frames(), joined.sound.size());
    EXPECT_EQ(join.writes(), joined.writes.size());
    return joined;
}

// One run's widths and sound, as bliptone cuts a run that holds the whole
// file: from the first width to one mean period after the last.
Joined one_run(uint64_t sample_count, uint32_t writes_per_sample) {
    return play_in_parts(sample_count, sample_count, 1000, writes_per_sample);
}

TEST(PartPlan, PartsJoinToOneRunWhateverTheirSize) {
    constexpr double kRateHz = 1000;  // a lead of 250 samples, a run-on of 7
    const uint64_t least = PartPlan::least_capacity(kRateHz);
    EXPECT_EQ(least, 2u + 250 + 7 + 1);
    for (uint32_t writes_per_sample : {1u, 2u}) {
        for (uint64_t sample_count : {uint64_t(300), uint64_t(2999)}) {
            const Joined one = one_run(sample_count, writes_per_sample);
            ASSERT_EQ(one.parts, 1u);
            for (uint64_t own : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(7), uint64_t(97), uint64_t(1000),
                                 sample_count / 2 + 1}) {
                if (least - 1 + own >= sample_count) continue;  // one run holds it
                SCOPED_TRACE(testing::Message() << writes_per_sample << " writes a sample, " << sample_count
                                                << " samples, " << own << " own a part");
                const Joined parts = play_in_parts(sample_count, least - 1 + own, kRateHz, writes_per_sample);
                EXPECT_EQ(parts.parts, (sample_count + own - 1) / own);
                ASSERT_EQ(parts.writes.size(), one.writes.size());
                // Within the latencies of three writes (the two compared and
                // the part's first), and a milliclock a join from
                // each run's times in whole milliclocks.
                const int64_t allowed_milliclocks = 3 * 938 + int64_t(parts.parts);
                size_t wrong_widths = 0, time_off = 0;
                for (size_t i = 0; i < one.writes.size(); ++i) {
                    wrong_widths += parts.writes[i].count != one.writes[i].count;
                    const int64_t one_time = int64_t(one.writes[i].time_milliclocks - one.writes[0].time_milliclocks);
                    time_off += std::llabs(int64_t(parts.writes[i].time_milliclocks) - one_time) > allowed_milliclocks;
                }
                EXPECT_EQ(wrong_widths, 0u);
                EXPECT_EQ(time_off, 0u);
                EXPECT_LE(std::llabs(int64_t(parts.sound.size()) - int64_t(one.sound.size())), 1);
                size_t shifted = 0;
                for (size_t f = 0; f < std::min(parts.sound.size(), one.sound.size()); ++f)
                    shifted += std::llabs(parts.sound[f] - one.sound[f]) > 1;
                EXPECT_EQ(shifted, 0u);
            }
        }
    }
}

TEST(PartPlan, AFileThatFitsIsOnePartAndTooLittleMemoryNone) {
    auto whole = PartPlan::make(5000, 5000, 22050, 1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->part_count(), 1u);
    const PlannedPart part = whole->part(0);
    EXPECT_FALSE(part.extremes_first);
    EXPECT_EQ(part.sample_file_size(), 5000u);
    EXPECT_EQ(part.first_write, 0u);
    EXPECT_FALSE(part.end_write);

    const uint64_t least = PartPlan::least_capacity(22050);
    EXPECT_FALSE(PartPlan::make(20000, least - 1, 22050, 1));
    auto smallest = PartPlan::make(20000, least, 22050, 1);
    ASSERT_TRUE(smallest);
    EXPECT_EQ(smallest->part_count(), 20000u);
    // The last: the extremes, the lead of 5512 samples and its own, nothing after.
    EXPECT_EQ(smallest->part(19999).sample_file_size(), 2u + 5512 + 1);
}

// A run that wrote fewer widths than it was given samples (it failed) is
// not joined.
TEST(PartPlan, ARunShortOfItsWidthsIsNotJoined) {
    auto plan = PartPlan::make(3000, 1000, 1000, 1);
    ASSERT_TRUE(plan);
    PartJoin join(kSoundRateHz);
    std::vector<PulseWrite> joined;
    std::vector<PulseWrite> writes(plan->part(0).sample_file_size() - 7);
    EXPECT_FALSE(join.take(plan->part(0), writes, 1000, joined));
}

}  // namespace
