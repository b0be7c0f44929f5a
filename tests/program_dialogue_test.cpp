// The dialogue of the players with its answers piped in, one answer per
// line: the settings the answers give, the frequency and volume rules, the
// file-name answer, and standard input ending at every question.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

// The two prompts as standard output carries them.
const std::string kStereoOutput = "\n" + kStereoPrompt;
const std::string kVolumeOutput = "\n" + kVolumePrompt;

// The answers as a person writes them: one a line.
std::string answer_lines(const std::vector<std::string>& answers) {
    std::string text;
    for (const std::string& answer : answers) text += answer + "\n";
    return text;
}

// The prompts of the dialogue, in order, with the blank line after the name.
std::vector<std::string> prompts(const Player& player) {
    if (player.plays_by_delay) return {kNamePrompt, kDelayPrompt, kSignedPrompt, kStereoOutput, kVolumeOutput};
    return {kNamePrompt, kFrequencyPrompt, kSignedPrompt, kStereoOutput};
}

// Standard output up to the end of a dialogue answered in one go: the
// prompts, the blank line after the name and the size line (answers from a
// pipe are not shown).
std::string dialogue_output(const Player& player, size_t length) {
    std::string text = banner(player) + kNamePrompt + "\n" + size_line(length);
    const std::vector<std::string> all = prompts(player);
    for (size_t index = 1; index < all.size(); ++index) text += all[index];
    return player.plays_by_delay ? text : text + "\n";
}

// Equal in every event and its time.
void expect_same_trace(const std::vector<TraceEvent>& actual, const std::vector<TraceEvent>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t index = 0; index < actual.size(); ++index) {
        EXPECT_TRUE(actual[index] == expected[index] && actual[index].time_units == expected[index].time_units)
            << "event " << index;
    }
}

class DialogueTest : public ::testing::Test {
protected:
    std::string samples() { return sandbox.sample("voice.raw", kDialogueSamples); }

    // Runs the dialogue with answers (the file name first) and the command
    // line with arguments (after the file name); both must play alike.
    void expect_like_command_line(const Player& player, std::vector<std::string> answers,
                                  std::vector<std::string> arguments) {
        const std::string file = samples();
        answers.insert(answers.begin(), file);
        arguments.insert(arguments.begin(), file);
        PlayerRun dialogue = sandbox.run(player, {}, {}, answer_lines(answers));
        PlayerRun command_line = sandbox.run(player, arguments);
        EXPECT_EQ(dialogue.process.err, "");
        EXPECT_EQ(dialogue.process.exit_code, command_line.process.exit_code);
        EXPECT_FALSE(played_widths(dialogue.trace).empty());
        expect_same_trace(dialogue.trace, command_line.trace);
    }

    PlayerSandbox sandbox;
};

TEST_F(DialogueTest, OutputOfACompleteDialogue) {
    const std::string file = samples();
    for (const Player* player : kAllPlayers) {
        SCOPED_TRACE(player->program);
        const std::vector<std::string> answers = player->plays_by_delay
                                                     ? std::vector<std::string>{file, "40", "y", "n", "0"}
                                                     : std::vector<std::string>{file, "11025", "y", "n"};
        PlayerRun run = sandbox.run(*player, {}, {}, answer_lines(answers));
        EXPECT_EQ(run.process.out.substr(0, run.process.out.find("Loading file...")),
                  dialogue_output(*player, kDialogueSamples.size()));
        EXPECT_EQ(run.process.err, "");
        EXPECT_EQ(run.process.exit_code, 0);
    }
}

