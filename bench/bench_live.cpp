// Live playback, measured through a private PulseAudio server whose pipe
// sink is paced by the system clock:
//   - the share of one core the player uses (user and system time of all
//     its threads over its wall time, start to exit), for 10 s of sound;
//   - latency: from "Playing sample..." arriving on its standard output to
//     the first sound arriving at the sink.
// Prints one line per figure: label, measured, target.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "tests/support/pulse_server.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPlayRateHz = 22050;
constexpr double kSoundSeconds = 10;
constexpr int kSoundThreshold = 328;  // 1 % of full scale

void print_figure(const char* label, double measured, const char* unit, const char* target) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", measured, unit);
    std::printf("%-60s %12s   target %s\n", label, text, target);
}

}  // namespace

int main() {
    live_test::PulseServer server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    process_test::TempDir dir;
    std::vector<uint8_t> tone(size_t(kSoundSeconds * kPlayRateHz));
    for (size_t index = 0; index < tone.size(); ++index)
        tone[index] =
            uint8_t(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 440 * double(index) / kPlayRateHz)));
    std::vector<std::string> environment = server.base_environment();
    environment.push_back("SDL_AUDIODRIVER=pulseaudio");

    live_test::Child player(std::string(BLIPTONE_BIN_DIR) + "/blipirq",
                            {dir.write("tone.raw", tone), std::to_string(kPlayRateHz)}, environment);
    live_test::Clock::time_point playing_at;
    if (!player.wait_for("Playing sample...\n", 30s, &playing_at)) {
        std::fprintf(stderr, "blipirq did not start playing\n");
        return 1;
    }
    const live_test::Child::Result& result = player.finish(60s);
    if (result.exit_code != 0 || !result.err.empty()) {
        std::fprintf(stderr, "blipirq failed (status %d): %s\n", result.exit_code, result.err.c_str());
        return 1;
    }
    const live_test::Capture capture = server.capture();
    size_t first_sound = 0;
    while (first_sound < capture.samples.size() && std::abs(int(capture.samples[first_sound])) <= kSoundThreshold)
        ++first_sound;
    if (first_sound == capture.samples.size()) {
        std::fprintf(stderr, "nothing reached the sink\n");
        return 1;
    }
    const double latency_ms =
        std::chrono::duration<double, std::milli>(capture.arrival_of(first_sound) - playing_at).count();

    print_figure("live: share of one core, blipirq 22050 Hz, 10 s", 100 * result.cpu_seconds / result.wall_seconds, "%",
                 "<= 2 %");
    print_figure("live: \"Playing sample...\" to first sound at the sink", latency_ms, "ms", "<= 100 ms");
}
