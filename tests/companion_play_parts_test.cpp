// bliptone play of files longer than the player holds: played whole by
// default, in parts that join to the run one would have made, whatever
// their size; refused with --no-split, the refusal before any notice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bliptone_runner.h"

namespace {

using namespace bliptone_test;

TEST(PlayParts, ALongFileIsPlayedWholeByDefault) {
    TempDir dir;
    const std::string input = write_wav(dir, "in.wav", 11025, 1, 22050, [](size_t i, int) { return sweep(i, 11025); });
    // Live, with no device: the parts are said first, then the device's
    // absence, and the whole file is played.
    auto played = bliptone({"play", input, "--report-json", dir.file("r.json")},
                           {"BLIPTONE_MEMORY=6000", "SDL_AUDIODRIVER=nosuch"});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(played.err.rfind("bliptone: " + input +
                                   ": 2.0 s is longer than blipirq holds (0.5 s at 10947 Hz): played in 7 parts\n"
                                   "bliptone: no sound device (",
                               0),
              0u)
        << played.err;
    Report report{played, ""};
    std::ifstream json(dir.file("r.json"));
    report.json.assign(std::istreambuf_iterator<char>(json), std::istreambuf_iterator<char>());
    EXPECT_EQ(json_number(report.json, "parts"), 7);
    EXPECT_NEAR(json_number(report.json, "widths_written"), 2 * 10947, 2);

    // Refused with --no-split: the refusal alone, no notice before it.
    auto refused = bliptone({"play", input, "--no-split"}, {"BLIPTONE_MEMORY=6000", "SDL_AUDIODRIVER=nosuch"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "bliptone: " + input +
                               ": 2.0 s is too long for blipirq: 0.5 s fit at 10947 Hz (without --no-split it plays "
                               "in parts)\n");
}

// Each part's cut lies on the joined time line, so even parts of one sample
// each add up to one run's length; their widths are one run's.
TEST(PlayParts, PartsOfAnySizeJoinToOneRunsLengthAndWidths) {
    TempDir dir;
    struct Case {
        const char* program;
        const char* rate;
        double seconds;
        std::vector<int> memories;  // the least that plays parts (one own sample a part), and more
    };
    const Case cases[] = {
        {"blipfar", "1500", 0.2667, {387, 389, 398}},
        {"blipirq", "1500", 0.2667, {386, 388, 397}},  // a midpoint between each two samples
        {"blipirq", "12000", 0.6, {3142, 4045}},
    };
    for (const Case& c : cases) {
        const std::string input = write_wav(dir, "in.wav", 44100, 1, size_t(c.seconds * 44100), [](size_t i, int) {
            return 0.8 * std::sin(2 * M_PI * 300 * double(i) / 44100);
        });
        const std::vector<std::string> options{"--program", c.program, "--rate", c.rate};
        Report whole = play(dir, input, options, {"BLIPTONE_SPEAKER=line"});
        ASSERT_EQ(whole.result.exit_code, 0) << whole.result.err;
        ASSERT_EQ(json_number(whole.json, "parts"), 1);
        const int64_t one_frames = read_wav(dir.file("out.wav")).frames;
        for (int memory : c.memories) {
            SCOPED_TRACE(testing::Message() << c.program << " at " << c.rate << " Hz in " << memory << " bytes");
            Report parts =
                play(dir, input, options, {"BLIPTONE_SPEAKER=line", "BLIPTONE_MEMORY=" + std::to_string(memory)});
            ASSERT_EQ(parts.result.exit_code, 0) << parts.result.err;
            EXPECT_GT(json_number(parts.json, "parts"), 1);
            EXPECT_NEAR(double(read_wav(dir.file("out.wav")).frames), double(one_frames), 1);
            EXPECT_EQ(json_number(parts.json, "widths_written"), json_number(whole.json, "widths_written"));
            EXPECT_NE(parts.json.find(whole.json.substr(whole.json.find("\"widths_used\""), 40)), std::string::npos)
                << parts.json;
            // The rate is measured from the first width to the last, each
            // written up to 12 clocks after its tick (BLIPIRQ's handler finds
            // the foreground anywhere in its loop, and a midpoint takes other
            // steps than a sample): so far, and no farther, may the parts'
            // ends lie from one run's.
            const double rate_hz = json_number(whole.json, "played_rate_hz");
            EXPECT_NEAR(json_number(parts.json, "played_rate_hz"), rate_hz, rate_hz * 15 / (c.seconds * 1193182));
            // Each part's sound is placed to the nearest output frame: where
            // every part is one sample, every pulse may lie half a frame off.
            const bool one_sample_a_part = memory == c.memories.front();
            EXPECT_NEAR(json_number(parts.json, "snr_db"), json_number(whole.json, "snr_db"),
                        one_sample_a_part ? 2.5 : 1);
        }
    }
}

}  // namespace
