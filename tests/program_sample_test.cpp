// Opening and loading the sample file, run as processes: the size line, the
// size limits and memory tests, read errors and short reads, and files
// larger than 64 KB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/process_runner.h"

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
    for (const Player* player : kAllPlayers) {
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
        {"BLIPTONE_READ_FAIL_AFTER=0"},     {"BLIPTONE_READ_FAIL_AFTER=100"},
        {"BLIPTONE_READ_FAIL_AFTER=65534"},  // right after the first full request
        {"BLIPTONE_READ_FAIL_AFTER=69999"}, {"BLIPTONE_READ_FAIL_AFTER=3000", "BLIPTONE_READ_LIMIT=1000"},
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

// The near program reads its file in one stream read, which goes on after a
// short DOS read until the file is in or a read fails: the bytes after a
// failure stay 0.
TEST_F(SampleTest, NearStreamReadGoesOnAfterShortReadsUntilAFailure) {
    const std::vector<uint8_t> bytes = patterned(50000);
    std::string file = sandbox.sample("near.raw", bytes);
    struct Case {
        std::vector<std::string> settings;
        size_t delivered;
    };
    const Case cases[] = {
        {{"BLIPTONE_READ_LIMIT=1"}, 50000},     {{"BLIPTONE_READ_LIMIT=4096"}, 50000},
        {{"BLIPTONE_READ_LIMIT=49999"}, 50000}, {{"BLIPTONE_READ_FAIL_AFTER=30"}, 30},
        {{"BLIPTONE_READ_FAIL_AFTER=0"}, 0},    {{"BLIPTONE_READ_FAIL_AFTER=25000", "BLIPTONE_READ_LIMIT=1000"}, 25000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings.back());
        PlayerRun run = sandbox.run(kBlipnear, {file, "-1", "/V"}, test.settings);
        EXPECT_EQ(run.process.out, banner(kBlipnear) + size_line(bytes.size()) +
                                       "Loading file...\nProcessing data...\nPlaying sample...\n");
        EXPECT_EQ(run.process.exit_code, 0);
        std::vector<uint8_t> expected(bytes.size(), 0);
        std::copy_n(bytes.begin(), test.delivered, expected.begin());
        EXPECT_TRUE(played_widths(run.trace) == expected);
    }
}

// Only a regular file is a sample file. A FIFO is opened without waiting
// for a writer (with none, the open would block for ever) and refused like
// a device or a directory, each as the program's own open failure.
TEST_F(SampleTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    const std::string fifo = sandbox.missing_file() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Player* player : {&kBlipnear, &kBlipfar, &kBlipirq}) {
        for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/tmp")}) {
            SCOPED_TRACE(std::string(player->program) + " " + path);
            // The FIFO once with a writer holding it open, once with none;
            // a program blocked in its open is freed after 5 s by a writer
            // that comes and goes, so that the test ends either way.
            for (const bool writer : {true, false}) {
                const int held = writer ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
                std::promise<void> finished;
                std::thread rescue([&fifo, done = finished.get_future()] {
                    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
                    const int late_writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (late_writer >= 0) close(late_writer);
                });
                PlayerRun run = sandbox.run(*player, {path, player->plays_by_delay ? "3" : "11025"});
                finished.set_value();
                rescue.join();
                if (held >= 0) close(held);
                expect_failure(run, banner(*player), "Unable to open sound file");
            }
        }
    }
}

}  // namespace
