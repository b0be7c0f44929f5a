// The companion's delay calculator and quality report for the page: the
// same core library as the bliptone command, called from the page's script
// and its worker, with the settings' ranges and defaults, the machine's
// check of its settings, and the plan of a file played in parts. Each
// function answers with a JSON text (valid until the next call).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/core/part_plan.h"
#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "machine/cpu_profiles.h"
#include "machine/memory.h"
#include "sample/near_limit.h"
#include "settings/settings.h"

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

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The most sample bytes a program holds on the page's machine.
uint32_t capacity_bytes(companion::Program program) {
    return program == companion::Program::blipnear ? kNearSampleLimit : machine::kFarHeapMaxBytes;
}

// The file played now in parts, and the parts joined so far.
std::optional<companion::PartPlan> the_plan;
std::optional<companion::PartJoin> the_join;
// One part's own widths on the joined time line, as the worker takes them.
std::vector<double> joined_times;
std::vector<uint8_t> joined_counts;

}  // namespace

extern "C" {

// The ranges the programs take on their command line, and the program and
// rates that bliptone plays with when given none, on the processor cpu:
// {..., "defaultProgram", "defaultRatesHz": {program: rate}}.
EMSCRIPTEN_KEEPALIVE const char* page_limits(const char* cpu_name) {
    const machine::CpuProfile* cpu = machine::find_cpu_profile(cpu_name);
    if (cpu == nullptr) return problem("unknown processor");
    answer = "{\"lowestDelay\":" + std::to_string(companion::kLowestDelay) +
             ",\"highestDelay\":" + std::to_string(companion::kHighestDelay) +
             ",\"lowestIrqRateHz\":" + std::to_string(companion::kLowestIrqRateHz) +
             ",\"highestIrqRateHz\":" + std::to_string(companion::kHighestIrqRateHz) +
             ",\"defaultProgram\":" + quoted(std::string(companion::program_name(companion::kDefaultProgram))) +
             ",\"defaultRatesHz\":{";
    const companion::Program programs[] = {companion::Program::blipirq, companion::Program::blipfar,
                                           companion::Program::blipnear};
    for (companion::Program program : programs) {
        const double rate = companion::default_rate_hz(program, *cpu, std::numeric_limits<double>::infinity());
        answer += (program == programs[0] ? "" : ",") + quoted(std::string(companion::program_name(program))) + ":" +
                  std::to_string(std::lround(rate));
    }
    answer += "}}";
    return answer.c_str();
}

// {} when the machine starts with these settings, or {"problem": the
// machine's own message, naming the variable}.
EMSCRIPTEN_KEEPALIVE const char* page_machine_problem(const char* cpu, const char* output_rate, const char* speaker) {
    const std::pair<const char*, const char*> given[] = {
        {"BLIPTONE_CPU", cpu}, {"BLIPTONE_RATE", output_rate}, {"BLIPTONE_SPEAKER", speaker}};
    const auto lookup = [&](const char* name) -> const char* {
        for (const auto& [setting, value] : given)
            if (std::strcmp(setting, name) == 0) return value;
        return nullptr;
    };
    std::string error;
    if (!settings::settings_from(lookup, error)) return problem(error);
    answer = "{}";
    return answer.c_str();
}

// The runs that play count sample bytes of the file `name` (signed samples
// when signed_samples) at a setting, as companion/core/part_plan.h plans
// them: {"parts": [{leadBegin, ownBegin, ownEnd, runOnEnd, firstWrite,
// endWrite (null: to the last)}, ...], "prefix": [lowest, highest] or null,
// "fitSeconds": what one run holds}. A part's sample file is the prefix,
// then the file's samples from leadBegin to runOnEnd. One part when the file
// fits; otherwise, with split false or when parts cannot fit, {"problem":
// how many seconds fit}. Starts the join of page_join_part anew.
EMSCRIPTEN_KEEPALIVE const char* page_plan_parts(const char* program_name, const char* cpu, int setting,
                                                 int signed_samples, const uint8_t* bytes, size_t count,
                                                 const char* name, int split) {
    the_plan.reset();
    the_join.reset();
    std::string why;
    const auto rate = play_rate(program_name, cpu, true, setting, why);
    if (!rate) return problem(why);
    const uint32_t capacity = capacity_bytes(rate->program);
    const double fit_seconds = std::floor(10 * capacity / rate->sample_rate_hz) / 10;
    if (count > capacity && split)
        the_plan = companion::PartPlan::make(count, capacity, rate->sample_rate_hz, rate->writes_per_sample);
    if (count <= capacity && !the_plan)
        the_plan = companion::PartPlan::make(count, capacity, rate->sample_rate_hz, rate->writes_per_sample);
    if (!the_plan)
        return problem(std::string(name) + ": " + seconds_text(double(count) / rate->sample_rate_hz) +
                       " is too long for " + std::string(companion::program_name(rate->program)) + ": " +
                       seconds_text(fit_seconds) + " fit at " + std::to_string(int(std::lround(rate->sample_rate_hz))) +
                       " Hz");
    answer = "{\"parts\":[";
    for (uint64_t i = 0; i < the_plan->part_count(); ++i) {
        const companion::PlannedPart part = the_plan->part(i);
        answer += std::string(i > 0 ? "," : "") + "{\"leadBegin\":" + std::to_string(part.lead_begin) +
                  ",\"ownBegin\":" + std::to_string(part.own_begin) + ",\"ownEnd\":" + std::to_string(part.own_end) +
                  ",\"runOnEnd\":" + std::to_string(part.run_on_end) +
                  ",\"firstWrite\":" + std::to_string(part.first_write) +
                  ",\"endWrite\":" + (part.end_write ? std::to_string(*part.end_write) : "null") + "}";
    }
    answer += "],\"prefix\":";
    if (the_plan->part_count() > 1) {
        // The lowest and highest sample as the program's scan sees them
        // (signed samples with their offset).
        const uint8_t flip = signed_samples ? 0x80 : 0x00;
        uint8_t lowest = 255, highest = 0;
        for (size_t i = 0; i < count; ++i) {
            lowest = std::min<uint8_t>(lowest, bytes[i] ^ flip);
            highest = std::max<uint8_t>(highest, bytes[i] ^ flip);
        }
        answer += "[" + std::to_string(lowest ^ flip) + "," + std::to_string(highest ^ flip) + "]";
    } else {
        answer += "null";
    }
    answer += ",\"fitSeconds\":" + std::to_string(fit_seconds) + "}";
    return answer.c_str();
}

// Takes the run of part `index` of the plan (in order, from 0): the times
// (thousandths of a timer clock) and counts of its widths and the frames of
// its rendering at sound_rate_hz. {"from", "to": the frames of its rendering
// that the joined sound takes; "writes": how many of its widths are its own,
// their times on the joined time line at the address "times" (doubles) and
// their counts at "counts", valid until the next call}, or {"problem"}.
EMSCRIPTEN_KEEPALIVE const char* page_join_part(size_t index, const double* write_times, const uint8_t* write_counts,
                                                size_t write_count, uint32_t sound_rate_hz, size_t sound_frames) {
    if (!the_plan || index >= the_plan->part_count()) return problem("no such part");
    if (index == 0) the_join.emplace(sound_rate_hz);
    std::vector<companion::PulseWrite> writes(write_count);
    for (size_t i = 0; i < write_count; ++i) writes[i] = {uint64_t(write_times[i]), write_counts[i]};
    std::vector<companion::PulseWrite> joined;
    const auto cut = the_join->take(the_plan->part(index), writes, sound_frames, joined);
    if (!cut) return problem("the program wrote fewer widths than it had samples");
    joined_times.resize(joined.size());
    joined_counts.resize(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        joined_times[i] = double(joined[i].time_milliclocks);
        joined_counts[i] = joined[i].count;
    }
    answer = "{\"from\":" + std::to_string(cut->sound_begin) + ",\"to\":" + std::to_string(cut->sound_end) +
             ",\"writes\":" + std::to_string(joined.size()) +
             ",\"times\":" + std::to_string(uintptr_t(joined_times.data())) +
             ",\"counts\":" + std::to_string(uintptr_t(joined_counts.data())) + "}";
    return answer.c_str();
}

// {"setting": delay or rate asked, "rateHz": samples a second,
//  "widestFits": whether the widest pulse ends within a sample period},
// or {"problem": why not}.
EMSCRIPTEN_KEEPALIVE const char* page_play_rate(const char* program, const char* cpu, int given_setting, double value) {
    std::string why;
    const auto rate = play_rate(program, cpu, given_setting != 0, value, why);
    if (!rate) return problem(why);
    answer = "{\"setting\":" + std::to_string(rate->setting) + ",\"rateHz\":" + std::to_string(rate->sample_rate_hz) +
             ",\"widestFits\":" + (rate->widest_fits() ? "true" : "false") + "}";
    return answer.c_str();
}

// {"text": the report as the command prints it, "json": its figures}, or
// {"problem": why not}, of a run in `parts` parts. The widths come as their times (thousandths of a
// timer clock) and counts; source and rendered_at_rate are at the rate the
// samples were made for.
EMSCRIPTEN_KEEPALIVE const char* page_report(const char* program, const char* cpu, int setting, int fixed_volume,
                                             int parts, double file_rate_hz, const double* write_times,
                                             const uint8_t* write_counts, size_t write_count, const int16_t* rendered,
                                             size_t rendered_count, const float* source, size_t source_count,
                                             const float* rendered_at_rate, size_t at_rate_count) {
    std::string why;
    const auto rate = play_rate(program, cpu, true, setting, why);
    if (!rate) return problem(why);
    std::vector<companion::PulseWrite> writes(write_count);
    for (size_t i = 0; i < write_count; ++i) writes[i] = {uint64_t(write_times[i]), write_counts[i]};
    const std::vector<int16_t> sound(rendered, rendered + rendered_count);
    const std::vector<float> source_sound(source, source + source_count);
    const std::vector<float> at_rate(rendered_at_rate, rendered_at_rate + at_rate_count);
    const companion::QualityReport report =
        companion::make_report(*rate, *machine::find_cpu_profile(cpu), fixed_volume != 0, uint32_t(parts), file_rate_hz,
                               writes, companion::RunSound{sound, source_sound, at_rate});
    answer =
        "{\"text\":" + quoted(companion::report_text(report)) + ",\"json\":" + companion::report_json(report) + "}";
    return answer.c_str();
}

}  // extern "C"
