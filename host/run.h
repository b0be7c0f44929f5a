// The one run a player process makes: the virtual PC, the sound it makes,
// the console, and every way the run ends. Each way out is complete: the
// sound up to that moment is rendered and its file closed, the trace closed,
// and the terminal put back as it was.
#pragma once

#include <string>

#include "host/settings.h"

namespace host {

// Powers on the machine, opens the outputs and binds the platform functions
// to the machine; false with a message when something cannot be opened.
bool start_run(const Settings& settings, std::string& error);

// Ends the process with status, the run completed.
[[noreturn]] void end_run(int status);

// Ends the run if a stop signal has arrived: the process then ends as that
// signal. Where the signal is blocked at the time, this returns and the
// process ends as soon as the signal is unblocked.
void end_run_if_stopped();

}  // namespace host
