// main() of a player on the host: the process made safe to start, the
// settings from the environment, the virtual PC and its outputs, the
// program's entry routine, the end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/run.h"
#include "host/signals.h"
#include "platform/platform.h"
#include "settings/settings.h"

extern char** environ;

namespace {

std::string program_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    host::prepare_process();
    const std::string name = program_name(argc > 0 ? argv[0] : "bliptone");
    const std::string warning = settings::unknown_settings_warning(environ);
    if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), warning.c_str());
    std::string error;
    const auto settings = settings::settings_from_environment(error);
    const int status = !settings || !host::outputs_apart(*settings, error) ? host::kBadSettingStatus
                       : !host::start_run(*settings, error)                ? host::kOutputFailedStatus
                                                                           : -1;
    if (status >= 0) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        host::end_start(status);
    }
    program_entry(int16_t(argc > INT16_MAX ? INT16_MAX : argc), argv);
    process_exit(0);
}
