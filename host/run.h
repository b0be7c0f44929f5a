// The one run a player process makes: the virtual PC, the sound it makes,
// its trace, the console, and every way the run ends. Each way out is
// complete: the sound up to that moment is rendered and its file put in
// place, the trace too, and the terminal put back as it was. An output that
// cannot be written whole is reported and removed, and the process then ends
// with kOutputFailedStatus.
#pragma once

#include <string>

#include "settings/settings.h"

namespace host {

// The machine's own exit statuses; the programs' are 0 and 255.
inline constexpr int kBadSettingStatus = 2;    // a setting it cannot use; an output naming the sample file
                                               // or the other output
inline constexpr int kOutputFailedStatus = 3;  // a WAV file or trace that cannot be written whole

// False with a message when the trace and the WAV file would replace one
// and the same file, so that one would be lost.
bool outputs_apart(const settings::Settings& settings, std::string& error);

// Powers on the machine, creates the outputs and binds the platform
// functions to the machine; false with a message when an output cannot be
// created.
bool start_run(const settings::Settings& settings, std::string& error);

// Ends the process with status (or kOutputFailedStatus), the run completed;
// as the stop signal instead, if one has arrived.
[[noreturn]] void end_run(int status);

// Ends the run if a stop signal has arrived: the process then ends as that
// signal. Where the signal is blocked at the time, this returns and the
// process ends as soon as the signal is unblocked.
void end_run_if_stopped();

// Ends the process with status after a message on standard error, as a start
// that failed: a stop signal that has arrived ends it as that signal.
[[noreturn]] void end_start(int status);

}  // namespace host
