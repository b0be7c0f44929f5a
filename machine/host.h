// The one machine a process runs, for the platform functions to reach.
#pragma once

namespace machine {
class Pc;
Pc& running_pc();
}  // namespace machine
