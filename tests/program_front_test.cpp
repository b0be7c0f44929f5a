// The players' front end, run as processes: banner, help screen, argument
// count, the number argument, options, and the processor test.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

// The help test compares this text with the whole standard output for equality, so each tab, line
// end and word here must match the program exactly.
std::string help_screen(const Player& player) {
    std::string text = banner(player) + player.usage + "\n" +
                       "\t/C : Input data has two channels (i.e. stereo; default is mono)\n"
                       "\t/S : Input data is in signed format (default is unsigned)\n";
    // The timer player has no /V. UnknownOptionIsReportedAfterTheSizeLine relies on the same split
    // when it expects /V to be refused there.
    if (player.plays_by_delay) text += "\t/V : Use normal volume (default is maximum)\n";
    return text;
}

// A valid number argument for each player.
std::string valid_number(const Player& player) { return player.plays_by_delay ? "3" : "11025"; }

// The standard output of a run that has loaded and converted its file.
std::string converted_output(const Player& player, size_t length) {
    // Stops short of "Playing sample...", so that a caller can append that line for an exact match
    // or use this text as a prefix.
    return banner(player) + size_line(length) + "Loading file...\nProcessing data...\n";
}

class FrontTest : public ::testing::Test {
protected:
    // Four bytes, which is why the tests that use this file expect size_line(4). A longer tone
    // means changing those expectations too.
    std::string tone() { return sandbox.sample("tone.raw", {0, 128, 255, 128}); }

    // Google Test builds a new fixture for each test, so files made in one test's sandbox do not
    // come from another test.
    PlayerSandbox sandbox;
};

TEST_F(FrontTest, HelpScreenForEveryFormOfTheHelpOption) {
    for (const Player* player : kAllPlayers) {
        for (const char* option : {"/H", "/h", "-H", "-h"}) {
            SCOPED_TRACE(std::string(player->program) + " " + option);
            PlayerRun run = sandbox.run(*player, {option});
            EXPECT_EQ(run.process.out, help_screen(*player));
            EXPECT_EQ(run.process.err, "");
            EXPECT_EQ(run.process.exit_code, 0);
            // Asking for help must leave the speaker alone, which only the trace can show; the
            // text and exit status would look the same either way.
            EXPECT_TRUE(speaker_accesses(run.trace).empty());
        }
    }
}

// The near misses each break one part of the form: "/help" and "/H/" have the right start but
// trailing characters, "h" and "H" lack the prefix, and the empty string and a real file name have
// neither.
TEST_F(FrontTest, OneArgumentThatIsNotAHelpRequestIsTheWrongCount) {
    std::string file = tone();
    for (const Player* player : kAllPlayers) {
        for (const std::string& argument :
             {std::string("/help"), std::string("h"), std::string("/H/"), std::string("H"), std::string(""), file}) {
            SCOPED_TRACE(std::string(player->program) + " " + argument);
            // A file name alone is not opened: no size line.
            expect_failure(sandbox.run(*player, {argument}), banner(*player), "Invalid number of arguments");
        }
    }
}

TEST_F(FrontTest, ArgumentCountLimitsOfTheCommandLineForm) {
    std::string file = tone();
    for (const Player* player : kAllPlayers) {
        SCOPED_TRACE(player->program);
        // Two arguments are already in place, and repeated /S fills up to the player's limit.
        // Repetition is allowed, so only the count can make the next run fail.
        std::vector<std::string> arguments{file, valid_number(*player)};
        while (int(arguments.size()) < player->most_user_arguments) arguments.push_back("/S");
        PlayerRun most = sandbox.run(*player, arguments);
        EXPECT_EQ(most.process.err, "");
        EXPECT_EQ(most.process.exit_code, 0);

        // One more and the file is never opened.
        arguments.push_back("/S");
        expect_failure(sandbox.run(*player, arguments), banner(*player), "Invalid number of arguments");
    }
}

struct NumberCase {
    const char* argument;
    const char* error;  // null: accepted
};

