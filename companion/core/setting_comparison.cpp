/*
 * Chooses the rates to compare, then ranks and tabulates the reports of the runs played at them.
 * The caller makes the reports in between; comparison_text keeps their order as its rows and asks
 * best_setting which one to mark.
 */
#include "companion/core/setting_comparison.h"

#include <algorithm>
#include <cmath>

#include "companion/core/text_format.h"

namespace companion {
namespace {

constexpr double kMostClippedShare = 0.01;

std::string decibels_or_dash(const std::optional<double>& value) {
    return value ? format("%.1f dB", *value) : std::string("-");
}

}  // namespace

std::vector<PlayRate> compared_rates(Program program, const machine::CpuProfile& cpu) {
    std::vector<PlayRate> rates;
    auto add = [&](const PlayRate& rate) {
        // Different rates can land on one setting, a delay for instance; the first to arrive is
        // kept.
        for (const PlayRate& known : rates)
            if (known.setting == rate.setting) return;
        rates.push_back(rate);
    };
    std::string problem;
    // A rate that yields no choice is skipped, and the text in problem goes unused.
    for (int32_t rate_hz : kUsualRatesHz)
        if (auto rate = choose_play_rate(program, cpu, rate_hz, problem)) add(*rate);
    add(fastest_fitting_rate(program, cpu));
    // Sorted by rate, since the setting may be a delay.
    std::sort(rates.begin(), rates.end(),
              [](const PlayRate& a, const PlayRate& b) { return a.sample_rate_hz < b.sample_rate_hz; });
    return rates;
}

std::optional<size_t> best_setting(const std::vector<QualityReport>& reports) {
    // A report counts as clean only with a measured SNR; otherwise an unmeasured one could rule
    // out the clipped ones and leave no best.
    bool any_clean = std::any_of(reports.begin(), reports.end(), [](const QualityReport& r) {
        return r.fit.snr_db && r.pulses.clipped_share <= kMostClippedShare;
    });
    std::optional<size_t> best;
    for (size_t i = 0; i < reports.size(); ++i) {
        const QualityReport& r = reports[i];
        // With 30 dB at 5 % clipped and 25 dB at 0.5 %, the second wins; were both above 1 %, the
        // first would.
        if (!r.fit.snr_db || (any_clean && r.pulses.clipped_share > kMostClippedShare)) continue;
        // Only measured reports become best, so its SNR can be read here. On a tie the earlier
        // report stays.
        if (!best || *r.fit.snr_db > *reports[*best].fit.snr_db) best = i;
    }
    return best;
}

std::string comparison_text(const std::string& heading, const std::vector<QualityReport>& reports) {
    std::string text = heading + "\n";
    text += "    setting        rate played   SNR in its band       hiss   clipped\n";
    const std::optional<size_t> best = best_setting(reports);
    for (size_t i = 0; i < reports.size(); ++i) {
        const QualityReport& r = reports[i];
        std::string setting = r.setting_is_delay ? format("delay %d", r.setting) : format("%d Hz", r.setting);
        // An empty best equals no index, so no row is starred then. Half the made-for rate is the
        // top of the band compared.
        text += format("  %s %-12s %10.1f Hz   %8s to %5.0f Hz %9s  %6.2f %%\n", i == best ? "*" : " ", setting.c_str(),
                       r.played_rate_hz, decibels_or_dash(r.fit.snr_db).c_str(), r.made_for_rate_hz / 2,
                       decibels_or_dash(r.fit.hiss_db).c_str(), 100 * r.pulses.clipped_share);
    }
    if (!best)
        return text + "  No SNR measured: the sound is too short or silent, or holds samples that are not numbers\n";
    text += "  * the best: the highest SNR, what the playback adds beyond the best linear filter of the source,\n"
            "    in the band each rate plays (a lower rate plays less of the treble); hiss in the source's\n"
            "    pauses, 300 to 3400 Hz, against the same band while it sounds\n";
    return text;
}

}  // namespace companion
