// A mono PCM WAV file written through a descriptor, as sox writes one: a
// 44-byte header (RIFF, a 16-byte "fmt " chunk with format tag 1, "data"),
// then the samples. Every reader of WAV takes it, Python's wave module too.
//
// Written by hand rather than through libsndfile, which cannot do what is
// wanted here: it writes no WAV into a pipe ("this file format does not
// support pipe write"); it makes RF64 only when asked for it from the start,
// and then writes a JUNK chunk and WAVE_FORMAT_EXTENSIBLE with a fact chunk
// into files of every size; and sf_close returns 0 when its final header
// write fails, so a WAV with wrong sizes would look complete.
//
// The sizes in the header follow every append where the descriptor can
// seek, so the file is a complete WAV up to its last append at all times.
// Where it cannot (a pipe, a terminal, a file opened to append), the sizes
// are marked unknown (0xFFFFFFFF) as sox and ffmpeg mark them, and readers
// read to the end of the stream. Data past what RIFF's 32-bit sizes count
// (4 GiB) is made RF64 (EBU Tech 3306) when the file is finished: the data
// moves up by the 36 bytes of the "ds64" chunk, which holds the 64-bit
// sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio {

class WavWriter {
public:
    // bits_per_sample 8 (unsigned samples) or 16 (signed, little-endian).
    WavWriter(int descriptor, uint32_t rate_hz, uint16_t bits_per_sample);

    // Writes the header; false with error() set when it cannot be written.
    bool start();
    // Appends sample bytes and brings the sizes up to date; false once a
    // write has failed (later appends write nothing).
    bool append(const uint8_t* bytes, size_t count);
    // Writes the final sizes (RF64 past 4 GiB); false when that fails.
    bool finish();

    // Empty unless a write failed: the system's reason.
    const std::string& error() const { return error_; }

private:
    bool write_at(int64_t offset, const uint8_t* bytes, size_t count);
    bool write_sizes();
    bool make_rf64();
    void fail();

    int descriptor_;
    uint32_t rate_hz_;
    uint16_t bits_per_sample_;
    bool seekable_ = false;
    int64_t start_offset_ = 0;  // where the header begins in the descriptor
    uint64_t data_bytes_ = 0;
    std::string error_;
};

}  // namespace audio
