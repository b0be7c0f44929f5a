#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace audio {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kDs64Bytes = 36;  // "ds64", its size, three 64-bit sizes and a table length
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// The most data a RIFF header counts, its pad byte included: its size field
// holds the data and the 36 bytes of header after the field.
constexpr uint64_t kMostRiffData = kUnknownSize - (kHeaderBytes - 8);

void put_text(uint8_t* at, const char* text) { std::memcpy(at, text, 4); }
void put_16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put_32(uint8_t* at, uint32_t value) {
    put_16(at, uint16_t(value));
    put_16(at + 2, uint16_t(value >> 16));
}
void put_64(uint8_t* at, uint64_t value) {
    put_32(at, uint32_t(value));
    put_32(at + 4, uint32_t(value >> 32));
}

// "fmt " and its 16 bytes of PCM format: 24 bytes.
void put_format_chunk(uint8_t* at, uint32_t rate_hz, uint16_t bits_per_sample) {
    const uint16_t frame_bytes = uint16_t(bits_per_sample / 8);
    put_text(at, "fmt ");
    put_32(at + 4, 16);
    put_16(at + 8, 1);   // WAVE_FORMAT_PCM
    put_16(at + 10, 1);  // one channel
    put_32(at + 12, rate_hz);
    put_32(at + 16, rate_hz * frame_bytes);
    put_16(at + 20, frame_bytes);
    put_16(at + 22, bits_per_sample);
}

}  // namespace

WavWriter::WavWriter(int descriptor, uint32_t rate_hz, uint16_t bits_per_sample)
    : descriptor_(descriptor), rate_hz_(rate_hz), bits_per_sample_(bits_per_sample) {}

bool WavWriter::start() {
    // A descriptor opened to append writes every pwrite at the end (Linux),
    // so its header is never rewritten either.
    start_offset_ = lseek(descriptor_, 0, SEEK_CUR);
    const int flags = fcntl(descriptor_, F_GETFL);
    seekable_ = start_offset_ >= 0 && flags >= 0 && (flags & O_APPEND) == 0;
    if (!seekable_) start_offset_ = 0;
    uint8_t header[kHeaderBytes];
    put_text(header, "RIFF");
    put_32(header + 4, seekable_ ? uint32_t(kHeaderBytes - 8) : kUnknownSize);
    put_text(header + 8, "WAVE");
    put_format_chunk(header + 12, rate_hz_, bits_per_sample_);
    put_text(header + 36, "data");
    put_32(header + 40, seekable_ ? 0 : kUnknownSize);
    return write_at(-1, header, sizeof header);
}

bool WavWriter::append(const uint8_t* bytes, size_t count) {
    if (!error_.empty()) return false;
    if (count == 0) return true;
    if (!write_at(-1, bytes, count)) return false;
    data_bytes_ += count;
    return !seekable_ || write_sizes();
}

bool WavWriter::finish() {
    if (!error_.empty()) return false;
    if (!seekable_) return true;
    // A chunk of odd size is followed by a pad byte that it does not count.
    if (data_bytes_ % 2 != 0) {
        const uint8_t pad = 0;
        if (!write_at(-1, &pad, 1)) return false;
    }
    return data_bytes_ + data_bytes_ % 2 > kMostRiffData ? make_rf64() : write_sizes();
}

bool WavWriter::write_sizes() {
    const uint64_t padded = data_bytes_ + data_bytes_ % 2;
    const bool counted = padded <= kMostRiffData;
    uint8_t riff_size[4], data_size[4];
    put_32(riff_size, counted ? uint32_t(kHeaderBytes - 8 + padded) : kUnknownSize);
    put_32(data_size, counted ? uint32_t(data_bytes_) : kUnknownSize);
    return write_at(start_offset_ + 4, riff_size, 4) && write_at(start_offset_ + 40, data_size, 4);
}

bool WavWriter::make_rf64() {
    // The data moves up from its end, so that nothing is read after it has
    // been written over.
    const uint64_t padded = data_bytes_ + data_bytes_ % 2;
    const int64_t data_at = start_offset_ + int64_t(kHeaderBytes);
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t left = padded; left > 0;) {
        const size_t count = size_t(std::min<uint64_t>(left, block.size()));
        left -= count;
        const int64_t from = data_at + int64_t(left);
        ssize_t got = 0;
        for (size_t done = 0; done < count; done += size_t(got)) {
            got = pread(descriptor_, block.data() + done, count - done, from + int64_t(done));
            if (got < 0 && errno == EINTR) got = 0;
            else if (got <= 0) {
                if (got == 0) errno = EIO;
                fail();
                return false;
            }
        }
        if (!write_at(from + int64_t(kDs64Bytes), block.data(), count)) return false;
    }
    uint8_t header[kHeaderBytes + kDs64Bytes];
    put_text(header, "RF64");
    put_32(header + 4, kUnknownSize);
    put_text(header + 8, "WAVE");
    put_text(header + 12, "ds64");
    put_32(header + 16, 28);
    put_64(header + 20, sizeof header - 8 + padded);
    put_64(header + 28, data_bytes_);
    put_64(header + 36, data_bytes_ / (bits_per_sample_ / 8));
    put_32(header + 44, 0);  // no table of other chunks' sizes
    put_format_chunk(header + 48, rate_hz_, bits_per_sample_);
    put_text(header + 72, "data");
    put_32(header + 76, kUnknownSize);
    return write_at(start_offset_, header, sizeof header);
}

// offset -1 writes where the descriptor stands.
bool WavWriter::write_at(int64_t offset, const uint8_t* bytes, size_t count) {
    for (size_t done = 0; done < count;) {
        const ssize_t wrote = offset < 0 ? ::write(descriptor_, bytes + done, count - done)
                                         : pwrite(descriptor_, bytes + done, count - done, offset + int64_t(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = ENOSPC;
            fail();
            return false;
        }
        done += size_t(wrote);
    }
    return true;
}

void WavWriter::fail() {
    if (error_.empty()) error_ = std::strerror(errno);
}

}  // namespace audio
