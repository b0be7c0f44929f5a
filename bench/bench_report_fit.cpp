// The quality report's fit on a long sound fed block by block, as a long
// playback feeds it: seconds of sound measured per second at the usual
// rates, and the peak resident memory after 1 and after 20 minutes of sound
// (flat: the fit holds a few filter lengths, not the sound).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "companion/core/signal_fit.h"

namespace {

long peak_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    constexpr size_t kBlock = 1 << 15;
    for (double rate_hz : {11025.0, 16000.0, 22050.0}) {
        companion::SignalFitAccumulator fit(rate_hz);
        std::mt19937 generator(1);
        std::normal_distribution<float> noise(0, 0.01f);
        std::vector<float> source(kBlock), played(kBlock);
        // One block of a tone played with noise, fed again and again.
        for (size_t i = 0; i < kBlock; ++i) {
            source[i] = float(0.5 * std::sin(2 * std::numbers::pi * 441 * double(i) / rate_hz));
            played[i] = -0.4f * source[i] + noise(generator);
        }
        size_t fed = 0;
        long after_one_minute = 0;
        auto start = std::chrono::steady_clock::now();
        while (fed < size_t(20 * 60 * rate_hz)) {
            fit.add(source.data(), played.data(), kBlock);
            fed += kBlock;
            if (!after_one_minute && fed >= size_t(60 * rate_hz)) after_one_minute = peak_kilobytes();
        }
        companion::SignalFit result = fit.finish();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "fit at %5.0f Hz: %6.0f× real time (SNR %.1f dB); peak memory %ld KB after 1 min, %ld KB after 20 min\n",
            rate_hz, double(fed) / rate_hz / seconds, result.snr_db.value_or(0), after_one_minute, peak_kilobytes());
    }
}
