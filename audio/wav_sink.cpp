#include "audio/wav_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace audio {
namespace {

// About a third of a second at 48 kHz: few enough writes (and header
// updates) to cost nothing, little enough lost if the process is killed.
constexpr size_t kBlockSamples = 16384;

}  // namespace

std::unique_ptr<WavSink> WavSink::open(int descriptor, uint32_t rate_hz, std::string& error) {
    SF_INFO info{};
    info.samplerate = int(rate_hz);
    info.channels = 1;
    // RF64 (EBU Tech 3306) carries 64-bit sizes; a file that ends under
    // 4 GiB is turned back into plain RIFF WAV when it is closed.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return nullptr;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<WavSink>(new WavSink(file));
}

WavSink::WavSink(SNDFILE* file) : file_(file) { block_.reserve(kBlockSamples); }

WavSink::~WavSink() { finish(); }

void WavSink::write(const int16_t* samples, size_t count) {
    while (count > 0) {
        const size_t taken = std::min(count, kBlockSamples - block_.size());
        block_.insert(block_.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        if (block_.size() == kBlockSamples) flush();
    }
}

void WavSink::finish() {
    if (file_ == nullptr) return;
    flush();
    const int closed = sf_close(file_);
    if (closed != 0 && write_error_.empty()) write_error_ = sf_error_number(closed);
    file_ = nullptr;
}

void WavSink::flush() {
    if (write_error_.empty() && !block_.empty()) {
        // The system's own reason where a write of the file failed (a full
        // disk, a size limit), libsndfile's otherwise.
        errno = 0;
        if (sf_write_short(file_, block_.data(), sf_count_t(block_.size())) != sf_count_t(block_.size()))
            write_error_ = errno != 0 ? std::strerror(errno) : sf_strerror(file_);
    }
    block_.clear();
}

}  // namespace audio
