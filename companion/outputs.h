// The files bliptone writes: made before the work, so that one that cannot
// be made is said at once; written whole or not at all, put in place at the
// end. "-" is standard output, written as it is; so are pipes and devices.
// One that cannot be written whole ends bliptone with the players' status
// for it.
// What is written follows the name's extension, and a name that says a
// format bliptone does not write is refused before any work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/wav_sink.h"
#include "audio/wav_writer.h"
#include "output/output_file.h"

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

void create_output(output::OutputFile& file, const std::optional<std::string>& path);
void commit_output(output::OutputFile& file);

// The sound of play into a created output as it comes, as a WAV file; put
// in place by commit_output once finished.
class SoundFileWriter {
public:
    SoundFileWriter(output::OutputFile& file, uint32_t rate_hz);
    void write(const int16_t* sound, size_t count);
    void finish();

private:
    void check() const;
    output::OutputFile& file_;
    std::unique_ptr<audio::WavSink> sink_;
};

// Writes text into a created output; put in place by commit_output.
void write_text(const std::string& text, output::OutputFile& file);

// Writes convert's samples into a created output, in its format.
class SampleFileWriter {
public:
    SampleFileWriter(output::OutputFile& file, SampleFileFormat format, double rate_hz);
    // False once a write has failed.
    bool write(const uint8_t* samples, size_t count);
    // Completes the file and puts it in place; a Failure if it cannot be
    // written whole.
    void finish();

private:
    output::OutputFile& file_;
    std::optional<audio::WavWriter> wav_;
    std::string error_;
};

}  // namespace companion
