// The renderer's level changes: a level equal to the line's, and any level
// after the sound has finished, change nothing; the machine's line heard
// through the line input makes the same sound as the levels set.
#include <gtest/gtest.h>

#include <vector>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"

namespace audio {
namespace {

constexpr uint64_t kUnitsPerSecond = 1193182000;  // the machine's time base

struct Level {
    uint64_t time_units;
    bool high;
};

std::vector<int16_t> render(const std::vector<Level>& levels, uint64_t end_units, SpeakerModel model) {
    CaptureSink sink;
    SpeakerRenderer renderer({kUnitsPerSecond, 48000, model}, sink);
    for (const Level& level : levels) renderer.set_level(level.time_units, level.high);
    renderer.finish(end_units);
    return sink.samples;
}

TEST(RendererLevels, ALevelEqualToTheLinesChangesNothing) {
    const uint64_t ms = kUnitsPerSecond / 1000;
    const std::vector<Level> changes = {{1 * ms, true}, {2 * ms, false}, {3 * ms, true}, {5 * ms, false}};
    // Low at the start, each level told again, twice in a row, between the changes.
    const std::vector<Level> repeated = {{0, false},          {1 * ms, true},      {1 * ms + 7, true}, {2 * ms, false},
                                         {2 * ms + 1, false}, {2 * ms + 2, false}, {3 * ms, true},     {4 * ms, true},
                                         {5 * ms, false},     {6 * ms, false}};
    for (SpeakerModel model : {SpeakerModel::line, SpeakerModel::cone}) {
        const std::vector<int16_t> expected = render(changes, 10 * ms, model);
        ASSERT_EQ(expected.size(), 480u);
        EXPECT_NE(expected, std::vector<int16_t>(480, 0));
        EXPECT_EQ(render(repeated, 10 * ms, model), expected);
    }
}

TEST(RendererLevels, NothingChangesAfterTheSoundHasFinished) {
    const uint64_t ms = kUnitsPerSecond / 1000;
    CaptureSink sink;
    SpeakerRenderer renderer({kUnitsPerSecond, 48000, SpeakerModel::line}, sink);
    renderer.set_level(1 * ms, true);
    renderer.finish(2 * ms);
    const std::vector<int16_t> finished = sink.samples;
    // Either level, before and long after the end.
    renderer.set_level(3 * ms, false);
    renderer.set_level(4 * ms, true);
    renderer.set_level(1000 * ms, false);
    renderer.render_until(2000 * ms);
    renderer.finish(3000 * ms);
    EXPECT_EQ(sink.samples, finished);
    EXPECT_EQ(sink.finish_calls, 1);
}

TEST(RendererLevels, TheLineInputMakesTheSameSoundAsTheLevelsSet) {
    const uint64_t ms = kUnitsPerSecond / 1000;
    std::vector<Level> changes;
    for (uint64_t k = 1; k < 200; ++k) changes.push_back({k * ms / 4 + k * k, k % 2 == 1});
    for (SpeakerModel model : {SpeakerModel::line, SpeakerModel::cone}) {
        CaptureSink sink;
        SpeakerRenderer renderer({kUnitsPerSecond, 44100, model}, sink);
        machine::SpeakerLineListener& line = renderer.line_input();
        for (const Level& change : changes) {
            line.line_changed(change.time_units, change.high);
            line.time_reached(change.time_units);
        }
        renderer.finish(60 * ms);
        EXPECT_EQ(sink.samples.size(), 2646u);
        CaptureSink expected_sink;
        SpeakerRenderer expected({kUnitsPerSecond, 44100, model}, expected_sink);
        for (const Level& change : changes) expected.set_level(change.time_units, change.high);
        expected.finish(60 * ms);
        EXPECT_EQ(sink.samples, expected_sink.samples);
    }
}

}  // namespace
}  // namespace audio
