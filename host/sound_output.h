// Where the machine's speaker line is heard: the renderer and the sink the
// settings choose (a WAV file, the live sound device, or nothing).
//
// The WAV file is written whole or not at all (output/output_file.h). The
// sound device is opened only when the first sound is due, at the first
// change of the speaker line: a run that never sounds (the help screen, an
// error, a dialogue left unanswered) never opens it, and so costs nothing
// and says nothing about it. Until then the line has been low, and the
// sound starts with that silence from power-on, as it would have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm_sink.h"
#include "audio/speaker_renderer.h"
#include "audio/wav_sink.h"
#include "machine/host_interface.h"
#include "output/output_file.h"
#include "settings/settings.h"

namespace host {

class SoundOutput : public machine::SpeakerLineListener {
public:
    // Creates the WAV file's temporary file: false with the reason when it
    // cannot be created.
    bool open(const settings::Settings& settings, std::string& error);
    // Whether the line goes anywhere.
    bool active() const { return kind_ != settings::OutputKind::none; }
    // Who hears the line: the WAV file's renderer itself; this output for
    // the live device, which it opens at the first change; null for none.
    machine::SpeakerLineListener* line_listener() {
        if (renderer_) return renderer_.get();
        return active() ? this : nullptr;
    }

    void line_changed(uint64_t time_units, bool high) override;
    void time_reached(uint64_t time_units) override {
        if (renderer_) renderer_->render_until(time_units);
    }

    // The sound ends at time_units: renders the rest, completes the sink
    // and puts the WAV file in place. False, after one line on standard
    // error naming the file and the reason, when the WAV file could not be
    // written whole (it is then removed). Later calls give the same answer.
    bool finish(uint64_t time_units);
    // Removes the WAV file's temporary file: the run is refused.
    void discard() { wav_file_.discard(); }

private:
    void start_renderer();
    // A change with no renderer: the live device is opened at the first.
    [[gnu::noinline]] void line_changed_unrendered(uint64_t time_units, bool high);
    void open_device();

    settings::OutputKind kind_ = settings::OutputKind::none;
    uint32_t rate_hz_ = 48000;
    audio::SpeakerModel model_ = audio::SpeakerModel::cone;
    output::OutputFile wav_file_;
    std::unique_ptr<audio::PcmSink> sink_;
    audio::WavSink* wav_ = nullptr;  // the sink, when it is a WAV file
    std::unique_ptr<audio::SpeakerRenderer> renderer_;
    bool device_tried_ = false;
    bool finished_ = false;
    bool finished_whole_ = true;
};

}  // namespace host
