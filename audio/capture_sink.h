// A sink that keeps every sample and counts the finish calls: for the tests
// and benchmarks that look at the sound itself.
#pragma once

#include <vector>

#include "audio/pcm_sink.h"

namespace audio {

class CaptureSink : public PcmSink {
public:
    void write(const int16_t* samples, size_t count) override {
        this->samples.insert(this->samples.end(), samples, samples + count);
    }
    void finish() override { ++finish_calls; }

    std::vector<int16_t> samples;
    int finish_calls = 0;
};

}  // namespace audio
