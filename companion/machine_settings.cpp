/*
 * Finds each machine setting by looking first at --cpu and --speaker and then at the environment.
 * Both functions ask setting_value, so the settings parsed here and those listed for a player's
 * run agree.
 */
#include "companion/machine_settings.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "companion/failure.h"
#include "machine/cpu_profiles.h"

extern char** environ;

namespace companion {
namespace {

constexpr const char* kCpu = "BLIPTONE_CPU";
constexpr const char* kSpeaker = "BLIPTONE_SPEAKER";

const char* setting_value(const Options& options, const char* name) {
    if (options.cpu && std::strcmp(name, kCpu) == 0) return options.cpu->c_str();
    if (options.speaker && std::strcmp(name, kSpeaker) == 0) return options.speaker->c_str();
    return std::getenv(name);
}

}  // namespace

settings::Settings machine_settings(const Options& options) {
    // A value the machine does not take is named as the user gave it.
    if (options.cpu && machine::find_cpu_profile(*options.cpu) == nullptr)
        throw Failure("--cpu " + *options.cpu + ": expected one of " + std::string(machine::cpu_profile_names()), 2);
    if (options.speaker && !settings::find_speaker_model(*options.speaker))
        throw Failure("--speaker " + *options.speaker + ": expected " + settings::kSpeakerModelNames, 2);
    std::string error;
    auto settings = settings::settings_from([&](const char* name) { return setting_value(options, name); }, error);
    if (!settings) throw Failure(error, 2);
    return *settings;
}

std::vector<std::pair<std::string, std::string>> run_setting_values(const Options& options) {
    // These two are put in beforehand because an option may give them when the environment does
    // not. The set drops the duplicate when both do, and keeps the list in name order.
    std::set<std::string> names{kCpu, kSpeaker};
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        // The cut is at the first "=", so a value may itself hold one. An entry without any is
        // passed over.
        if (text.rfind("BLIPTONE_", 0) == 0 && equals != std::string_view::npos) names.emplace(text.substr(0, equals));
    }
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& name : names) {
        const char* value = setting_value(options, name.c_str());
        // Names that the settings do not know are left out without a message.
        if (value != nullptr && settings::is_known_setting(name) && name != "BLIPTONE_OUTPUT" &&
            name != "BLIPTONE_TRACE")
            values.emplace_back(name, value);
    }
    return values;
}

}  // namespace companion
