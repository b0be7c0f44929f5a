// Where rendered sound goes: 16-bit mono PCM in chunks of any size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

class PcmSink {
public:
    virtual ~PcmSink() = default;
    // Takes count samples; called with every sample exactly once, in order.
    virtual void write(const int16_t* samples, size_t count) = 0;
    // No more samples follow: complete the output (a WAV header, a drained
    // device). Called once.
    virtual void finish() = 0;
};

}  // namespace audio
