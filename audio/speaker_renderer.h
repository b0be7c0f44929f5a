// Turns the PC speaker line, a 1-bit level with changes at exact clock times,
// into band-limited PCM.
//
// Interface (as blip_buf's): level changes at clock times in, PCM out. Times
// are integers in the machine's base unit; the renderer is told how many of
// those make one second.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/pcm_sink.h"

namespace audio {

enum class SpeakerModel : uint8_t {
    line,  // the electrical speaker line, band-limited, DC removed
    cone,  // a small speaker cone in a cabinet
};

struct RendererSettings {
    uint64_t time_units_per_second = 0;  // the clock of the times passed in
    uint32_t output_rate_hz = 48000;
    SpeakerModel model = SpeakerModel::line;
};

class SpeakerRenderer {
public:
    SpeakerRenderer(const RendererSettings& settings, PcmSink& sink);
    ~SpeakerRenderer();
    SpeakerRenderer(const SpeakerRenderer&) = delete;
    SpeakerRenderer& operator=(const SpeakerRenderer&) = delete;

    // The line is high (true) or low from time_units on. Times never go
    // backwards; a level equal to the current one is ignored. The line is low
    // at time 0.
    void set_level(uint64_t time_units, bool high);
    // Every output sample before time_units is final: hand it to the sink.
    // Calling this often or rarely gives the same samples.
    void render_until(uint64_t time_units);
    // The sound ends at time_units: write the samples up to it, then finish
    // the sink. The output holds round(time_units * rate / units_per_second)
    // samples.
    void finish(uint64_t time_units);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace audio
