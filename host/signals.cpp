#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace host {

std::atomic<int> stop_signal{0};

namespace {
extern "C" void on_stop_signal(int signal_number) { stop_signal = signal_number; }
}  // namespace

void prepare_process() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns to notice the stop
    for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    open_standard_descriptors();
}

void open_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        // open gives the lowest free descriptor: this one.
        const int null_device = open("/dev/null", O_RDWR);
        if (null_device >= 0 && null_device != descriptor) close(null_device);
    }
}

}  // namespace host
