// Live sound, for real: the players played into a private PulseAudio server
// through SDL, the server's pipe captured and compared with the WAV rendering
// of the same run; and the runs where no sound can be had (no server, a
// server that does not answer), which must end as they would without sound.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/pulse_server.h"

namespace {

using live_test::Capture;
using live_test::Child;
using live_test::Clock;
using live_test::PulseServer;
using process_test::program_path;
using process_test::run_process;
using process_test::TempDir;
using namespace std::chrono_literals;

const std::string kBlipirq = program_path("blipirq");
constexpr uint32_t kSampleRateHz = 22050;
constexpr uint32_t kSamplesPerMs = PulseServer::kRateHz / 1000;
// Louder than this is sound; the renderer's silence is exactly 0.
constexpr int kSoundThreshold = 328;  // 1 % of full scale
// Far beyond anything a working run takes, so that no test can hang.
constexpr auto kSafetyLimit = 30s;

// A rising sweep, so that only one lag aligns two renderings of it.
std::vector<uint8_t> sweep(double seconds) {
    std::vector<uint8_t> bytes(size_t(seconds * kSampleRateHz));
    double phase = 0;
    for (size_t index = 0; index < bytes.size(); ++index) {
        const double frequency_hz = 300 + 2200 * double(index) / double(bytes.size());
        phase += 2 * std::numbers::pi * frequency_hz / kSampleRateHz;
        bytes[index] = uint8_t(std::lround(128 + 100 * std::sin(phase)));
    }
    return bytes;
}

// The first and one past the last sample louder than the threshold.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    size_t length() const { return end - begin; }
};

Span sound_span(const std::vector<int16_t>& samples) {
    auto loud = [](int16_t sample) { return std::abs(int(sample)) > kSoundThreshold; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return {};
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return {size_t(first - samples.begin()), size_t(samples.rend() - last)};
}

// The normalised cross-correlation of reference's sound with captured, at
// the best lag within max_shift samples of aligning the starts of sound.
double best_correlation(const std::vector<int16_t>& reference, const std::vector<int16_t>& captured, size_t max_shift) {
    const Span span = sound_span(reference);
    const Span captured_span = sound_span(captured);
    double reference_energy = 0;
    for (size_t index = span.begin; index < span.end; ++index)
        reference_energy += double(reference[index]) * reference[index];
    double best = 0;
    const int64_t base_lag = int64_t(captured_span.begin) - int64_t(span.begin);
    for (int64_t lag = base_lag - int64_t(max_shift); lag <= base_lag + int64_t(max_shift); ++lag) {
        double product = 0, captured_energy = 0;
        for (size_t index = span.begin; index < span.end; ++index) {
            const int64_t at = int64_t(index) + lag;
            const double sample = at >= 0 && at < int64_t(captured.size()) ? captured[size_t(at)] : 0.0;
            product += reference[index] * sample;
            captured_energy += sample * sample;
        }
        if (captured_energy > 0) best = std::max(best, product / std::sqrt(reference_energy * captured_energy));
    }
    return best;
}

// ---- Played live into a server ----------------------------------------------

// A player's environment for playing into server, and only there.
std::vector<std::string> live_environment(const PulseServer& server) {
    std::vector<std::string> environment = server.base_environment();
    environment.push_back("SDL_AUDIODRIVER=pulseaudio");
    return environment;
}

class LivePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.error(), ""); }

    PulseServer server;
    TempDir files;
};

