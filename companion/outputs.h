// The files bliptone writes: made before the work, so that one that cannot
// be made is said at once; written whole or not at all, put in place at the
// end. One that cannot be written whole ends bliptone with the players'
// status for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/wav_sink.h"
#include "host/output_file.h"

namespace companion {

// Refuses an output that is the input file itself.
void check_not_input(const std::string& output, const std::string& input);
void create_output(host::OutputFile& file, const std::optional<std::string>& path);
void commit_output(host::OutputFile& file);

// The sound of play into a created output as it comes, as a WAV file; put
// in place by commit_output once finished.
class SoundFileWriter {
public:
    SoundFileWriter(host::OutputFile& file, uint32_t rate_hz);
    void write(const int16_t* sound, size_t count);
    void finish();

private:
    void check() const;
    host::OutputFile& file_;
    std::unique_ptr<audio::WavSink> sink_;
};

// Writes text into a created output; put in place by commit_output.
void write_text(const std::string& text, host::OutputFile& file);

}  // namespace companion
