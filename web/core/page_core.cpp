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
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "host/settings.h"
#include "machine/cpu_profiles.h"
#include "machine/memory.h"
#include "sample/near_limit.h"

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

// A file longer than the program holds plays in parts, one run each, as
// bliptone play does: each part starts with the file's lowest and highest
// sample, so automatic volume scales every part alike, then this much of the
// part before it, so the rendering has settled when the part's own sound
// starts; it runs on into the first samples of the part after it, so that
// its own sound is cut at a real write, as the one run would have it.
constexpr double kPartOverlapSeconds = 0.25;
constexpr double kPartRunOnSeconds = 0.005;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The most sample bytes a program holds on the page's machine.
uint32_t capacity_bytes(companion::Program program) {
    return program == companion::Program::blipnear ? kNearSampleLimit : machine::kFarHeapMaxBytes;
}

// Where the next part's sound goes on the joined time line.
uint64_t joined_end_milliclocks = 0;

}  // namespace

extern "C" {

// The ranges the programs take on their command line and the defaults that
// bliptone plays with.
EMSCRIPTEN_KEEPALIVE const char* page_limits() {
    answer = "{\"lowestDelay\":" + std::to_string(companion::kLowestDelay) +
             ",\"highestDelay\":" + std::to_string(companion::kHighestDelay) +
             ",\"lowestIrqRateHz\":" + std::to_string(companion::kLowestIrqRateHz) +
             ",\"highestIrqRateHz\":" + std::to_string(companion::kHighestIrqRateHz) +
             ",\"defaultProgram\":" + quoted(std::string(companion::program_name(companion::kDefaultProgram))) +
             ",\"defaultIrqRateHz\":" + std::to_string(companion::kDefaultIrqRateHz) +
             ",\"defaultDelayRateHz\":" + std::to_string(companion::kDefaultDelayRateHz) + "}";
    return answer.c_str();
}

// {} when the machine starts with these settings, or {"problem": the
// machine's own message, naming the variable}.
EMSCRIPTEN_KEEPALIVE const char* page_machine_problem(const char* cpu, const char* output_rate, const char* speaker) {
    setenv("BLIPTONE_CPU", cpu, 1);
    setenv("BLIPTONE_RATE", output_rate, 1);
    setenv("BLIPTONE_SPEAKER", speaker, 1);
    std::string error;
    if (!host::settings_from_environment(error)) return problem(error);
    answer = "{}";
    return answer.c_str();
}

// The runs that play count sample bytes of the file `name` (signed samples
// when signed_samples) at a setting: {"parts": [[kept_from, begin, end,
// run_on_to, first_write, own_end_write], ...], "prefix": [lowest, highest]
// or null}. A part's sample file is the prefix, then the bytes from kept_from
// to run_on_to of the file; its own samples are begin to end, its own widths
// first_write to own_end_write (0: to the last); fitSeconds is what one run
// holds. One part when the file fits;
// otherwise, with split false or when parts cannot fit, {"problem": what fits}.
EMSCRIPTEN_KEEPALIVE const char* page_plan_parts(const char* program_name, const char* cpu, int setting,
                                                 int signed_samples, const uint8_t* bytes, size_t count,
                                                 const char* name, int split) {
    std::string why;
    const auto rate = play_rate(program_name, cpu, true, setting, why);
    if (!rate) return problem(why);
    const uint32_t capacity = capacity_bytes(rate->program);
    if (count <= capacity) {
        answer = "{\"parts\":[[0,0," + std::to_string(count) + "," + std::to_string(count) + ",0,0]],\"prefix\":null}";
        return answer.c_str();
    }
    const size_t overlap = size_t(kPartOverlapSeconds * rate->sample_rate_hz);
    const size_t run_on = size_t(kPartRunOnSeconds * rate->sample_rate_hz) + 2;
    const size_t added = 2 + overlap + run_on;
    const std::string program(companion::program_name(rate->program));
    if (!split || capacity <= added)
        return problem(std::string(name) + ": " + seconds_text(double(count) / rate->sample_rate_hz) +
                       " is too long for " + program + ": " +
                       seconds_text(std::floor(10 * capacity / rate->sample_rate_hz) / 10) + " fit at " +
                       std::to_string(int(std::lround(rate->sample_rate_hz))) + " Hz");

    // The lowest and highest sample as the program's scan sees them (signed
    // samples with their offset).
    const uint8_t flip = signed_samples ? 0x80 : 0x00;
    uint8_t lowest = 255, highest = 0;
    for (size_t i = 0; i < count; ++i) {
        lowest = std::min<uint8_t>(lowest, bytes[i] ^ flip);
        highest = std::max<uint8_t>(highest, bytes[i] ^ flip);
    }
    const size_t part_bytes = capacity - added;
    const uint32_t per_sample = rate->writes_per_sample;
    answer = "{\"parts\":[";
    for (size_t begin = 0; begin < count; begin += part_bytes) {
        const size_t end = std::min(count, begin + part_bytes);
        const size_t kept_from = begin - std::min(overlap, begin);
        const size_t run_on_to = std::min(count, end + run_on);
        const size_t prefix = 2 + (begin - kept_from);
        // The first width is the part's own first sample; after a part
        // before it, the midpoint that leads into that sample comes first.
        size_t first_write = prefix * per_sample;
        if (begin > 0 && per_sample == 2) --first_write;
        // Its last sample, and after it (midpoints) its midpoint into the
        // next part's first sample.
        const size_t own = prefix + (end - begin);
        const size_t own_end_write = run_on_to > end ? (own - 1) * per_sample + 1 : 0;
        answer += (begin > 0 ? ",[" : "[") + std::to_string(kept_from) + "," + std::to_string(begin) + "," +
                  std::to_string(end) + "," + std::to_string(run_on_to) + "," + std::to_string(first_write) + "," +
                  std::to_string(own_end_write) + "]";
    }
    answer += "],\"prefix\":[" + std::to_string(lowest ^ flip) + "," + std::to_string(highest ^ flip) +
              "],\"fitSeconds\":" + std::to_string(std::floor(10 * capacity / rate->sample_rate_hz) / 10) + "}";
    return answer.c_str();
}

// Where one part's own sound lies in what its run rendered, and where it
// goes on the joined time line, from the times of its widths (thousandths
// of a timer clock): its own sound runs from its first own width to the
// width after its last own one, or, for the last part, one width period
// after its last. {"from", "to": samples of the run's sound; "shift": what
// to add to the time of each own width on the joined line; "firstWrite",
// "endWrite": its own widths}, or {"problem"}. first_part starts the line.
EMSCRIPTEN_KEEPALIVE const char* page_join_part(const double* write_times, size_t write_count, size_t first_write,
                                                size_t own_end_write, double sound_rate_hz, size_t sound_count,
                                                int first_part) {
    const size_t end_write = own_end_write ? own_end_write : write_count;
    if (write_count <= first_write || write_count < end_write || end_write <= first_write)
        return problem("the program wrote fewer widths than it had samples");
    const uint64_t first = uint64_t(write_times[first_write]);
    const uint64_t last = uint64_t(write_times[end_write - 1]);
    const size_t count = end_write - first_write;
    const uint64_t period = count > 1 ? (last - first) / (count - 1) : 0;
    const uint64_t end = end_write < write_count ? uint64_t(write_times[end_write]) : last + period;
    const uint64_t offset = first_part ? 0 : joined_end_milliclocks;
    joined_end_milliclocks = offset + (end - first);
    auto sample_at = [&](uint64_t time) {
        const double index = double(time) * sound_rate_hz /
                             (double(companion::kTimerClockHz) * companion::kMilliclocksPerClock);
        return std::min(size_t(std::llround(index)), sound_count);
    };
    answer = "{\"from\":" + std::to_string(sample_at(first)) + ",\"to\":" + std::to_string(sample_at(end)) +
             ",\"shift\":" + std::to_string(int64_t(offset) - int64_t(first)) +
             ",\"firstWrite\":" + std::to_string(first_write) + ",\"endWrite\":" + std::to_string(end_write) + "}";
    return answer.c_str();
}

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
// {"problem": why not}, of a run in `parts` parts. The widths come as their times (thousandths of a
// timer clock) and counts; source and rendered_at_rate are at the rate the
// samples were made for.
EMSCRIPTEN_KEEPALIVE const char* page_report(const char* program, const char* cpu, int setting, int fixed_volume,
                                             int parts, double file_rate_hz, const double* write_times,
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
        companion::make_report(*rate, *machine::find_cpu_profile(cpu), fixed_volume != 0, uint32_t(parts), file_rate_hz, writes,
                               companion::RunSound{sound, source_sound, at_rate});
    answer = "{\"text\":" + quoted(companion::report_text(report)) + ",\"json\":" + companion::report_json(report) + "}";
    return answer.c_str();
}

}  // extern "C"
