/*
 * Turns the figures gathered during a run into its report. The overload given whole vectors feeds
 * them through a RunFigures and hands that to the other, so both reach their numbers the same way.
 */
#include "companion/core/run_report.h"

#include <algorithm>
#include <cmath>

namespace companion {

QualityReport make_report(const PlayRate& rate, const machine::CpuProfile& cpu, bool fixed_volume, uint32_t parts,
                          double file_rate_hz, RunFigures& figures) {
    QualityReport report;
    report.program = program_name(rate.program);
    report.profile = cpu.name;
    report.setting = rate.setting;
    report.setting_is_delay = plays_by_delay(rate.program);
    report.parts = parts;
    report.file_rate_hz = file_rate_hz;
    report.made_for_rate_hz = rate.sample_rate_hz;
    report.pulses = figures.pulses_.figures();
    report.played_rate_hz = report.pulses.write_rate_hz / rate.writes_per_sample;
    // With no measured rate the rate asked stands in, so rate_error() gives 0 rather than -1.
    if (report.played_rate_hz == 0) report.played_rate_hz = rate.sample_rate_hz;
    if (fixed_volume) {
        report.span_narrowest = 0;
        report.span_widest = 255;
    } else {
        report.span_widest = rate.widest_count;
    }
    // A count N ends N + 1 clocks after its write and must do so before the next one: a period of
    // 144 clocks gives 142, 144.5 gives 143. Clamping comes before the cast, which a negative
    // value must not reach.
    report.period_widest = uint32_t(std::clamp(std::ceil(rate.write_period_clocks) - 2, 0.0, 255.0));
    report.levels = figures.levels_.figures();
    // finish() pads the source and changes the sums, so figures can make only one report.
    report.fit = figures.fit_.finish();
    return report;
}

QualityReport make_report(const PlayRate& rate, const machine::CpuProfile& cpu, bool fixed_volume, uint32_t parts,
                          double file_rate_hz, const std::vector<PulseWrite>& writes, const RunSound& sound) {
    RunFigures figures(rate.sample_rate_hz);
    figures.add_writes(writes.data(), writes.size());
    figures.add_rendered(sound.rendered.data(), sound.rendered.size());
    figures.add_compared(sound.source.data(), sound.rendered_at_rate.data(),
                         std::min(sound.source.size(), sound.rendered_at_rate.size()));
    return make_report(rate, cpu, fixed_volume, parts, file_rate_hz, figures);
}

}  // namespace companion
