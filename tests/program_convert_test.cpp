// The pulse-width conversion of the delay programs, seen in the widths they
// write to timer channel 2.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

struct ConversionCase {
    const char* name;
    const Player* player;
    std::vector<std::string> options;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> widths;
};

TEST(ConvertTest, WidthsPlayedForEachKindOfData) {
    const ConversionCase cases[] = {
        {"full range", &kBlipfar, {}, {0, 128, 255}, {1, 33, 65}},
        {"full range", &kBlipnear, {}, {0, 128, 255}, {1, 36, 71}},
        {"quiet", &kBlipfar, {}, {120, 121, 128, 136}, {1, 5, 33, 65}},
        {"signed", &kBlipfar, {"/S"}, {0x80, 0x00, 0x7F}, {1, 33, 65}},
        {"signed", &kBlipnear, {"/S"}, {0x80, 0x00, 0x7F}, {1, 36, 71}},
        // Samples at odd offsets are neither scanned nor played.
        {"two channels, loud second", &kBlipfar, {"/C"}, {100, 255, 150, 0, 200, 255}, {1, 33, 65}},
        {"two channels, odd length", &kBlipnear, {"/C"}, {10, 0, 20, 255, 30}, {1, 36, 71}},
        // A scale of 1/1 plays the bytes as stored, signed or not.
        {"as stored", &kBlipfar, {"/V"}, {0, 5, 200, 255}, {0, 5, 200, 255}},
        {"as stored, signed", &kBlipfar, {"/V", "/S"}, {0, 5, 200, 255}, {0, 5, 200, 255}},
        {"as stored, signed", &kBlipnear, {"/S", "/V"}, {0x80, 0x7F}, {0x80, 0x7F}},
        // No range to stretch: every sample is the narrowest pulse.
        {"digital silence", &kBlipfar, {}, {77, 77, 77}, {1, 1, 1}},
        {"digital silence", &kBlipnear, {"/S"}, {0, 0}, {1, 1}},
        {"one byte", &kBlipfar, {}, {200}, {1}},
    };
    PlayerSandbox sandbox;
    for (const ConversionCase& test : cases) {
        SCOPED_TRACE(std::string(test.player->program) + ": " + test.name);
        std::vector<std::string> arguments{sandbox.sample("case.raw", test.bytes), "2"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        PlayerRun run = sandbox.run(*test.player, arguments);
        EXPECT_EQ(run.process.exit_code, 0);
        // Conversion is announced even when the scale skips it.
        EXPECT_EQ(run.process.out, banner(*test.player) + size_line(test.bytes.size()) +
                                       "Loading file...\nProcessing data...\nPlaying sample...\n");
        EXPECT_EQ(played_widths(run.trace), test.widths);
    }
}

}  // namespace
