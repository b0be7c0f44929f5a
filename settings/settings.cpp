/*
 * Turns named text values into a checked Settings record. settings_from asks its lookup for one
 * name at a time and stops at the first bad value, returning no settings and leaving the message
 * in error; settings_from_environment runs the same path over getenv. A name that is not given
 * keeps its default. Misspelt names go unnoticed on this path: unknown_settings_warning looks for
 * them separately, using the same table as is_known_setting and known_settings_list.
 */
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "machine/cpu_profiles.h"
#include "machine/memory.h"
#include "output/output_name.h"

namespace settings {
namespace {

// The lookup of the settings being read.
class Values {
public:
    explicit Values(const SettingLookup& lookup) : lookup_(lookup) {}
    // A name set to an empty string gives an empty view, not nullopt, so it counts as given. The
    // view borrows the lookup's characters.
    std::optional<std::string_view> operator()(const char* name) const {
        const char* value = lookup_(name);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    }

private:
    // A reference, so the lookup must outlive this object, as settings_from's parameter does.
    const SettingLookup& lookup_;
};

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end test refuses "12k"; a
    // sign or leading space is refused too, and a number beyond 64 bits sets error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads an unsigned number from `name` within [low, high]; false with a
// message when it is set to anything else.
bool read_number(const Values& variable, const char* name, uint64_t low, uint64_t high, uint64_t& out,
                 std::string& error) {
    auto text = variable(name);
    // Not given counts as success and leaves out alone, so callers put the default there first.
    if (!text) return true;
    auto value = parse_unsigned(*text);
    if (!value || *value < low || *value > high) {
        error = std::string(name) + "=" + std::string(*text) + ": expected a whole number from " + std::to_string(low) +
                " to " + std::to_string(high);
        return false;
    }
    out = *value;
    return true;
}

constexpr std::string_view kPrefix = "BLIPTONE_";
// A setting read in settings_from must also stand here, or the warning reports it as unknown and
// ignored.
constexpr std::string_view kKnownSettings[] = {
    "BLIPTONE_CPU",     "BLIPTONE_MEMORY", "BLIPTONE_OUTPUT",     "BLIPTONE_RATE",
    "BLIPTONE_SPEAKER", "BLIPTONE_TRACE",  "BLIPTONE_READ_LIMIT", "BLIPTONE_READ_FAIL_AFTER",
};

}  // namespace

std::optional<audio::SpeakerModel> find_speaker_model(std::string_view name) {
    if (name == "line") return audio::SpeakerModel::line;
    if (name == "cone") return audio::SpeakerModel::cone;
    return std::nullopt;
}

bool is_known_setting(std::string_view name) {
    return std::find(std::begin(kKnownSettings), std::end(kKnownSettings), name) != std::end(kKnownSettings);
}

std::string known_settings_list() {
    std::string known;
    for (std::string_view name : kKnownSettings) known += (known.empty() ? "" : ", ") + std::string(name);
    return known;
}

std::string unknown_settings_warning(char** environment) {
    std::string unknown;
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // For an entry without '=', find gives npos and substr takes the whole text as the name.
        const std::string_view name = text.substr(0, text.find('='));
        if (name.substr(0, kPrefix.size()) != kPrefix) continue;
        if (is_known_setting(name)) continue;
        unknown += (unknown.empty() ? "" : ", ") + std::string(name);
    }
    if (unknown.empty()) return unknown;
    return "unknown setting " + unknown + " ignored; the settings are " + known_settings_list();
}

std::optional<Settings> settings_from_environment(std::string& error) {
    return settings_from([](const char* name) { return std::getenv(name); }, error);
}

std::optional<Settings> settings_from(const SettingLookup& lookup, std::string& error) {
    const Values variable(lookup);
    Settings settings;
    machine::PcSettings& pc = settings.machine;
    if (auto name = variable("BLIPTONE_CPU")) {
        pc.cpu = machine::find_cpu_profile(*name);
        if (pc.cpu == nullptr) {
            error =
                "BLIPTONE_CPU=" + std::string(*name) + ": expected one of " + std::string(machine::cpu_profile_names());
            return std::nullopt;
        }
    }

    // The default is also the upper bound, so the setting can only lower the free far memory.
    uint64_t far_bytes = machine::kFarHeapMaxBytes;
    if (!read_number(variable, "BLIPTONE_MEMORY", 0, machine::kFarHeapMaxBytes, far_bytes, error)) return std::nullopt;
    pc.free_far_bytes = uint32_t(far_bytes);

    if (auto path = variable("BLIPTONE_TRACE")) settings.trace_path = *path;

    if (auto output = variable("BLIPTONE_OUTPUT")) {
        // The two words are tested before names_wav, so a FIFO called live has to be given as
        // ./live.
        if (*output == "none") {
            settings.output = OutputKind::none;
        } else if (*output == "live") {
            settings.output = OutputKind::live;
        } else if (output::names_wav(*output)) {
            settings.output = OutputKind::wav;
            settings.wav_path = *output;
        } else {
            error = "BLIPTONE_OUTPUT=" + std::string(*output) +
                    ": expected none, live, a file name ending in .wav, or a pipe or device";
            return std::nullopt;
        }
    }

    uint64_t rate_hz = settings.output_rate_hz;
    if (!read_number(variable, "BLIPTONE_RATE", 8000, 192000, rate_hz, error)) return std::nullopt;
    settings.output_rate_hz = uint32_t(rate_hz);

    if (auto name = variable("BLIPTONE_SPEAKER")) {
        auto model = find_speaker_model(*name);
        if (!model) {
            error = "BLIPTONE_SPEAKER=" + std::string(*name) + ": expected " + kSpeakerModelNames;
            return std::nullopt;
        }
        settings.speaker = *model;
    }

    // 0 lies outside the accepted range, so in read_limit_bytes it can only mean that no limit was
    // given.
    uint64_t read_limit = 0;
    if (!read_number(variable, "BLIPTONE_READ_LIMIT", 1, 0xFFFE, read_limit, error)) return std::nullopt;
    pc.read_limit_bytes = uint32_t(read_limit);
    uint64_t fail_after = 0;
    // Here 0 is an accepted value and cannot stand for "not given", so the field is assigned only
    // when the variable is set.
    if (variable("BLIPTONE_READ_FAIL_AFTER")) {
        if (!read_number(variable, "BLIPTONE_READ_FAIL_AFTER", 0, UINT32_MAX, fail_after, error)) return std::nullopt;
        pc.read_fail_after_bytes = fail_after;
    }
    return settings;
}

}  // namespace settings
