// Turns the PC speaker line, a 1-bit level with changes at exact clock times,
// into band-limited PCM.
//
// Interface (as blip_buf's): level changes at clock times in, PCM out. Times
// are integers in the machine's base unit; the renderer is told how many of
// those make one second (any count, reduced with the output rate to an exact
// fraction).
//
// Each change adds a band-limited step at its exact time, at twice the
// output rate: 32 taps of a Kaiser-windowed sinc's integral (cutoff at half
// that rate), 256 phases between samples, interpolated linearly; a centred
// half-band FIR (159 taps, Kaiser) then halves the rate. Passband flat to
// 0.45 of the output rate; whatever lies above half the output rate comes
// back at least 110 dB down anywhere below 0.45 of it, at every rate from
// 8000 Hz up (a carrier just above half the rate, as 11.05 kHz at 22050 Hz,
// included). Output sample n stands for time n / output_rate_hz exactly: the
// kernels are centred, with no delay added.
//
// Then, in double precision: for the line model a 10 Hz first-order DC
// blocker (the line's duty cycle is DC); for the cone model a small speaker
// instead (third-order Butterworth high-pass at 120 Hz, which removes the DC
// too, and low-pass at 4.3 kHz, both by the bilinear transform); the swing
// from low to high of each model, and saturation at the 16-bit limits. The
// output is deterministic and the same whatever the rendering is chunked
// into.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/pcm_sink.h"
#include "machine/host_interface.h"

namespace audio {

enum class SpeakerModel : uint8_t {
    line,  // the electrical speaker line, band-limited, DC removed: for analysis
    cone,  // a small speaker cone in a cabinet: what a listener heard
};

struct RendererSettings {
    uint64_t time_units_per_second = 0;  // the clock of the times passed in
    uint32_t output_rate_hz = 48000;     // 8000 to 192000; held to that range
    SpeakerModel model = SpeakerModel::cone;
};

class SpeakerRenderer {
public:
    SpeakerRenderer(const RendererSettings& settings, PcmSink& sink);
    // Samples not yet handed on are dropped; the sink is not finished.
    ~SpeakerRenderer();
    SpeakerRenderer(const SpeakerRenderer&) = delete;
    SpeakerRenderer& operator=(const SpeakerRenderer&) = delete;

    // The line is high (true) or low from time_units on. Times never go
    // backwards; a level equal to the current one is ignored. The line is low
    // at time 0.
    void set_level(uint64_t time_units, bool high);
    // No change will come before time_units: hand every sample that no later
    // change can reach to the sink (all up to about 15 samples before the
    // time). Calling this often or rarely gives the same samples; without it,
    // samples are handed on whenever 4096 are ready, so memory stays flat.
    void render_until(uint64_t time_units);
    // The sound ends at time_units: write the samples up to it, then finish
    // the sink. The output holds round(time_units * rate / units_per_second)
    // samples (half rounds up), or what was already written if more. Later
    // calls do nothing.
    void finish(uint64_t time_units);

    // The machine's speaker line (machine/host_interface.h) heard by the
    // renderer itself: set_level and render_until, in code built for the
    // processor it runs on, so that a change of the line reaches the step
    // synthesis in one call. It lives as long as the renderer.
    machine::SpeakerLineListener& line_input();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace audio
