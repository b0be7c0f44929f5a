// A sink that discards the sound and only counts it: for runs with no audio
// output wanted, and for measuring the renderer alone.
#pragma once

#include "audio/pcm_sink.h"

namespace audio {

class NullSink : public PcmSink {
public:
    void write(const int16_t*, size_t count) override { samples_ += count; }
    void finish() override { finished_ = true; }

    uint64_t samples() const { return samples_; }
    bool finished() const { return finished_; }

private:
    uint64_t samples_ = 0;
    bool finished_ = false;
};

}  // namespace audio
