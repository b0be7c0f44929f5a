// The quality report of one run, put together from what the run recorded.
// Plain C++ on numbers, for the command and the browser build alike.
#pragma once

#include <cstdint>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"

namespace companion {

// The samples behind the levels and the fit of a report.
struct RunSound {
    const std::vector<int16_t>& rendered;         // the sound as rendered
    const std::vector<float>& source;             // what the samples were made from, at rate.sample_rate_hz
    const std::vector<float>& rendered_at_rate;   // the rendered sound brought to rate.sample_rate_hz
};

// The report of a run at rate on cpu: fixed_volume when a volume was given
// in place of automatic volume, parts the runs it took, file_rate_hz the
// rate of the file the samples were made from.
QualityReport make_report(const PlayRate& rate, const machine::CpuProfile& cpu, bool fixed_volume, uint32_t parts,
                          double file_rate_hz, const std::vector<PulseWrite>& writes, const RunSound& sound);

}  // namespace companion
