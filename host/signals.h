// The signals that stop a run: SIGINT, SIGTERM and SIGHUP. Their handler
// only notes the signal; the run ends at the next point where the program
// charges time on the machine, or where the host waits for the console.
#pragma once

#include <csignal>

namespace host {

// The stop signal that has arrived, 0 while none has.
extern volatile sig_atomic_t stop_signal;

void install_stop_handlers();

}  // namespace host
