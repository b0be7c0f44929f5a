// How bliptone ends: a Failure thrown up to main, which prints its one line
// and exits with its status; and the stop signal noted by the handler, which
// the long stages look at between their steps.
#pragma once

#include <csignal>
#include <string>
#include <utility>

namespace companion {

// Ends bliptone with one line on standard error.
class Failure {
public:
    explicit Failure(std::string message, int status = 1) : message(std::move(message)), status(status) {}
    std::string message;
    int status;
};

// The stop signal (SIGINT, SIGTERM, SIGHUP) received, or 0.
extern volatile std::sig_atomic_t interrupted_by;
void note_signal(int signal_number);

// Throws the Failure that ends bliptone as the signal would, once one came.
void end_if_interrupted();

// How a path is named in messages: "-" is standard input.
std::string input_name(const std::string& path);

}  // namespace companion