// The longest run of exact silence within the span. A server whose client
// has missed its deadline (an underrun, on a loaded machine) plays silence
// there; the renderer's sound of a sweep never holds one.
size_t longest_silence(const std::vector<int16_t>& samples, Span span) {
    size_t longest = 0, run = 0;
    for (size_t index = span.begin; index < span.end; ++index) {
        run = samples[index] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(LivePlaybackTest, PlaysWhatTheWavRenderingHolds) {
    const std::string sample = files.write("sweep.raw", sweep(1.5));
    const std::string wav = files.file("sweep.wav");
    const auto rendered = run_process(kBlipirq, {sample, std::to_string(kSampleRateHz)}, {"BLIPTONE_OUTPUT=" + wav});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    const std::vector<int16_t> reference = process_test::read_wav(wav).samples;
    const Span reference_span = sound_span(reference);
    ASSERT_GT(reference_span.length(), 1400 * kSamplesPerMs);

    // A capture with a gap of silence inside the sound is a deadline missed
    // on a loaded machine, not a fault in what was played: up to three
    // tries, each into a server of its own.
    PulseServer* into = &server;
    std::unique_ptr<PulseServer> retry;
    Child::Result result;
    Capture capture;
    for (int attempt = 1;; ++attempt) {
        Child live(kBlipirq, {sample, std::to_string(kSampleRateHz)}, live_environment(*into));
        ASSERT_TRUE(live.started());
        result = live.finish(kSafetyLimit);
        // The tail of silence was drained before the exit; give the pipe a
        // moment to be read.
        std::this_thread::sleep_for(100ms);
        capture = into->capture();
        const size_t gap = longest_silence(capture.samples, sound_span(capture.samples));
        if (gap < 2 * kSamplesPerMs || attempt == 3) break;
        std::printf("try %d: %.1f ms of silence within the sound, tried again\n", attempt, double(gap) / kSamplesPerMs);
        retry = std::make_unique<PulseServer>();
        ASSERT_EQ(retry->error(), "");
        into = retry.get();
    }
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "") << into->log();
    EXPECT_EQ(result.out, rendered.out);

    const Span captured_span = sound_span(capture.samples);
    ASSERT_GT(captured_span.length(), 0u) << "nothing was heard; server log:\n" << into->log();
    EXPECT_NEAR(double(captured_span.length()), double(reference_span.length()), 20.0 * kSamplesPerMs);
    EXPECT_GE(best_correlation(reference, capture.samples, 10 * kSamplesPerMs), 0.99);
}

// Ctrl-C and SIGTERM end a live run at once, as the signal.
TEST_F(LivePlaybackTest, StopSignalEndsThePlaybackAtOnce) {
    const std::string sample = files.write("long.raw", sweep(20));
    for (int stop_signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop_signal));
        Child live(kBlipirq, {sample, std::to_string(kSampleRateHz)}, live_environment(server));
        ASSERT_TRUE(live.wait_for("Playing sample...\n", kSafetyLimit));
        std::this_thread::sleep_for(500ms);
        const Clock::time_point sent = Clock::now();
        kill(live.pid(), stop_signal);
        const Child::Result result = live.finish(kSafetyLimit);
        EXPECT_EQ(result.stop_signal, stop_signal);
        EXPECT_FALSE(result.killed_at_deadline);
        EXPECT_EQ(result.err, "");
        // The 20 s of sound were cut short: the run ended within what is
        // queued and the tail of silence.
        EXPECT_LT(Clock::now() - sent, 2s);
    }
}

// The server goes away in the middle, or hangs: the machine says so once and
// the run goes on to its normal end, with nothing of its own output changed.
TEST(LiveDeviceLossTest, NoticedAndTheRunGoesOn) {
    TempDir files;
    const std::vector<std::string> arguments{files.write("long.raw", sweep(20)), std::to_string(kSampleRateHz)};
    const auto silent = run_process(kBlipirq, arguments, {"BLIPTONE_OUTPUT=none"});
    for (bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "the server hangs" : "the server ends");
        PulseServer server;
        ASSERT_EQ(server.error(), "");
        Child live(kBlipirq, arguments, live_environment(server));
        ASSERT_TRUE(live.wait_for("Playing sample...\n", kSafetyLimit));
        std::this_thread::sleep_for(300ms);
        if (hangs) server.freeze();
        else server.stop();
        const Child::Result result = live.finish(kSafetyLimit);
        EXPECT_FALSE(result.killed_at_deadline);
        EXPECT_EQ(result.exit_code, silent.exit_code);
        EXPECT_EQ(result.out, silent.out);
        EXPECT_EQ(result.err, "bliptone: the sound device was lost; the run goes on without sound "
                              "(BLIPTONE_OUTPUT=PATH.wav renders to a file instead)\n");
        // What was left of the 20 s was not played to a device that is gone.
        EXPECT_LT(result.wall_seconds, 10.0);
    }
}

// ---- No sound to be had -----------------------------------------------------

constexpr const char* kNoticeStart = "bliptone: no live sound (";
constexpr const char* kNoticeEnd = "); BLIPTONE_OUTPUT=PATH.wav renders to a file instead\n";

// A run without live sound ends as the same run with no output at all: the
// same standard output, exit status and messages, after one notice line on
// standard error.
void expect_ends_as_without_sound(const Child::Result& result, const std::vector<std::string>& arguments,
                                  const std::string& reason_part) {
    const auto silent = run_process(kBlipirq, arguments, {"BLIPTONE_OUTPUT=none"});
    EXPECT_FALSE(result.killed_at_deadline);
    EXPECT_EQ(result.exit_code, silent.exit_code);
    EXPECT_EQ(result.out, silent.out);
    const size_t notice_length = result.err.find('\n') + 1;
    const std::string notice = result.err.substr(0, notice_length);
    EXPECT_THAT(notice, ::testing::StartsWith(kNoticeStart));
    EXPECT_THAT(notice, ::testing::EndsWith(kNoticeEnd));
    EXPECT_THAT(notice, ::testing::HasSubstr(reason_part));
    EXPECT_EQ(result.err.substr(notice_length), silent.err);
}

