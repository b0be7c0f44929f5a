// The one fatal-error exit of every stage.
#pragma once

// Writes "\nERROR:  message\n" to standard error and ends the process with
// status -1 (exit code 255). Restores no hardware state.
[[noreturn]] void fail(const char* message);
