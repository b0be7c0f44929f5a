// The console on the host: the platform's console functions (console_out,
// console_error, console_clear_screen, console_read_*, console_show_char)
// on the process's standard streams and its terminal.
//
// Standard input is read through one buffer shared by the line, number and
// key reads. On a terminal, lines come in the terminal's canonical mode, so
// it echoes and edits them itself; a key is read with the terminal switched,
// for that one read, to non-canonical input without echo and without signal
// characters, and switched back at once; the terminal's interrupt key
// (Ctrl-C) read there ends the run by SIGINT all the same. From a pipe or a
// file every answer is a line, keys included. A key is shown on the controlling terminal
// (/dev/tty), not on standard output; with no terminal it is not shown.
#pragma once

#include <cstddef>

namespace host {

// Writes all count bytes to a descriptor, retrying interrupted writes.
void write_all(int descriptor, const char* bytes, size_t count);

// Puts the terminal back as it was before a key read changed it; does
// nothing when no key read has it. Called on every way out of a run.
void restore_terminal();

}  // namespace host
