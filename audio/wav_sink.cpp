#include "audio/wav_sink.h"

#include <algorithm>
#include <bit>

namespace audio {
namespace {

// About a third of a second at 48 kHz: few enough writes (and header
// updates) to cost nothing, little enough lost if the process is killed.
constexpr size_t kBlockSamples = 16384;

}  // namespace

std::unique_ptr<WavSink> WavSink::open(int descriptor, uint32_t rate_hz, std::string& error) {
    std::unique_ptr<WavSink> sink(new WavSink(descriptor, rate_hz));
    if (!sink->writer_.start()) {
        error = sink->writer_.error();
        sink->finished_ = true;
        return nullptr;
    }
    return sink;
}

WavSink::WavSink(int descriptor, uint32_t rate_hz) : writer_(descriptor, rate_hz, 16) {
    block_.reserve(2 * kBlockSamples);
}

WavSink::~WavSink() { finish(); }

void WavSink::write(const int16_t* samples, size_t count) {
    while (count > 0) {
        const size_t taken = std::min(count, kBlockSamples - block_.size() / 2);
        if constexpr (std::endian::native == std::endian::little) {
            // The samples' own bytes are in WAV's order already.
            const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
            block_.insert(block_.end(), bytes, bytes + 2 * taken);
        } else {
            size_t at = block_.size();
            block_.resize(at + 2 * taken);
            for (size_t i = 0; i < taken; ++i, at += 2) {
                const uint16_t sample = uint16_t(samples[i]);
                block_[at] = uint8_t(sample);
                block_[at + 1] = uint8_t(sample >> 8);
            }
        }
        samples += taken;
        count -= taken;
        if (block_.size() == 2 * kBlockSamples) flush();
    }
}

void WavSink::finish() {
    if (finished_) return;
    finished_ = true;
    flush();
    writer_.finish();
}

void WavSink::flush() {
    writer_.append(block_.data(), block_.size());
    block_.clear();
}

}  // namespace audio
