/*
 * Turns the speaker line's changes into samples for a WAV file or the live sound device. A WAV run
 * gets its sink and renderer in open, a live run only at its first line change, so a missing
 * renderer is a normal state here. The renderer is built on the sink, so the sink has to be set
 * first. finish ends the sound and, for a WAV file, decides whether the file is kept.
 */
#include "host/sound_output.h"

#include <cstdio>

#include "audio/live_sink.h"
#include "machine/time.h"

namespace host {

bool SoundOutput::open(const settings::Settings& settings, std::string& error) {
    kind_ = settings.output;
    rate_hz_ = settings.output_rate_hz;
    model_ = settings.speaker;
    if (kind_ != settings::OutputKind::wav) return true;
    std::string reason;
    if (!wav_file_.create(settings.wav_path, reason)) {
        error = "BLIPTONE_OUTPUT=" + settings.wav_path + ": cannot create " + settings.wav_path + ": " + reason;
        return false;
    }
    auto wav = audio::WavSink::open(wav_file_.descriptor(), rate_hz_, reason);
    if (!wav) {
        error = "BLIPTONE_OUTPUT=" + settings.wav_path + ": cannot write " + settings.wav_path + ": " + reason;
        wav_file_.discard();
        return false;
    }
    // Taken before the move, since sink_ is to own the object. finish reads the write error
    // through it, and a null wav_ tells finish there is no file to commit.
    wav_ = wav.get();
    sink_ = std::move(wav);
    start_renderer();
    return true;
}

void SoundOutput::start_renderer() {
    audio::RendererSettings renderer_settings;
    renderer_settings.time_units_per_second = machine::kUnitsPerSecond;
    renderer_settings.output_rate_hz = rate_hz_;
    renderer_settings.model = model_;
    renderer_ = std::make_unique<audio::SpeakerRenderer>(renderer_settings, *sink_);
}

void SoundOutput::line_changed(uint64_t time_units, bool high) {
    if (renderer_) [[likely]]
        return renderer_->set_level(time_units, high);
    line_changed_unrendered(time_units, high);
}

// Out of line: the line changes on every sample, and there is a renderer
// from the first change on, unless the live device cannot be opened.
void SoundOutput::line_changed_unrendered(uint64_t time_units, bool high) {
    // One attempt a run: after a failed open, later changes are dropped here without a second
    // message.
    if (device_tried_) return;
    open_device();
    if (renderer_) renderer_->set_level(time_units, high);
}

void SoundOutput::open_device() {
    device_tried_ = true;
    if (kind_ != settings::OutputKind::live) return;
    // No sound is no reason to stop: the program runs as it would.
    std::string reason;
    sink_ = audio::LiveSink::open(rate_hz_, reason);
    if (sink_) {
        start_renderer();
    } else {
        std::fprintf(stderr, "bliptone: no live sound (%s); BLIPTONE_OUTPUT=PATH.wav renders to a file instead\n",
                     reason.c_str());
    }
}

bool SoundOutput::finish(uint64_t time_units) {
    if (finished_) return finished_whole_;
    finished_ = true;
    // Comes before the error check, so that a failure in writing the last samples still counts.
    if (renderer_) renderer_->finish(time_units);
    if (wav_ == nullptr) return true;
    std::string reason = wav_->write_error();
    // The commit is tried only when no write has failed; a reason it gives leads to the discard
    // below.
    if (reason.empty() && !wav_file_.commit(reason)) finished_whole_ = false;
    if (!reason.empty()) {
        wav_file_.discard();
        finished_whole_ = false;
        std::fprintf(stderr, "bliptone: writing %s failed: %s\n", wav_file_.path().c_str(), reason.c_str());
    }
    return finished_whole_;
}

}  // namespace host
