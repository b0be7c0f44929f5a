// The machine that the platform functions (port_write, dos_read, far_alloc_zeroed
// and the rest that reach the PC) go to. The host that runs a program binds
// one before the program's first call, for the thread that runs it: each
// thread has its own binding. Console input and output and process_exit are
// the host's own.
#pragma once

#include "machine/pc.h"

namespace machine {

// For the calling thread.
void bind_platform(Pc& pc);
// Nothing is bound to the calling thread any more if pc was (a machine that
// goes away).
void unbind_platform(const Pc& pc);

}  // namespace machine
