// The speaker on timer channel 2 and the delay-loop engine, seen in the
// port trace: the connect and release sequences, what is played, and the
// spacing of the samples on every processor.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

class SpeakerTest : public ::testing::Test {
protected:
    PlayerSandbox sandbox;
};

// Connecting, playing and releasing are the whole traffic on the speaker's
// ports: the delay programs write nothing but the widths between, BLIPIRQ
// its timer channels' control words around them.
TEST_F(SpeakerTest, ConnectPlayReleaseIsTheWholeSpeakerTraffic) {
    struct Case {
        const Player* player;
        std::vector<std::string> settings;  // after the file name
        std::vector<uint8_t> bytes;
        uint8_t initial_count;
        std::vector<TraceEvent> between;  // after the connect, before the release
    };
    const std::vector<TraceEvent> three_as_stored{port_out(0x42, 10), port_out(0x42, 20), port_out(0x42, 30)};
    const std::vector<Case> cases{
        {&kBlipnear, {"1", "/V"}, {10, 20, 30}, 0x01, three_as_stored},
        {&kBlipfar, {"1", "/V"}, {10, 20, 30}, 0x01, three_as_stored},
        {&kBlipnear, {"1", "/V"}, {42}, 0x01, {port_out(0x42, 42)}},
        {&kBlipfar, {"1", "/V"}, {42}, 0x01, {port_out(0x42, 42)}},
        // Channel 0 to the sample rate and channel 1 stopped around the
        // widths, scaled to 1 to 107 for 11025 Hz; then both as the BIOS
        // keeps them.
        {&kBlipirq,
         {"11025"},
         {10, 20, 30},
         0x00,
         {port_out(0x43, 0x36), port_out(0x43, 0x50), port_out(0x42, 1), port_out(0x42, 54), port_out(0x42, 107),
          port_out(0x43, 0x36), port_out(0x43, 0x54)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.player->program) + " " + std::to_string(c.bytes.size()));
        std::vector<std::string> arguments{sandbox.sample("s.raw", c.bytes)};
        arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
        PlayerRun run = sandbox.run(*c.player, arguments);
        EXPECT_EQ(run.process.exit_code, 0);
        std::vector<TraceEvent> accesses = speaker_accesses(run.trace);
        ASSERT_GE(accesses.size(), 11u);
        std::vector<TraceEvent> expected = connect_accesses(accesses.front().value, c.initial_count);
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        std::vector<TraceEvent> release = release_accesses(accesses[accesses.size() - 2].value);
        expected.insert(expected.end(), release.begin(), release.end());
        EXPECT_EQ(accesses, expected);
    }
}

TEST_F(SpeakerTest, NoInterruptIsTakenWhilePlaying) {
    // Long enough for several system ticks (one per 65536 timer clocks).
    std::string file = sandbox.sample("long.raw", std::vector<uint8_t>(3000, 50));
    for (const Player* player : kDelayPlayers) {
        SCOPED_TRACE(player->program);
        PlayerRun run = sandbox.run(*player, {file, "200", "/V"});
        std::vector<TraceEvent> played = played_events(run.trace);
        ASSERT_EQ(played.size(), 3000u);
        ASSERT_GT(played.back().time_units - played.front().time_units, 3 * 65536 * 1000);
        bool during = false, after = false;
        for (const TraceEvent& event : run.trace) {
            if (event.kind != TraceEvent::Kind::irq) continue;
            if (event.time_units > played.front().time_units && event.time_units <= played.back().time_units)
                during = true;
            if (event.time_units > played.back().time_units) after = true;
        }
        EXPECT_FALSE(during);
        // Interrupts are enabled again at the end: the tick held back is taken.
        EXPECT_TRUE(after);
    }
}

TEST_F(SpeakerTest, NearTwoChannelPlaybackEndsAtTheLastEvenOffset) {
    std::vector<uint8_t> bytes(65534);
    for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = uint8_t(index / 2 + index % 2 * 128);
    PlayerRun run = sandbox.run(kBlipnear, {sandbox.sample("full.raw", bytes), "-1", "/V", "/C"});
    EXPECT_EQ(run.process.exit_code, 0);
    std::vector<uint8_t> first_channel;
    for (size_t index = 0; index < bytes.size(); index += 2) first_channel.push_back(bytes[index]);
    std::vector<uint8_t> widths = played_widths(run.trace);
    // The last sample is the one at offset 65532; the index never wraps.
    ASSERT_EQ(widths.size(), 32767u);
    EXPECT_TRUE(widths == first_channel);
}

// The mean distance between successive widths, in thousandths of a timer
// clock; fails the test unless every distance is within one unit of it.
double sample_spacing(const PlayerRun& run) {
    std::vector<TraceEvent> played = played_events(run.trace);
    EXPECT_GE(played.size(), 2u);
    if (played.size() < 2) return 0;
    int64_t shortest = INT64_MAX, longest = 0;
    for (size_t index = 1; index < played.size(); ++index) {
        int64_t distance = played[index].time_units - played[index - 1].time_units;
        shortest = std::min(shortest, distance);
        longest = std::max(longest, distance);
    }
    EXPECT_LE(longest - shortest, 1);
    return double(played.back().time_units - played.front().time_units) / double(played.size() - 1);
}

// The spacing of the samples without a counting loop and each loop pass, in
// thousandths of a timer clock: BLIPNEAR's port write and 16-bit index step,
// BLIPFAR's port write, far address and 32-bit index step, and the loop's
// pass, at each processor's clock.
TEST_F(SpeakerTest, EachDelayPassAddsOneLoopPassOnEveryProcessor) {
    struct Timing {
        const char* cpu;
        double near_units;
        double far_units;
        double pass_units;
    };
    const Timing timings[] = {
        {"8088-4.77", 26000.005, 85500.018, 10000.002},
        {"286-12", 4275.569, 12428.979, 1590.909},
        {"386dx-33", 1807.852, 4411.158, 650.827},
        {"486dx2-66", 524.277, 976.240, 108.471},
    };
    std::string file = sandbox.sample("tone.raw", std::vector<uint8_t>(40, 7));
    for (const Timing& timing : timings) {
        for (const Player* player : kDelayPlayers) {
            SCOPED_TRACE(std::string(player->program) + " on " + timing.cpu);
            auto spacing = [&](const std::string& delay) {
                return sample_spacing(
                    sandbox.run(*player, {file, delay, "/V"}, {std::string("BLIPTONE_CPU=") + timing.cpu}));
            };
            const double without_loop = player == &kBlipfar ? timing.far_units : timing.near_units;
            // 0 and below play with no loop; 65537 is stored as 1.
            for (const char* delay : {"-1", "-32768"}) EXPECT_NEAR(spacing(delay), without_loop, 1.0) << delay;
            for (int delay : {1, 2, 3, 10, 11, 300}) {
                SCOPED_TRACE(delay);
                EXPECT_NEAR(spacing(std::to_string(delay)), without_loop + delay * timing.pass_units, 1.0);
            }
            EXPECT_NEAR(spacing("65537"), without_loop + timing.pass_units, 1.0);
        }
    }
}

}  // namespace