// The answers give the settings of the command line that says the same, so
// both runs make the same port accesses at the same times.
TEST_F(DialogueTest, AnswersGiveTheSettingsOfTheCommandLine) {
    struct Case {
        const Player* player;
        std::vector<std::string> answers;    // after the file name
        std::vector<std::string> arguments;  // after the file name
    };
    const std::vector<Case> cases{
        {&kBlipfar, {"40", "y", "n", "0"}, {"40", "/S"}},
        {&kBlipfar, {"40", "n", "y", "1"}, {"40", "/C", "/V"}},
        {&kBlipnear, {"7", "Y", "Y", "0"}, {"7", "/S", "/C"}},
        {&kBlipnear, {"7", "N", "n", "-1"}, {"7", "/V"}},
        // The delay is not tested: 0 and below play with no wait.
        {&kBlipfar, {"0", "n", "n", "0"}, {"-1"}},
        {&kBlipnear, {"-1", "n", "n", "0"}, {"-1"}},
        // The low 16 bits, as on the command line.
        {&kBlipfar, {"65537", "n", "n", "0"}, {"65537"}},
        // No number: the delay stays 0; the volume counts as 0, automatic.
        {&kBlipfar, {"many", "n", "n", "0"}, {"-1"}},
        {&kBlipnear, {"3", "n", "n", "loud"}, {"3"}},
        // White space and empty lines before a number are skipped; what
        // follows a number on its line is not a key.
        {&kBlipfar, {"", "  40", "y", "n", "", "\t0"}, {"40", "/S"}},
        {&kBlipfar, {"40 y", "n", "n", "0"}, {"40"}},
        {&kBlipirq, {"1000", "n", "n"}, {"1000"}},
        {&kBlipirq, {"9999", "n", "n"}, {"9999"}},
        {&kBlipirq, {"10000", "y", "y"}, {"10000", "/S", "/C"}},
        {&kBlipirq, {"23999", "n", "n"}, {"23999"}},
        {&kBlipirq, {"11025Hz", "y", "n"}, {"11025", "/S"}},
        {&kBlipirq, {"70000", "n", "n"}, {"70000"}},  // 4464 Hz
        // Invalid answers before the valid one change nothing.
        {&kBlipirq, {"999", "24000", "abc", "12000", "n", "y"}, {"12000", "/C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.player->program) + " " + answer_lines(c.answers));
        expect_like_command_line(*c.player, c.answers, c.arguments);
    }
}

TEST_F(DialogueTest, InvalidFrequenciesAreAskedAgain) {
    const std::string invalid = "Error:  Invalid frequency.\n";
    const std::string too_high = "Error:  Frequency too high for this version.\n";
    const std::vector<std::pair<std::string, std::string>> answers{
        {"999", invalid},    {"24000", too_high},    {"0", invalid},
        {"-5", invalid},     {"40000", invalid},      // stored as -25536
        {"65536", invalid},                           // stored as 0
        {"90000", too_high},                          // stored as 24464
        {"32767", too_high}, {"abc 11025", invalid},  // the rest of a line without a number goes
        {"-", invalid},      {"12abc", invalid},      // 12, then "abc" is the next answer
        {"", invalid},
    };
    std::vector<std::string> lines{samples()};
    std::string expected = banner(kBlipirq) + kNamePrompt + "\n" + size_line(kDialogueSamples.size());
    for (const auto& [answer, error] : answers) {
        lines.push_back(answer);
        expected += kFrequencyPrompt + error;
    }
    lines.insert(lines.end(), {"22050", "n", "n"});
    expected += kFrequencyPrompt + kSignedPrompt + kStereoOutput + "\n";

    PlayerRun run = sandbox.run(kBlipirq, {}, {}, answer_lines(lines));
    EXPECT_EQ(run.process.out.substr(0, expected.size()), expected);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 0);
    PlayerRun command_line = sandbox.run(kBlipirq, {samples(), "22050"});
    expect_same_trace(run.trace, command_line.trace);
}

// A fixed volume scales each sample byte b to (b * multiplier / divisor + 1)
// mod 256, the answer's low byte being the multiplier (a negative answer's,
// the divisor, 0 counting as 256); 1/1 plays the bytes as stored.
TEST_F(DialogueTest, VolumeAnswersSetMultiplierAndDivisor) {
    struct Case {
        const char* answer;
        std::vector<uint8_t> widths;  // of 0, 10, 100, 128, 200, 255, 3, 77
    };
    const std::vector<uint8_t> as_stored = kDialogueSamples;
    const std::vector<uint8_t> narrowest(kDialogueSamples.size(), 1);
    const std::vector<uint8_t> a_third{1, 4, 34, 43, 67, 86, 2, 26};
    const std::vector<Case> cases{
        {"1", as_stored},
        {"-1", as_stored},
        {"5", {1, 51, 245, 129, 233, 252, 16, 130}},
        {"-3", a_third},
        {"-259", a_third},                           // divisor 3
        {"300", {1, 185, 49, 1, 97, 213, 133, 61}},  // multiplier 44
        {"200", {1, 209, 33, 1, 65, 57, 89, 41}},
        {"70000", {1, 97, 193, 1, 129, 145, 81, 177}},  // 4464: multiplier 112
        {"+2", {1, 21, 201, 1, 145, 255, 7, 155}},
        {"256", narrowest},   // multiplier 0
        {"-256", narrowest},  // divisor 256
        {"-32768", narrowest},
    };
    const std::string file = samples();
    for (const Player* player : kDelayPlayers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(player->program) + " volume " + c.answer);
            PlayerRun run = sandbox.run(*player, {}, {}, answer_lines({file, "2", "n", "n", c.answer}));
            EXPECT_EQ(played_widths(run.trace), c.widths);
            EXPECT_EQ(run.process.exit_code, 0);
        }
    }
}

