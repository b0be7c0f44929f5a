// Where the machine's speaker line is heard: the renderer and the sink the
// settings choose (a WAV file, the live sound device, or nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm_sink.h"
#include "audio/speaker_renderer.h"
#include "audio/wav_sink.h"
#include "host/settings.h"
#include "machine/host_interface.h"

namespace host {

class SoundOutput : public machine::SpeakerLineListener {
public:
    // Opens the sink: false with the reason when the WAV file cannot be
    // created. A missing sound device is no reason to stop: one notice on
    // standard error, and the program runs as it would without sound.
    bool open(const Settings& settings, std::string& error);
    // Whether there is anything to render into.
    bool active() const { return renderer_ != nullptr; }

    void line_changed(uint64_t time_units, bool high) override { renderer_->set_level(time_units, high); }
    void time_reached(uint64_t time_units) override { renderer_->render_until(time_units); }

    // The sound ends at time_units: renders the rest, completes the sink and
    // reports a WAV write that failed. Later calls do nothing.
    void finish(uint64_t time_units);

private:
    std::unique_ptr<audio::PcmSink> sink_;
    audio::WavSink* wav_ = nullptr;  // the sink, when it is a WAV file
    std::string wav_path_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;
    bool finished_ = false;
};

}  // namespace host
