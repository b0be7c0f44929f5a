// The files bliptone writes: made before the work, so that one that cannot
// be made is said at once; written whole or not at all, put in place at the
// end. "-" is standard output, written as it is; so are pipes and devices.
// What is written follows the name's extension, and a name that says a
// format bliptone does not write is refused before any work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/wav_writer.h"
#include "companion/play_parts.h"
#include "host/output_file.h"

namespace companion {

// Refuses an output that is the input file itself, by any name: "-" is
// standard output as an output and standard input as the input, each
// checked by the file it is.
void check_not_input(const std::string& output, const std::string& input);

// Refuses (status 2) a sound output's name (given to option) that names no
// WAV: play writes WAV alone.
void check_sound_output_name(const std::string& option, const std::string& path);

// What convert writes: the raw bytes the players take, or the same bytes
// as an 8-bit WAV.
enum class SampleFileFormat : uint8_t { raw, wav };
// By the name: .raw, no extension, "-", a pipe: raw; .wav: WAV (unsigned
// samples only). Anything else is refused (status 2).
SampleFileFormat sample_file_format(const std::string& path, bool signed_samples);

void create_output(host::OutputFile& file, const std::optional<std::string>& path);
void commit_output(host::OutputFile& file);
void write_wav(const Played& played, host::OutputFile& file);
void write_text(const std::string& text, host::OutputFile& file);

// Writes convert's samples into a created output, in its format.
class SampleFileWriter {
public:
    SampleFileWriter(host::OutputFile& file, SampleFileFormat format, double rate_hz);
    // False once a write has failed.
    bool write(const uint8_t* samples, size_t count);
    // Completes the file and puts it in place; a Failure if it cannot be
    // written whole.
    void finish();

private:
    host::OutputFile& file_;
    std::optional<audio::WavWriter> wav_;
    std::string error_;
};

}  // namespace companion