TEST_F(DialogueTest, KeyAnswersFromLines) {
    struct Case {
        const char* line;
        bool yes;
    };
    // An empty line is Enter; only the first character of the line counts.
    // Ctrl-C's byte on a pipe is a key like any other.
    const std::vector<Case> cases{{"y", true},   {"Y", true},     {"yes", true},       {"Yo", true},
                                  {"n", false},  {"N", false},    {"", false},         {"x", false},
                                  {" y", false}, {"\x1b", false}, {"\xc3\xbf", false}, {"\x03", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key line \"") + c.line + "\"");
        const std::vector<std::string> options =
            c.yes ? std::vector<std::string>{"40", "/S", "/C"} : std::vector<std::string>{"40"};
        expect_like_command_line(kBlipfar, {"40", c.line, c.line, "0"}, options);
    }
}

// A name the program cannot pass on whole is refused as a file that cannot
// be opened, never cut to one that can: empty, longer than the name buffer's
// 255 characters (even when its first 255 name a file), or holding a NUL
// byte (which would open the file named before it).
TEST_F(DialogueTest, NamesThatCannotBePassedOnWholeAreRefusedNotCut) {
    const std::string file = samples();
    const std::string directory = file.substr(0, file.rfind('/') + 1);
    const std::string name_255 = directory + std::string(255 - directory.size(), 'n');
    sandbox.sample(name_255.substr(directory.size()), kDialogueSamples);
    const std::string refused[] = {
        "",
        name_255 + "x",
        name_255 + std::string(5000, 'x'),
        file + std::string(1, '\0') + ".no-such-file",
        file + std::string(1, '\0'),
    };
    for (const Player* player : kAllPlayers) {
        const std::string rest = player->plays_by_delay ? "40\nn\nn\n0\n" : "11025\nn\nn\n";
        PlayerRun fits = sandbox.run(*player, {}, {}, name_255 + "\n" + rest);
        EXPECT_EQ(fits.process.exit_code, 0) << player->program;
        EXPECT_EQ(fits.process.out.substr(0, fits.process.out.find("Loading file...")),
                  dialogue_output(*player, kDialogueSamples.size()));
        for (const std::string& name : refused) {
            SCOPED_TRACE(std::string(player->program) + " name of " + std::to_string(name.size()) + " bytes");
            expect_failure(sandbox.run(*player, {}, {}, name + "\n" + rest), banner(*player) + kNamePrompt + "\n",
                           "Unable to open sound file");
        }
    }
}

