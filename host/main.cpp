// main() of a player on the host: the settings from the environment, the
// virtual PC and its outputs, the program's entry routine, the end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/run.h"
#include "host/settings.h"
#include "host/signals.h"
#include "platform/platform.h"

namespace {

// Exit status when the machine cannot start (a bad setting, an output that
// cannot be opened); the programs themselves only ever end with 0 or 255.
constexpr int kMachineErrorStatus = 2;

std::string program_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto settings = host::settings_from_environment(error);
    if (!settings || !host::start_run(*settings, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(argc > 0 ? argv[0] : "bliptone").c_str(),
                     error.c_str());
        return kMachineErrorStatus;
    }
    host::install_stop_handlers();
    program_entry(int16_t(argc > INT16_MAX ? INT16_MAX : argc), argv);
    process_exit(0);
}
