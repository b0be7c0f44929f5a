// Opening and loading the sample file, run as processes: the size line, the
// size limits and memory tests, read errors and short reads, and files
// larger than 64 KB.
#include <gtest/gtest.h>

#include "tests/process_runner.h"

namespace {

using namespace process_test;

// Bytes that tell every position apart within a few hundred, and run
// through all 256 values.
std::vector<uint8_t> patterned(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t index = 0; index < length; ++index) bytes[index] = uint8_t(index * 7 + index / 251);
    return bytes;
}

class SampleTest : public ::testing::Test {
protected:
    PlayerSandbox sandbox;
};

TEST_F(SampleTest, EmptyFileEndsAtTheLoadInEveryProgram) {
    std::string file = sandbox.sample("empty.raw", {});
    for (const Player* player : {&kBlipnear, &kBlipfar, &kBlipirq}) {
        SCOPED_TRACE(player->program);
        PlayerRun run = sandbox.run(*player, {file, player->plays_by_delay ? "3" : "11025"});
        expect_failure(run, banner(*player) + size_line(0), "Not enough memory to load file");
        std::vector<TraceEvent> accesses = speaker_accesses(run.trace);
        if (player == &kBlipnear) {
            // Connected before the load, and left so.
            ASSERT_FALSE(accesses.empty());
            EXPECT_EQ(accesses, connect_accesses(accesses[0].value, 0x01));
        } else {
            EXPECT_TRUE(accesses.empty());
        }
    }
}

TEST_F(SampleTest, NearProgramTakesAtMost65534Bytes) {
    std::string largest = sandbox.sample("largest.raw", std::vector<uint8_t>(65534, 9));
    PlayerRun run = sandbox.run(kBlipnear, {largest, "-1", "/V"});
    EXPECT_EQ(run.process.exit_code, 0);
    EXPECT_EQ(played_widths(run.trace), std::vector<uint8_t>(65534, 9));

    std::string too_large = sandbox.sample("too-large.raw", std::vector<uint8_t>(65535, 9));
    PlayerRun refused = sandbox.run(kBlipnear, {too_large, "-1", "/V"});
    expect_failure(refused, banner(kBlipnear) + size_line(65535), "File too large: must be less than 65535 bytes.");
    EXPECT_TRUE(speaker_accesses(refused.trace).empty());
}

TEST_F(SampleTest, FarProgramsAgainstTheFreeFarMemory) {
    const size_t memory = 5000;
    const std::string setting = "BLIPTONE_MEMORY=" + std::to_string(memory);
    std::string fits = sandbox.sample("fits.raw", std::vector<uint8_t>(memory, 1));
    std::string over = sandbox.sample("over.raw", std::vector<uint8_t>(memory + 1, 1));

    // Equal passes both tests.
    EXPECT_EQ(sandbox.run(kBlipfar, {fits, "3"}, {setting}).process.exit_code, 0);
    EXPECT_EQ(sandbox.run(kBlipirq, {fits, "11025"}, {setting}).process.exit_code, 0);

    // BLIPFAR refuses at the open, before the number is looked at.
    expect_failure(sandbox.run(kBlipfar, {over, "0"}, {setting}), banner(kBlipfar) + size_line(memory + 1),
                   "File too large: not enough memory available.");
    // BLIPIRQ takes all settings first and fails only at the load.
    expect_failure(sandbox.run(kBlipirq, {over, "11025", "/S"}, {setting}), banner(kBlipirq) + size_line(memory + 1),
                   "Not enough memory in heap");
    expect_failure(sandbox.run(kBlipirq, {over, "999"}, {setting}), banner(kBlipirq) + size_line(memory + 1),
                   "Invalid frequency.");
}

TEST_F(SampleTest, FarReadErrorEndsTheLoadEvenAfterDataArrived) {
    const size_t length = 70000;
    std::string file = sandbox.sample("long.raw", patterned(length));
    const std::vector<std::vector<std::string>> settings{
        {"BLIPTONE_READ_FAIL_AFTER=0"},
        {"BLIPTONE_READ_FAIL_AFTER=100"},
        {"BLIPTONE_READ_FAIL_AFTER=65534"},  // right after the first full request
        {"BLIPTONE_READ_FAIL_AFTER=69999"},
        {"BLIPTONE_READ_FAIL_AFTER=3000", "BLIPTONE_READ_LIMIT=1000"},
    };
    for (const Player* player : {&kBlipfar, &kBlipirq}) {
        for (const std::vector<std::string>& setting : settings) {
            SCOPED_TRACE(std::string(player->program) + " " + setting[0]);
            PlayerRun run = sandbox.run(*player, {file, player->plays_by_delay ? "3" : "11025"}, setting);
            expect_failure(run, banner(*player) + size_line(length) + "Loading file...\n", "Problem loading file");
        }
    }
}

TEST_F(SampleTest, FarProgramLoadsLongFilesWholeWhateverTheReadsDeliver) {
    // Beyond 64 KB and beyond three segments' worth of first requests.
    const std::vector<uint8_t> bytes = patterned(200000);
    std::string file = sandbox.sample("long.raw", bytes);
    for (const char* limit : {"", "BLIPTONE_READ_LIMIT=7", "BLIPTONE_READ_LIMIT=40000", "BLIPTONE_READ_LIMIT=65534"}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> settings;
        if (*limit) settings.push_back(limit);
        // Played as stored, so every width is the loaded byte.
        PlayerRun run = sandbox.run(kBlipfar, {file, "-1", "/V"}, settings);
        EXPECT_EQ(run.process.exit_code, 0);
        EXPECT_EQ(run.process.err, "");
        EXPECT_TRUE(played_widths(run.trace) == bytes);
    }
}

TEST_F(SampleTest, NearShortReadLeavesTheRestZero) {
    const std::vector<uint8_t> bytes(100, 0xAA);
    std::string file = sandbox.sample("short.raw", bytes);
    struct Case {
        const char* setting;
        size_t delivered;
    };
    for (const Case& test : {Case{"BLIPTONE_READ_LIMIT=10", 10}, Case{"BLIPTONE_READ_FAIL_AFTER=30", 30},
                             Case{"BLIPTONE_READ_FAIL_AFTER=0", 0}}) {
        SCOPED_TRACE(test.setting);
        PlayerRun run = sandbox.run(kBlipnear, {file, "-1", "/V"}, {test.setting});
        EXPECT_EQ(run.process.out, banner(kBlipnear) + size_line(100) +
                                       "Loading file...\nProcessing data...\nPlaying sample...\n");
        EXPECT_EQ(run.process.exit_code, 0);
        std::vector<uint8_t> expected(100, 0);
        std::fill_n(expected.begin(), test.delivered, 0xAA);
        EXPECT_EQ(played_widths(run.trace), expected);
    }
}

}  // namespace
