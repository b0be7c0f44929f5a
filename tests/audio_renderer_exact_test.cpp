// The renderer's samples, bit for bit: lines of random changes at every
// rate, in both models and in two time bases, asked for at random points
// (many of them a sample or two apart), each rendering's samples counted
// and hashed. The figures are the samples this renderer has always made;
// the way it computes them may change, the samples may not. Only a
// deliberate change of the sound (a filter, a level) changes them, and then
// this table with it.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"

namespace audio {
namespace {

struct Rendering {
    size_t count;
    uint64_t hash;  // FNV-1a over the samples' 16-bit values
};

struct Case {
    uint64_t units_per_second;
    uint32_t rate_hz;
    SpeakerModel model;
    Rendering expected;
};

// Half a second or so of changes from a fraction of a sample to a few
// hundred samples apart, now and then a long quiet stretch; a quarter of the
// calls ask for the samples up to a time instead.
Rendering render(const Case& c, uint32_t seed) {
    std::mt19937_64 random(seed);
    CaptureSink sink;
    SpeakerRenderer renderer({c.units_per_second, c.rate_hz, c.model}, sink);
    const uint64_t sample_units = c.units_per_second / c.rate_hz;
    uint64_t time_units = 0;
    bool high = false;
    for (int event = 0; event < 4000; ++event) {
        const uint64_t span = sample_units << (random() % 9);
        time_units += random() % (span / 4 + 1);
        if (random() % 100 == 0) time_units += random() % (c.units_per_second / 5);
        if (random() % 4 == 0) {
            renderer.render_until(time_units + random() % (2 * sample_units));
        } else {
            renderer.set_level(time_units, high = !high);
        }
    }
    renderer.finish(time_units + random() % (c.units_per_second / 100));
    uint64_t hash = 14695981039346656037ull;
    for (int16_t sample : sink.samples) hash = (hash ^ uint16_t(sample)) * 1099511628211ull;
    return {sink.samples.size(), hash};
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.rate_hz << " Hz, " << (c.model == SpeakerModel::cone ? "cone" : "line") << ", " << c.units_per_second
         << " units a second";
}

class RendererExact : public ::testing::TestWithParam<Case> {};

TEST_P(RendererExact, SamplesAreTheOnesItHasAlwaysMade) {
    const Case& c = GetParam();
    const Rendering made = render(c, c.rate_hz + uint32_t(c.model));
    EXPECT_EQ(made.count, c.expected.count);
    EXPECT_EQ(made.hash, c.expected.hash) << std::hex << "0x" << made.hash;
}

constexpr uint64_t kMachineUnits = 1193182000;  // the machine's time base
constexpr uint64_t kOtherUnits = 7 * 48000;     // a coarse one, a whole number of samples per unit at 48 kHz

INSTANTIATE_TEST_SUITE_P(RatesModelsTimeBases, RendererExact,
                         ::testing::Values(Case{kMachineUnits, 8000, SpeakerModel::line, {67007, 0xf92a1c2e2620ab4d}},
                                           Case{kMachineUnits, 8000, SpeakerModel::cone, {57576, 0x7332f4da0bfd92e6}},
                                           Case{kMachineUnits, 11025, SpeakerModel::cone, {71270, 0xaacee85919b0686}},
                                           Case{kMachineUnits, 22050, SpeakerModel::line, {94642, 0xfbf1a78fc9e986ff}},
                                           Case{kMachineUnits, 44100, SpeakerModel::cone, {186868, 0x366f437b973f2868}},
                                           Case{kMachineUnits, 48000, SpeakerModel::line, {247192, 0xd9e5e93f1b03f27a}},
                                           Case{kMachineUnits, 48000, SpeakerModel::cone, {181437, 0xe950c114c53feea4}},
                                           Case{kMachineUnits, 96000, SpeakerModel::cone, {468977, 0xd49521953d91dcc5}},
                                           Case{
                                               kMachineUnits, 192000, SpeakerModel::line, {799093, 0xd3b8ec8661cf3228}},
                                           Case{kMachineUnits, 192000, SpeakerModel::cone, {908197, 0x3d3b1df93d40834}},
                                           Case{kOtherUnits, 48000, SpeakerModel::line, {266340, 0x9c8ad8ddad1def7b}},
                                           Case{kOtherUnits, 12345, SpeakerModel::cone, {69884, 0x2bf04128a63a7720}}));

}  // namespace
}  // namespace audio