// The number is cut to a signed 16-bit value before the range check, so 1000 to 23999 is accepted
// after wrapping. 70000 - 65536 = 4464 passes, 40000 - 65536 = -25536 is too low, and 4294978321 -
// 4294967296 = 11025 passes. Leading blanks, a plus sign and trailing letters are tolerated.
TEST_F(FrontTest, FrequencyArgumentIsCheckedAsItsLow16Bits) {
    std::string file = tone();
    const NumberCase cases[] = {
        {"999", "Invalid frequency."},
        {"1000", nullptr},
        {"9999", nullptr},
        {"10000", nullptr},
        {"23999", nullptr},
        {"24000", "Frequency too high for this version."},
        {"abc", "Invalid frequency."},
        {"-5", "Invalid frequency."},
        {"0", "Invalid frequency."},
        {"11025Hz", nullptr},
        {"70000", nullptr},               // stored as 4464
        {"40000", "Invalid frequency."},  // stored as -25536
        {"65536", "Invalid frequency."},  // stored as 0
        {"4294978321", nullptr},          // wraps beyond 32 bits to 11025
        {" \t+11025", nullptr},
        {"/H", "Invalid frequency."},  // a file name then /H is the command-line form
    };
    for (const NumberCase& test : cases) {
        SCOPED_TRACE(test.argument);
        PlayerRun run = sandbox.run(kBlipirq, {file, test.argument});
        if (test.error) {
            // The size line in the expected output fixes the order: the file is opened and
            // measured before the frequency is judged.
            expect_failure(run, banner(kBlipirq) + size_line(4), test.error);
        } else {
            EXPECT_EQ(run.process.err, "");
            EXPECT_EQ(run.process.exit_code, 0);
            // Only the start is compared, as more may follow the conversion lines. If the output
            // is shorter than the prefix, substr returns what there is and the comparison fails
            // without an exception.
            EXPECT_EQ(run.process.out.substr(0, converted_output(kBlipirq, 4).size()), converted_output(kBlipirq, 4));
        }
    }
}

// There is no range check here, only a test for zero after the cut to 16 bits: 65536 becomes 0 and
// is refused, 65537 becomes 1 and is accepted. Negative values pass because they are not zero, and
// text without leading digits counts as 0.
TEST_F(FrontTest, DelayArgumentRefusesOnlyAStoredZero) {
    std::string file = tone();
    const NumberCase cases[] = {
        {"0", "Invalid delay."}, {"abc", "Invalid delay."}, {"65536", "Invalid delay."}, {"/H", "Invalid delay."},
        {"-1", nullptr},         {"65537", nullptr},        {"-32768", nullptr},         {"40", nullptr},
    };
    for (const Player* player : kDelayPlayers) {
        for (const NumberCase& test : cases) {
            SCOPED_TRACE(std::string(player->program) + " " + test.argument);
            PlayerRun run = sandbox.run(*player, {file, test.argument});
            if (test.error) {
                expect_failure(run, banner(*player) + size_line(4), test.error);
            } else {
                // Unlike the frequency test, this compares the entire output, so an extra line
                // from a delay player fails it.
                EXPECT_EQ(run.process.out, converted_output(*player, 4) + "Playing sample...\n");
                EXPECT_EQ(run.process.err, "");
                EXPECT_EQ(run.process.exit_code, 0);
            }
        }
    }
}