TEST_F(DialogueTest, FileTooLargeEndsTheRunBeforeTheNumberQuestion) {
    const std::string small = samples();
    const std::string near_too_large = sandbox.sample("long.raw", std::vector<uint8_t>(65535, 128));
    const std::string memory = "BLIPTONE_MEMORY=" + std::to_string(kDialogueSamples.size() - 1);
    expect_failure(sandbox.run(kBlipfar, {}, {memory}, answer_lines({small, "40", "n", "n", "0"})),
                   banner(kBlipfar) + kNamePrompt + "\n" + size_line(kDialogueSamples.size()),
                   "File too large: not enough memory available.");
    expect_failure(sandbox.run(kBlipnear, {}, {}, answer_lines({near_too_large, "40", "n", "n", "0"})),
                   banner(kBlipnear) + kNamePrompt + "\n" + size_line(65535),
                   "File too large: must be less than 65535 bytes.");
}

// Standard input that ends before any answer ends the run with the same
// message, the prompt of the question being the last output.
TEST_F(DialogueTest, EndOfInputAtEveryQuestionEndsTheRun) {
    const std::string file = samples();
    for (const Player* player : kAllPlayers) {
        const std::vector<std::string> answers = player->plays_by_delay
                                                     ? std::vector<std::string>{file, "40", "y", "n", "0"}
                                                     : std::vector<std::string>{file, "11025", "y", "n"};
        const std::string complete = dialogue_output(*player, kDialogueSamples.size());
        for (size_t given = 0; given < answers.size(); ++given) {
            SCOPED_TRACE(std::string(player->program) + " after " + std::to_string(given) + " answers");
            const std::vector<std::string> some(answers.begin(), answers.begin() + long(given));
            std::string expected = banner(*player) + kNamePrompt;
            if (given > 0) {
                const std::string next_prompt = prompts(*player)[given];
                expected = complete.substr(0, complete.find(next_prompt) + next_prompt.size());
            }
            expect_failure(sandbox.run(*player, {}, {}, answer_lines(some)), expected, kInputEnded);
        }
    }
}

TEST_F(DialogueTest, EndOfInputEndsEveryKindOfAnswer) {
    const std::string file = samples();
    const std::string asked_again = kFrequencyPrompt + "Error:  Invalid frequency.\n" + kFrequencyPrompt;
    const std::string irq_start = banner(kBlipirq) + kNamePrompt + "\n" + size_line(kDialogueSamples.size());
    const std::string far_start = banner(kBlipfar) + kNamePrompt + "\n" + size_line(kDialogueSamples.size());
    struct Case {
        const Player* player;
        std::string input;
        std::string out;
    };
    const std::vector<Case> cases{
        // The frequency question never waits for an input that has ended.
        {&kBlipirq, file + "\n999\n", irq_start + asked_again},
        {&kBlipirq, file + "\nabc", irq_start + asked_again},
        {&kBlipirq, file + "\n-", irq_start + asked_again},
        {&kBlipirq, file + "\n  \n\n", irq_start + kFrequencyPrompt},
        // A name or a number at the very end of the input is still an answer.
        {&kBlipfar, file + "\n40", far_start + kDelayPrompt + kSignedPrompt},
        {&kBlipfar, file + "\n40\ny\nn\n \n", far_start + kDelayPrompt + kSignedPrompt + kStereoOutput + kVolumeOutput},
        {&kBlipfar, file, banner(kBlipfar) + kNamePrompt + "\n" + size_line(kDialogueSamples.size()) + kDelayPrompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        expect_failure(sandbox.run(*c.player, {}, {}, c.input), c.out, kInputEnded);
    }

    // Every answer given, the last line without its newline: a complete run.
    PlayerRun run = sandbox.run(kBlipfar, {}, {}, file + "\n40\ny\nn\n0");
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.process.exit_code, 0);
}

}  // namespace
