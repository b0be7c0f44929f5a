// The sound a run leaves behind: a WAV file as long as the virtual time
// played, the same bytes for the same run, and complete on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

constexpr double kUnitsPerSecond = 1193182000.0;
constexpr int kRateHz = 48000;

// Output samples that the virtual time up to the last traced event fills.
double samples_until_last_event(const std::vector<TraceEvent>& trace) {
    return double(trace.back().time_units) * kRateHz / kUnitsPerSecond;
}

class SoundTest : public ::testing::Test {
protected:
    PlayerSandbox sandbox;
    TempDir outputs;
};

// The WAV ends where the run ends: the release of the speaker is its last
// port access, and nothing is charged after it.
TEST_F(SoundTest, WavLastsTheVirtualTimeOfTheRunAndRepeatsBitForBit) {
    const std::string sample = sandbox.sample("tone.raw", tone(20000));
    for (const Player* player : {&kBlipfar, &kBlipnear, &kBlipirq}) {
        SCOPED_TRACE(player->program);
        const char* number = player->plays_by_delay ? "40" : "11025";
        std::string first = outputs.file(std::string(player->program) + "-1.wav");
        std::string second = outputs.file(std::string(player->program) + "-2.wav");
        PlayerRun run = sandbox.run(*player, {sample, number}, {"BLIPTONE_OUTPUT=" + first});
        PlayerRun again = sandbox.run(*player, {sample, number}, {"BLIPTONE_OUTPUT=" + second});
        ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
        WavContents wav = read_wav(first);
        EXPECT_EQ(wav.rate_hz, kRateHz);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_NEAR(double(wav.frames), samples_until_last_event(run.trace), 1.0);
        EXPECT_EQ(file_contents(first), file_contents(second));
        EXPECT_EQ(run.trace, again.trace);
    }
}

// What a user hears first: the cone model unless the line is asked for, and
// a full-scale sine played by blipirq at 11025 Hz peaking near -3 dBFS in
// either model, never at full scale.
TEST_F(SoundTest, FullScaleSinePeaksNearMinus3DbfsInEitherModelAndConeIsTheDefault) {
    std::vector<uint8_t> sine(22050);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = uint8_t(std::lround(127.5 + 127.5 * std::sin(2 * 3.141592653589793 * 997 * double(i) / 11025)));
    const std::string sample = sandbox.sample("sine.raw", sine);
    auto peak_dbfs = [](const std::string& path) {
        const WavContents wav = read_wav(path);
        int peak = 0;
        for (int16_t sample : wav.samples) peak = std::max(peak, std::abs(int(sample)));
        EXPECT_LT(peak, 32767) << path << " reaches full scale";
        return 20 * std::log10(peak / 32768.0);
    };
    const std::string by_default = outputs.file("default.wav");
    ASSERT_EQ(sandbox.run(kBlipirq, {sample, "11025"}, {"BLIPTONE_OUTPUT=" + by_default}).process.exit_code, 0);
    for (const char* model : {"cone", "line"}) {
        SCOPED_TRACE(model);
        const std::string path = outputs.file(std::string(model) + ".wav");
        ASSERT_EQ(
            sandbox
                .run(kBlipirq, {sample, "11025"}, {"BLIPTONE_OUTPUT=" + path, std::string("BLIPTONE_SPEAKER=") + model})
                .process.exit_code,
            0);
        EXPECT_NEAR(peak_dbfs(path), -3.0, 0.5);
        if (std::string(model) == "cone") {
            EXPECT_TRUE(file_contents(path) == file_contents(by_default)) << "the default is not cone";
        }
    }
}

// An error after the speaker has been connected (BLIPNEAR with an empty
// file) still leaves a complete file covering the run.
TEST_F(SoundTest, WavIsCompleteAfterAFailure) {
    std::string path = outputs.file("failed.wav");
    PlayerRun run = sandbox.run(kBlipnear, {sandbox.sample("empty.raw", {}), "40"}, {"BLIPTONE_OUTPUT=" + path});
    ASSERT_EQ(run.process.exit_code, 255);
    EXPECT_EQ(run.process.err, error_text("Not enough memory to load file"));
    WavContents wav = read_wav(path);
    ASSERT_GE(wav.frames, 0) << "unreadable WAV";
    EXPECT_NEAR(double(wav.frames), samples_until_last_event(run.trace), 1.0);
}

// A stop signal in the middle of playback (SIGPIPE too, as from a reader
// that has gone): the process ends as killed by the signal, and the WAV
// holds the sound up to that moment.
TEST_F(SoundTest, WavIsCompleteAfterAStopSignal) {
    const std::string sample = sandbox.sample("long.raw", tone(100000));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        std::string wav_path = outputs.file("stopped" + std::to_string(signal_number) + ".wav");
        std::string trace_path = outputs.file("stopped" + std::to_string(signal_number) + ".txt");
        Child child(program_path("blipfar"), {sample, "32767"},
                    {"BLIPTONE_OUTPUT=" + wav_path, "BLIPTONE_TRACE=" + trace_path});
        // Playback has begun once its line is out; at this delay a sample
        // takes about a millisecond of host time, so the run is far from done.
        ASSERT_TRUE(child.wait_for("Playing sample...\n", kChildDeadline)) << "the player ended before playing";
        kill(child.pid(), signal_number);
        const Child::Result& ended = child.finish();
        ASSERT_FALSE(ended.killed_at_deadline);
        EXPECT_EQ(ended.stop_signal, signal_number);

        std::vector<TraceEvent> trace = read_trace(trace_path);
        ASSERT_FALSE(trace.empty());
        WavContents wav = read_wav(wav_path);
        ASSERT_GT(wav.frames, 0) << "unreadable or empty WAV";
        // The stop comes at the port access after the last one traced, at
        // most one sample period (about 44 ms here) later.
        const double last = samples_until_last_event(trace);
        EXPECT_GE(double(wav.frames), last - 1.0);
        EXPECT_LE(double(wav.frames), last + 0.05 * kRateHz);
    }
}

}  // namespace
