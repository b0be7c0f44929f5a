// Writes the sound as a mono 16-bit PCM WAV file (audio/wav_writer.h): a
// plain 44-byte header below 4 GiB, RF64 past it, sizes marked unknown in
// a pipe.
//
// Samples are gathered and written in blocks of about a third of a second,
// and the header is brought up to date with every block, so the file on disk
// is a complete WAV at all times: up to the last block while the run goes on,
// all of it once finish() has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/wav_writer.h"

namespace audio {

class WavSink : public PcmSink {
public:
    // Writes into descriptor, which must be open for writing, and stays open
    // for its owner to close; on failure returns null and says why in error.
    static std::unique_ptr<WavSink> open(int descriptor, uint32_t rate_hz, std::string& error);
    // Completes the file if finish() was not called.
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    void write(const int16_t* samples, size_t count) override;
    // Writes what is gathered and completes the file's header.
    void finish() override;

    // Empty unless a write or the completion failed (a full disk): the
    // reason. Samples after a failure are dropped.
    const std::string& write_error() const { return writer_.error(); }

private:
    WavSink(int descriptor, uint32_t rate_hz);
    void flush();

    WavWriter writer_;
    std::vector<uint8_t> block_;  // little-endian samples
    bool finished_ = false;
};

}  // namespace audio