struct NoServerCase {
    const char* name;
    const char* driver;  // SDL_AUDIODRIVER, or null for SDL's own choice
};

void PrintTo(const NoServerCase& test_case, std::ostream* out) { *out << test_case.name; }

class NoServerTest : public ::testing::TestWithParam<NoServerCase> {};

TEST_P(NoServerTest, NoticeAndTheRunAsWithoutSound) {
    const NoServerCase& test_case = GetParam();
    TempDir runtime;  // a runtime directory where no server ever was
    TempDir files;
    const std::string sample = files.write("sweep.raw", sweep(0.2));
    const std::vector<std::string> arguments{sample, std::to_string(kSampleRateHz)};
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + runtime.path()};
    if (test_case.driver) environment.push_back(std::string("SDL_AUDIODRIVER=") + test_case.driver);
    Child live(kBlipirq, arguments, environment);
    expect_ends_as_without_sound(live.finish(kSafetyLimit), arguments, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoServerTest,
                         ::testing::Values(NoServerCase{"SdlChoosesPlaying", nullptr},
                                           NoServerCase{"PulseAudioPlaying", "pulseaudio"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device is opened only when the first sound is due: the help screen, an
// error run and a dialogue that ends unanswered never open it, so without a
// server they end exactly as without sound, with no notice.
TEST(NoServerTest, NoDeviceIsOpenedWhenNoSoundIsDue) {
    TempDir runtime;
    TempDir files;
    const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + runtime.path(),
                                               "SDL_AUDIODRIVER=pulseaudio"};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/H"}, {files.file("missing.raw"), "11025"}, {}}) {
        SCOPED_TRACE(arguments.empty() ? "the dialogue" : arguments[0]);
        const auto silent = run_process(kBlipirq, arguments, {"BLIPTONE_OUTPUT=none"});
        Child live(kBlipirq, arguments, environment);
        const Child::Result result = live.finish(kSafetyLimit);
        EXPECT_EQ(result.exit_code, silent.exit_code);
        EXPECT_EQ(result.out, silent.out);
        EXPECT_EQ(result.err, silent.err);
    }
}

// SDL2 is loaded only for live sound; one that cannot be loaded (here a
// broken file first on the library path) is one more way to have no sound.
TEST(NoSdlTest, NoticeNamesTheLibraryAndTheRunAsWithoutSound) {
    TempDir files;
    files.write("libSDL2-2.0.so.0", std::vector<uint8_t>{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const std::vector<std::string> arguments{files.write("sweep.raw", sweep(0.2)), std::to_string(kSampleRateHz)};
    Child live(kBlipirq, arguments, {"LD_LIBRARY_PATH=" + files.path()});
    expect_ends_as_without_sound(live.finish(kSafetyLimit), arguments, "libSDL2-2.0.so.0");
}

// A server that takes the connection and never answers: a socket nobody
// accepts on, or a real server stopped. Opening gives up at its deadline and
// the run goes on.
struct SilentServerCase {
    const char* name;
    const char* driver;
    bool stopped_server;  // otherwise a bare socket
};

void PrintTo(const SilentServerCase& test_case, std::ostream* out) { *out << test_case.name; }

class SilentServerTest : public ::testing::TestWithParam<SilentServerCase> {};

TEST_P(SilentServerTest, DeadlineNoticeAndTheRunAsWithoutSound) {
    const SilentServerCase& test_case = GetParam();
    std::unique_ptr<PulseServer> server;
    TempDir bare_runtime;
    std::string runtime = bare_runtime.path();
    int listener = -1;
    if (test_case.stopped_server) {
        server = std::make_unique<PulseServer>();
        ASSERT_EQ(server->error(), "");
        server->freeze();
        runtime = server->runtime_dir();
    } else {
        ASSERT_EQ(mkdir((runtime + "/pulse").c_str(), 0700), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = runtime + "/pulse/native";
        ASSERT_LT(socket_path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, socket_path.c_str());
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 16), 0);
    }
    TempDir files;
    const std::vector<std::string> arguments{files.write("sweep.raw", sweep(0.2)), std::to_string(kSampleRateHz)};
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime};
    if (test_case.driver) environment.push_back(std::string("SDL_AUDIODRIVER=") + test_case.driver);
    Child live(kBlipirq, arguments, environment);
    const Child::Result& result = live.finish(kSafetyLimit);
    expect_ends_as_without_sound(result, arguments, "did not answer");
    // The deadline is about 2 s; the run itself takes a fraction of that.
    EXPECT_LT(result.wall_seconds, 5.0);
    if (listener >= 0) close(listener);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentServerTest,
                         ::testing::Values(SilentServerCase{"BareSocketSdlChooses", nullptr, false},
                                           SilentServerCase{"BareSocketPulseAudio", "pulseaudio", false},
                                           SilentServerCase{"StoppedServerPulseAudio", "pulseaudio", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
