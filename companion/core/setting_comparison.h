// What users choose a setting by: one sound played at a handful of rates
// (BLIPIRQ) or the delays nearest them (the delay programs), the report's
// figures side by side and the best marked.
//
// Plain C++ on numbers only, so the browser build can use it too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"

namespace companion {

// The usual rates the program reaches on cpu and the fastest at which the
// widest pulse still fits, slowest first, each setting once.
std::vector<PlayRate> compared_rates(Program program, const machine::CpuProfile& cpu);

// The best of the reports: the highest SNR (what the playback adds beyond a
// filter, in each one's band), a clipped share above 1 % ruling a setting
// out where another plays clean; null when none is measured.
std::optional<size_t> best_setting(const std::vector<QualityReport>& reports);

// The table printed: setting, rate, SNR, hiss and clipped share, the best
// marked. `heading` is its first line.
std::string comparison_text(const std::string& heading, const std::vector<QualityReport>& reports);

}  // namespace companion
