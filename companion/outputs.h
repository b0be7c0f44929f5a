// The files bliptone writes: made before the work, so that one that cannot
// be made is said at once; written whole or not at all, put in place at the
// end.
#pragma once

#include <optional>
#include <string>

#include "companion/play_parts.h"
#include "host/output_file.h"

namespace companion {

// Refuses an output that is the input file itself.
void check_not_input(const std::string& output, const std::string& input);
void create_output(host::OutputFile& file, const std::optional<std::string>& path);
void commit_output(host::OutputFile& file);
void write_wav(const Played& played, host::OutputFile& file);
void write_text(const std::string& text, host::OutputFile& file);

}  // namespace companion
