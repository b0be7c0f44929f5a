#include "companion/failure.h"

namespace companion {

volatile std::sig_atomic_t interrupted_by = 0;
void note_signal(int signal_number) { interrupted_by = signal_number; }

void end_if_interrupted() {
    if (interrupted_by) throw Failure("", 128 + interrupted_by);
}

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

}  // namespace companion
