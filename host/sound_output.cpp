#include "host/sound_output.h"

#include <cstdio>

#include "audio/live_sink.h"
#include "machine/time.h"

namespace host {

bool SoundOutput::open(const Settings& settings, std::string& error) {
    if (settings.output == OutputKind::wav) {
        auto wav = audio::WavSink::open(settings.wav_path, settings.output_rate_hz, error);
        if (!wav) return false;
        wav_ = wav.get();
        wav_path_ = settings.wav_path;
        sink_ = std::move(wav);
    } else if (settings.output == OutputKind::live) {
        std::string reason;
        sink_ = audio::LiveSink::open(settings.output_rate_hz, reason);
        if (!sink_)
            std::fprintf(stderr, "bliptone: no live sound (%s); BLIPTONE_OUTPUT=PATH.wav renders to a file instead\n",
                         reason.c_str());
    }
    if (sink_) {
        audio::RendererSettings renderer_settings;
        renderer_settings.time_units_per_second = machine::kUnitsPerSecond;
        renderer_settings.output_rate_hz = settings.output_rate_hz;
        renderer_settings.model = settings.speaker;
        renderer_ = std::make_unique<audio::SpeakerRenderer>(renderer_settings, *sink_);
    }
    return true;
}

void SoundOutput::finish(uint64_t time_units) {
    if (finished_) return;
    finished_ = true;
    if (renderer_) renderer_->finish(time_units);
    if (wav_ && !wav_->write_error().empty())
        std::fprintf(stderr, "bliptone: writing %s failed: %s\n", wav_path_.c_str(), wav_->write_error().c_str());
}

}  // namespace host
