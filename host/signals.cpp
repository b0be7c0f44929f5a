#include "host/signals.h"

#include <cstring>
#include <initializer_list>

namespace host {

volatile sig_atomic_t stop_signal = 0;

namespace {
extern "C" void on_stop_signal(int signal_number) { stop_signal = signal_number; }
}  // namespace

void install_stop_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns to notice the stop
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace host
