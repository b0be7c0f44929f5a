// The signals that stop a run: SIGINT, SIGTERM, SIGHUP and SIGPIPE (its
// output gone, as under `| head`). Their handler only notes the signal; the
// run ends at the next point where the program charges time on the machine,
// or where the host waits for the console, with every output complete, and
// the process then ends as that signal.
#pragma once

#include <atomic>
#include <csignal>

namespace host {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The stop signal that has arrived, 0 while none has. Lock-free, so that the
// signal handler may set it.
extern std::atomic<int> stop_signal;
static_assert(std::atomic<int>::is_always_lock_free);

// The first thing a player does, before it opens anything: the stop
// handlers, so that no signal can end the run with its outputs half made;
// SIGXFSZ ignored, so that a file-size limit fails the write, which is
// reported, instead of killing the process; and descriptors 0 to 2 open (onto
// /dev/null where they are closed), so that no file the run opens takes the
// place of standard output and gets the program's text.
void prepare_process();

// Opens /dev/null on each of descriptors 0 to 2 that is closed.
void open_standard_descriptors();

}  // namespace host
