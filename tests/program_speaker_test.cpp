// The speaker on timer channel 2 and the delay-loop engine, seen in the
// port trace: the connect and release sequences, what is played, and the
// spacing of the samples on every processor.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine/cpu_profiles.h"
#include "machine/time.h"
#include "tests/process_runner.h"

namespace {

using namespace process_test;

class SpeakerTest : public ::testing::Test {
protected:
    PlayerSandbox sandbox;
};

TEST_F(SpeakerTest, ConnectPlayReleaseIsTheWholeSpeakerTraffic) {
    for (const Player* player : kDelayPlayers) {
        for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{10, 20, 30}, std::vector<uint8_t>{42}}) {
            SCOPED_TRACE(std::string(player->program) + " " + std::to_string(bytes.size()));
            PlayerRun run = sandbox.run(*player, {sandbox.sample("s.raw", bytes), "1", "/V"});
            EXPECT_EQ(run.process.exit_code, 0);
            std::vector<TraceEvent> accesses = speaker_accesses(run.trace);
            ASSERT_GE(accesses.size(), 11u);
            std::vector<TraceEvent> expected = connect_accesses(accesses.front().value, 0x01);
            for (uint8_t byte : bytes) expected.push_back(port_out(0x42, byte));
            std::vector<TraceEvent> release = release_accesses(accesses[accesses.size() - 2].value);
            expected.insert(expected.end(), release.begin(), release.end());
            EXPECT_EQ(accesses, expected);
        }
    }
}

TEST_F(SpeakerTest, TimerProgramConnectsWithAZeroCountAndReleasesAlike) {
    PlayerRun run = sandbox.run(kBlipirq, {sandbox.sample("s.raw", {10, 20, 30}), "11025"});
    EXPECT_EQ(run.process.exit_code, 0);
    std::vector<TraceEvent> accesses = speaker_accesses(run.trace);
    ASSERT_GE(accesses.size(), 11u);
    std::vector<TraceEvent> connect = connect_accesses(accesses.front().value, 0x00);
    EXPECT_EQ(std::vector<TraceEvent>(accesses.begin(), accesses.begin() + 6), connect);
    std::vector<TraceEvent> release = release_accesses(accesses[accesses.size() - 2].value);
    EXPECT_EQ(std::vector<TraceEvent>(accesses.end() - 5, accesses.end()), release);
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

double units_of_cycles(double cycles, const machine::CpuProfile& cpu) {
    return cycles * double(machine::kUnitsPerSecond) / double(cpu.clock_hz);
}

TEST_F(SpeakerTest, EachDelayPassAddsOneLoopPassOnEveryProcessor) {
    std::string file = sandbox.sample("tone.raw", std::vector<uint8_t>(40, 7));
    for (const char* cpu_name : {"8088-4.77", "286-12", "386dx-33", "486dx2-66"}) {
        const machine::CpuProfile& cpu = *machine::find_cpu_profile(cpu_name);
        const double pass = units_of_cycles(cpu.loop_pass_cycles, cpu);
        double spacing_without_loop[2] = {};
        for (size_t which = 0; which < kDelayPlayers.size(); ++which) {
            const Player& player = *kDelayPlayers[which];
            SCOPED_TRACE(std::string(player.program) + " on " + cpu_name);
            auto spacing = [&](const char* delay) {
                return sample_spacing(
                    sandbox.run(player, {file, delay, "/V"}, {std::string("BLIPTONE_CPU=") + cpu_name}));
            };
            // Each sample: its port write and its index step; BLIPFAR also
            // forms a far address, and its index is 32 bits wide.
            double base_cycles = cpu.port_write_cycles +
                                 (&player == &kBlipfar ? cpu.far_address_cycles + cpu.index_step_32_cycles
                                                       : cpu.index_step_16_cycles);
            double without_loop = spacing("-1");
            EXPECT_NEAR(without_loop, units_of_cycles(base_cycles, cpu), 1.0);
            EXPECT_NEAR(spacing("-32768"), without_loop, 1.0);
            for (int delay : {1, 2, 3, 10, 11, 300}) {
                SCOPED_TRACE(delay);
                EXPECT_NEAR(spacing(std::to_string(delay).c_str()), without_loop + delay * pass, 1.0);
            }
            // 65537 is stored as 1.
            EXPECT_NEAR(spacing("65537"), without_loop + pass, 1.0);
            spacing_without_loop[which] = without_loop;
        }
        // One delay is not the same rate in the two programs.
        EXPECT_NEAR(spacing_without_loop[1] - spacing_without_loop[0],
                    units_of_cycles(double(cpu.far_address_cycles) + cpu.index_step_32_cycles -
                                        cpu.index_step_16_cycles,
                                    cpu),
                    1.0);
    }
}

}  // namespace
