#include "audio/speaker_models.h"

#include <algorithm>

#include "audio/step_table.h"

namespace audio {

OutputStage::OutputStage(SpeakerModel model, uint32_t rate_hz)
    : cone_(model == SpeakerModel::cone),
      swing_per_unit_((cone_ ? kConeSwing : kLineSwing) * 32767 / step_table::kStepUnits),
      dc_blocker_(FirstOrderFilter::high_pass(kDcBlockerHz, rate_hz)),
      cone_high_pass_(Butterworth3::high_pass(kConeLowHz, rate_hz)),
      cone_low_pass_(Butterworth3::low_pass(std::min(kConeHighHz, 0.45 * rate_hz), rate_hz)) {}

template <bool Cone>
void OutputStage::run(const double* levels, int16_t* pcm, size_t count) {
    [[maybe_unused]] const FlushSubnormals flush;
    // Local copies, so that the states live in registers.
    FirstOrderFilter dc_blocker = dc_blocker_;
    Butterworth3 high_pass = cone_high_pass_;
    Butterworth3 low_pass = cone_low_pass_;
    for (size_t i = 0; i < count; ++i) {
        const double x = levels[i] * swing_per_unit_;
        // The cone's own high-pass removes the DC as well.
        const double y = Cone ? low_pass.process(high_pass.process(x)) : dc_blocker.process(x);
        // Offset so that truncation rounds to nearest, half up.
        const double offset = std::min(std::max(y, -32768.0), 32767.0) + 32768.5;
        pcm[i] = int16_t(int32_t(offset) - 32768);
    }
    dc_blocker_ = dc_blocker;
    cone_high_pass_ = high_pass;
    cone_low_pass_ = low_pass;
}

// Turns count levels of the line, in step units, into PCM.
void OutputStage::process(const double* levels, int16_t* pcm, size_t count) {
    if (cone_) {
        run<true>(levels, pcm, count);
    } else {
        run<false>(levels, pcm, count);
    }
}

}  // namespace audio
