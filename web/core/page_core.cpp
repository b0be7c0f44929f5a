// The companion's delay calculator and quality report for the page: the
// same core library as the bliptone command, called from the page's script.
// Each function answers with a JSON text (valid until the next call).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "machine/cpu_profiles.h"

namespace {

std::string answer;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

const char* problem(const std::string& text) {
    answer = "{\"problem\":" + quoted(text) + "}";
    return answer.c_str();
}

// The rate of a setting (given_setting) or the setting for a wanted rate.
std::optional<companion::PlayRate> play_rate(const char* program_name, const char* cpu_name, bool given_setting,
                                             double value, std::string& why) {
    const auto program = companion::find_program(program_name);
    const machine::CpuProfile* cpu = machine::find_cpu_profile(cpu_name);
    if (!program || cpu == nullptr) {
        why = "unknown program or processor";
        return std::nullopt;
    }
    return given_setting ? companion::play_rate_of_setting(*program, *cpu, int32_t(value), why)
                         : companion::choose_play_rate(*program, *cpu, value, why);
}

}  // namespace

extern "C" {

// {"setting": delay or rate asked, "rateHz": samples a second,
//  "widestFits": whether the widest pulse ends within a sample period},
// or {"problem": why not}.
EMSCRIPTEN_KEEPALIVE const char* page_play_rate(const char* program, const char* cpu, int given_setting,
                                                double value) {
    std::string why;
    const auto rate = play_rate(program, cpu, given_setting != 0, value, why);
    if (!rate) return problem(why);
    answer = "{\"setting\":" + std::to_string(rate->setting) + ",\"rateHz\":" + std::to_string(rate->sample_rate_hz) +
             ",\"widestFits\":" + (rate->widest_fits() ? "true" : "false") + "}";
    return answer.c_str();
}

// {"text": the report as the command prints it, "json": its figures}, or
// {"problem": why not}. The widths come as their times (thousandths of a
// timer clock) and counts; source and rendered_at_rate are at the rate the
// samples were made for.
EMSCRIPTEN_KEEPALIVE const char* page_report(const char* program, const char* cpu, int setting, int fixed_volume,
                                             double file_rate_hz, const double* write_times,
                                             const uint8_t* write_counts, size_t write_count,
                                             const int16_t* rendered, size_t rendered_count, const float* source,
                                             size_t source_count, const float* rendered_at_rate,
                                             size_t at_rate_count) {
    std::string why;
    const auto rate = play_rate(program, cpu, true, setting, why);
    if (!rate) return problem(why);
    std::vector<companion::PulseWrite> writes(write_count);
    for (size_t i = 0; i < write_count; ++i) writes[i] = {uint64_t(write_times[i]), write_counts[i]};
    const std::vector<int16_t> sound(rendered, rendered + rendered_count);
    const std::vector<float> source_sound(source, source + source_count);
    const std::vector<float> at_rate(rendered_at_rate, rendered_at_rate + at_rate_count);
    const companion::QualityReport report =
        companion::make_report(*rate, *machine::find_cpu_profile(cpu), fixed_volume != 0, 1, file_rate_hz, writes,
                               companion::RunSound{sound, source_sound, at_rate});
    answer = "{\"text\":" + quoted(companion::report_text(report)) + ",\"json\":" + companion::report_json(report) + "}";
    return answer.c_str();
}

}  // extern "C"
