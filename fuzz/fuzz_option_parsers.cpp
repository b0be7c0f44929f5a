// The parsers of what a user types: the machine's BLIPTONE_* settings, from
// the input's first line as NAME=value entries split at ';' (BLIPTONE_ put
// before each), and bliptone's option line, from the rest as arguments split
// at spaces. Nothing may crash; a setting that is refused says which; an
// option line that is refused is a Failure with status 2.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/failure.h"
#include "companion/options.h"
#include "settings/settings.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t line_end = text.find('\n');
    const std::string settings_line = text.substr(0, line_end);
    const std::string option_line = line_end == std::string::npos ? "" : text.substr(line_end + 1);

    std::vector<std::string> entries;
    for (const std::string& entry : split(settings_line, ';'))
        if (entry.find('=') != std::string::npos && entry.find('\0') == std::string::npos)
            entries.push_back("BLIPTONE_" + entry);
    // The first entry of a name counts, as in an environment.
    auto lookup = [&](const char* name) -> const char* {
        const std::string prefix = std::string(name) + "=";
        for (const std::string& entry : entries)
            if (entry.rfind(prefix, 0) == 0) return entry.c_str() + prefix.size();
        return nullptr;
    };
    std::string error;
    auto settings = settings::settings_from(lookup, error);
    if (!settings && error.rfind("BLIPTONE_", 0) != 0) abort();
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    settings::unknown_settings_warning(environment.data());

    std::vector<std::string> arguments{"bliptone", "play"};
    for (std::string& word : split(option_line, ' '))
        if (word.find('\0') == std::string::npos) arguments.push_back(word);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    try {
        companion::parse_options(int(arguments.size()), argv.data(), 2);
    } catch (const companion::Failure& failure) {
        if (failure.status != 2 || failure.message.empty()) abort();
    }
    return 0;
}
