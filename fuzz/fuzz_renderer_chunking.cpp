// The renderer's output does not depend on how often it is asked for it: the
// input gives the line's changes (gaps between them) and the points where
// samples are asked for; rendered once with every ask and once with none,
// at an output rate and speaker model the input chooses, the samples must
// be the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 12345};
    const audio::RendererSettings settings{1193182000, rates[data[0] & 7],
                                           data[0] & 8 ? audio::SpeakerModel::cone : audio::SpeakerModel::line};
    audio::CaptureSink asked_sink, plain_sink;
    audio::SpeakerRenderer asked(settings, asked_sink), plain(settings, plain_sink);
    uint64_t time_units = 0;
    bool high = false;
    for (size_t at = 1; at + 1 < size; at += 2) {
        // Gaps from a fraction of a sample to a few seconds.
        const uint64_t gap = uint64_t(data[at] | data[at + 1] << 8) << (data[at] & 0x1F) % 16;
        time_units += gap;
        if (data[at + 1] & 0x80) {
            asked.render_until(time_units);
        } else {
            high = !high;
            asked.set_level(time_units, high);
            plain.set_level(time_units, high);
        }
    }
    asked.finish(time_units + 1);
    plain.finish(time_units + 1);
    if (asked_sink.samples != plain_sink.samples) abort();
    return 0;
}
