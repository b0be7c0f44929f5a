// The quality report of one run, put together from what the run recorded.
// Plain C++ on numbers, for the command and the browser build alike.
//
// A run of any length is reported with memory flat in its length: feed a
// RunFigures as the run's parts come, each kind in its own order, then make
// the report from it once:
//
//     RunFigures figures(rate.sample_rate_hz);
//     for each part:
//         figures.add_writes(writes, count);     // on one time line, in time order
//         figures.add_rendered(sound, count);    // the sound as rendered
//         figures.add_compared(source, played, count);
//             // the source (what the samples were made from, before
//             // dither) and the rendered sound brought to the same rate,
//             // rate.sample_rate_hz, equal counts, sample for sample
//     QualityReport report = make_report(rate, cpu, fixed_volume, parts, file_rate_hz, figures);
#pragma once

#include <cstdint>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/signal_fit.h"

namespace companion {

class RunFigures {
public:
    explicit RunFigures(double compared_rate_hz) : fit_(compared_rate_hz) {}
    void add_writes(const PulseWrite* writes, size_t count) { pulses_.add(writes, count); }
    void add_rendered(const int16_t* sound, size_t count) { levels_.add(sound, count); }
    void add_compared(const float* source, const float* played, size_t count) { fit_.add(source, played, count); }

private:
    friend QualityReport make_report(const PlayRate&, const machine::CpuProfile&, bool, uint32_t, double, RunFigures&);
    PulseAccumulator pulses_;
    LevelAccumulator levels_;
    SignalFitAccumulator fit_;
};

// The report of a run at rate on cpu: fixed_volume when a volume was given
// in place of automatic volume, parts the runs it took, file_rate_hz the
// rate of the file the samples were made from. Finishes figures.
QualityReport make_report(const PlayRate& rate, const machine::CpuProfile& cpu, bool fixed_volume, uint32_t parts,
                          double file_rate_hz, RunFigures& figures);

// The samples behind the levels and the fit of a report, whole.
struct RunSound {
    const std::vector<int16_t>& rendered;        // the sound as rendered
    const std::vector<float>& source;            // what the samples were made from, at rate.sample_rate_hz
    const std::vector<float>& rendered_at_rate;  // the rendered sound brought to rate.sample_rate_hz
};

// The same report from the whole run at once.
QualityReport make_report(const PlayRate& rate, const machine::CpuProfile& cpu, bool fixed_volume, uint32_t parts,
                          double file_rate_hz, const std::vector<PulseWrite>& writes, const RunSound& sound);

}  // namespace companion
