// How bliptone ends: a Failure thrown up to main, which prints its one line
// and exits with its status; or a stop signal (SIGINT, SIGTERM, SIGHUP),
// which ends it at once wherever it is: the actions that undo its work run
// (players stopped, temporary files and the work directory removed), and the
// process ends as the signal, leaving no output.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <utility>

#include "host/run.h"

namespace companion {

// The players' status for an output that cannot be written whole; bliptone
// gives it for its own outputs and work files too.
inline constexpr int kOutputFailedStatus = host::kOutputFailedStatus;

// Ends bliptone with one line on standard error.
class Failure {
public:
    explicit Failure(std::string message, int status = 1) : message(std::move(message)), status(status) {}
    std::string message;
    int status;
};

// The first thing bliptone does: the stop signals' handler; SIGPIPE ignored,
// so that a reader of standard error that has gone costs only the text it
// would have read; SIGXFSZ ignored, so that a file-size limit fails the write,
// which is reported; descriptors 0 to 2 made sure of, so that no file it
// opens takes the place of standard error and gets its text.
void prepare_process();

// The stop signal received, or 0.
extern volatile std::sig_atomic_t interrupted_by;

// An action that undoes work in progress, run if a stop signal ends bliptone
// while the guard lives; actions run newest first.
class OnStop {
public:
    explicit OnStop(std::function<void()> action);
    ~OnStop();
    OnStop(const OnStop&) = delete;
    OnStop& operator=(const OnStop&) = delete;

private:
    std::function<void()> action_;
};

// Once a stop signal has come: runs the stop actions and ends the process as
// the signal. Called on bliptone's main thread only (or by run_stoppable's
// watcher while the main thread computes).
void end_if_interrupted();

// The main thread waits until ready() is true, ending at once on a stop
// signal. Another thread that changes what ready() reads calls wake_main().
void wait_until(const std::function<bool()>& ready);
void wake_main();

// Runs work, a long computation on the main thread that touches no file,
// with a watcher beside it, so that a stop signal ends bliptone at once.
void run_stoppable(const std::function<void()>& work);

// Keeps the stop signals from the calling thread (a helper thread): they go
// to the main thread, which acts on them.
void leave_stop_signals_to_main();

// How a path is named in messages: "-" is standard input.
std::string input_name(const std::string& path);

}  // namespace companion
