// Speed of the speaker renderer alone: virtual seconds of sound rendered per
// host second, for a 22050 Hz PWM line whose duty follows a 440 Hz tone (two
// changes every 45 us), for the same line through the cone model, and for a
// line held high all along (the filters decaying towards silence). The
// renderer is asked for its output every 20 ms of virtual time, as the
// machine does; the sound is discarded.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/null_sink.h"
#include "audio/speaker_renderer.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 1193182000;
constexpr uint64_t kSeconds = 60;
constexpr uint64_t kRenderIntervalUnits = kUnitsPerSecond / 50;

// The line's changes, worked out before the clock starts.
std::vector<uint64_t> pwm_changes() {
    std::vector<uint64_t> changes;
    for (uint64_t period = 0;; ++period) {
        const uint64_t rise = uint64_t((unsigned __int128)period * kUnitsPerSecond / 22050);
        if (rise >= kSeconds * kUnitsPerSecond) return changes;
        const double duty = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * 440 * double(period) / 22050);
        changes.push_back(rise);
        changes.push_back(rise + uint64_t(duty * kUnitsPerSecond / 22050));
    }
}

// Best of five runs: the host's other work only ever slows a run down.
void measure(const char* label, audio::SpeakerModel model, const std::vector<uint64_t>& changes) {
    double best_seconds = 1e9;
    uint64_t samples = 0;
    for (int run = 0; run < 5; ++run) {
        audio::NullSink sink;
        audio::SpeakerRenderer renderer({kUnitsPerSecond, 48000, model}, sink);
        const auto start = std::chrono::steady_clock::now();
        uint64_t rendered_units = 0;
        bool high = false;
        for (uint64_t t : changes) {
            if (t - rendered_units >= kRenderIntervalUnits) {
                renderer.render_until(t);
                rendered_units = t;
            }
            renderer.set_level(t, high = !high);
        }
        renderer.finish(kSeconds * kUnitsPerSecond);
        const std::chrono::duration<double> host = std::chrono::steady_clock::now() - start;
        best_seconds = std::min(best_seconds, host.count());
        samples = sink.samples();
    }
    std::printf("%-22s %3llu s virtual  %7.4f s host  %6.0fx real time  (%llu samples)\n", label,
                static_cast<unsigned long long>(kSeconds), best_seconds, kSeconds / best_seconds,
                static_cast<unsigned long long>(samples));
}

}  // namespace

int main() {
    const std::vector<uint64_t> pwm = pwm_changes();
    const std::vector<uint64_t> held_high = {0};
    std::printf("Speaker renderer, 48 kHz output, best of 5 runs:\n");
    measure("22050 Hz PWM, line", audio::SpeakerModel::line, pwm);
    measure("22050 Hz PWM, cone", audio::SpeakerModel::cone, pwm);
    measure("held high, line", audio::SpeakerModel::line, held_high);
    measure("held high, cone", audio::SpeakerModel::cone, held_high);
}