TEST_F(FrontTest, OptionsInAnyOrderCaseOrRepetitionGiveTheSameSettings) {
    // Signed two-channel data: the first channel -128, 0, 127, the second
    // loud and unrelated.
    std::string file = sandbox.sample("signed-stereo.raw", {0x80, 0x7F, 0x00, 0x80, 0x7F, 0x00});
    // Each entry needs at least two options, because the trace message below reads options[0] and
    // options[1].
    const std::vector<std::vector<std::string>> spellings{
        {"/S", "/C"}, {"/C", "/S"}, {"-s", "-c"}, {"/c", "-S"}, {"/S", "/c", "-C"}, {"-c", "/s", "-S"},
    };
    for (const Player* player : kDelayPlayers) {
        // The player is recognised by address, so kDelayPlayers must point at kBlipfar itself; a
        // copy would get the other player's widths. The middle width lies halfway between 1 and
        // the widest: (1 + 65) / 2 = 33 and (1 + 71) / 2 = 36.
        uint8_t widest = player == &kBlipfar ? 65 : 71;
        uint8_t middle = player == &kBlipfar ? 33 : 36;
        for (const std::vector<std::string>& options : spellings) {
            SCOPED_TRACE(std::string(player->program) + " " + options[0] + " " + options[1]);
            std::vector<std::string> arguments{file, "2"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            PlayerRun run = sandbox.run(*player, arguments);
            EXPECT_EQ(run.process.exit_code, 0);
            // Six bytes give three widths, one for each pair, which shows that /C took effect.
            // Samples -128, 0 and 127 map to 1, middle and widest, which shows /S: read as
            // unsigned, the first byte 0x80 would be 128, a middle value, not the lowest.
            EXPECT_EQ(played_widths(run.trace), (std::vector<uint8_t>{1, middle, widest}));
        }
    }
    // The timer program accepts the same spellings of its two options.
    for (const std::vector<std::string>& options : {spellings[0], spellings[2], spellings[3]}) {
        std::vector<std::string> arguments{file, "11025"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(sandbox.run(kBlipirq, arguments).process.exit_code, 0);
    }
}

TEST_F(FrontTest, UnknownOptionIsReportedAfterTheSizeLine) {
    std::string file = tone();
    for (const Player* player : kAllPlayers) {
        // Options cannot be joined ("/SC"), need both prefix and letter ("S", "/"), and may not be
        // empty. In the last entry a valid option comes first, so checking must go on past it. The
        // list is rebuilt for each player, which keeps the /V added below from reaching the delay
        // players.
        std::vector<std::vector<std::string>> invalid{{"/SC"}, {"/X"}, {"S"}, {"/"}, {""}, {"/S", "/Q"}};
        if (!player->plays_by_delay) invalid.push_back({"/V"});
        for (const std::vector<std::string>& options : invalid) {
            // The faulty option is the last one in each entry, so back() names the culprit.
            SCOPED_TRACE(std::string(player->program) + " " + options.back());
            std::vector<std::string> arguments{file, valid_number(*player)};
            arguments.insert(arguments.end(), options.begin(), options.end());
            expect_failure(sandbox.run(*player, arguments), banner(*player) + size_line(4), "Invalid parameter");
        }
    }
}

TEST_F(FrontTest, FileErrorComesBeforeNumberAndOptionErrors) {
    for (const Player* player : kAllPlayers) {
        // The three tails hold a bad number, a bad option after a good number, and both at once.
        // Whichever is wrong, the missing file must be the error reported, with no size line
        // before it.
        for (const std::vector<std::string>& rest :
             {std::vector<std::string>{"0"}, {valid_number(*player), "/Q"}, {"abc", "/SC"}}) {
            SCOPED_TRACE(std::string(player->program) + " " + rest.back());
            std::vector<std::string> arguments{sandbox.missing_file()};
            arguments.insert(arguments.end(), rest.begin(), rest.end());
            expect_failure(sandbox.run(*player, arguments), banner(*player), "Unable to open sound file");
        }
        // An empty file name still counts as an argument, so the run gets past the count check and
        // fails on opening.
        expect_failure(sandbox.run(*player, {"", valid_number(*player)}), banner(*player), "Unable to open sound file");
    }
}

TEST_F(FrontTest, TimerProgramRefusesTheEightyEightyEightBeforeLookingAtArguments) {
    std::string file = tone();
    // On a capable processor these would take different paths: the dialogue, the help screen, a
    // normal run, a frequency error and a six-argument command line. Expecting one identical
    // failure for all of them proves that the processor test comes first.
    const std::vector<std::vector<std::string>> commands{
        {}, {"/H"}, {file, "11025"}, {file, "999"}, {"a", "b", "c", "d", "e", "f"}};
    for (const std::vector<std::string>& arguments : commands) {
        SCOPED_TRACE(arguments.size());
        // Closed standard input: the dialogue, were it reached, would fail differently.
        expect_failure(sandbox.run(kBlipirq, arguments, {"BLIPTONE_CPU=8088-4.77"}), banner(kBlipirq),
                       "80286 or better processor required");
    }
    // One processor from each of the 286, 386 and 486 families, so the refusal is held to the 8088
    // and does not catch the lowest accepted class.
    for (const char* cpu : {"286-12", "386dx-33", "486dx2-66"}) {
        SCOPED_TRACE(cpu);
        EXPECT_EQ(sandbox.run(kBlipirq, {file, "11025"}, {std::string("BLIPTONE_CPU=") + cpu}).process.exit_code, 0);
    }
    // The delay programs run on any processor.
    for (const Player* player : kDelayPlayers)
        EXPECT_EQ(sandbox.run(*player, {file, "3"}, {"BLIPTONE_CPU=8088-4.77"}).process.exit_code, 0);
}

}  // namespace
