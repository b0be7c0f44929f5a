// main() of a player on the host: power on the virtual PC with the settings
// from the environment, run the program's entry routine, shut down.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/host.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace {

// Exit status when the machine cannot start (a bad setting, an output that
// cannot be opened); the programs themselves only ever end with 0 or 255.
constexpr int kMachineErrorStatus = 2;

extern "C" void on_stop_signal(int signal_number) { machine::running_pc().request_stop(signal_number); }

void install_stop_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns to notice the stop
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

std::string program_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto settings = machine::settings_from_environment(error);
    if (!settings || !machine::running_pc().power_on(*settings, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(argc > 0 ? argv[0] : "bliptone").c_str(),
                     error.c_str());
        return kMachineErrorStatus;
    }
    install_stop_handlers();
    program_entry(int16_t(argc > INT16_MAX ? INT16_MAX : argc), argv);
    process_exit(0);
}
