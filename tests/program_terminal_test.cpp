// The dialogue of the players at a terminal, through a pseudo-terminal: the
// screen after a whole dialogue, keys answered without Enter, and the
// terminal's settings after every way a run can end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/process_runner.h"
#include "tests/support/terminal_runner.h"

namespace {

using namespace process_test;
using terminal_test::Ending;
using terminal_test::TerminalRun;

// A screen line as the screen keeps it: blanks at its end dropped.
std::string screen_line(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> banner_lines(const Player& player) {
    std::vector<std::string> lines;
    const std::string text = banner(player);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The answers of one dialogue after the file name, typed as a person types
// them: lines with Enter, keys alone.
struct Answers {
    std::vector<std::string> numbers;  // the delay, or frequencies until a valid one
    std::string signed_key;
    std::string stereo_key;
    std::string volume;  // delay programs
};

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest() { directory.write("voice.raw", kDialogueSamples); }

    std::unique_ptr<TerminalRun> start(const Player& player) {
        auto run = std::make_unique<TerminalRun>(
            program_path(player.program), std::vector<std::string>{}, directory.path(),
            std::vector<std::string>{"BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace_path()});
        EXPECT_TRUE(run->started());
        return run;
    }

    std::string trace_path() const { return directory.file("trace.txt"); }

    // Answers every question; false if a prompt or the terminal mode that its
    // answer needs does not come.
    static bool answer_all(TerminalRun& run, const Player& player, const Answers& answers) {
        bool ok = run.answer_line(kNamePrompt, "voice.raw");
        for (const std::string& number : answers.numbers)
            ok = ok && run.answer_line(player.plays_by_delay ? kDelayPrompt : kFrequencyPrompt, number);
        ok = ok && run.answer_key(kSignedPrompt, answers.signed_key) &&
             run.answer_key(kStereoPrompt, answers.stereo_key);
        if (player.plays_by_delay) ok = ok && run.answer_line(kVolumePrompt, answers.volume);
        return ok;
    }

    TempDir directory;
    PlayerSandbox sandbox;
};

TEST_F(TerminalTest, ScreenAfterACompleteDialogue) {
    struct Case {
        const Player* player;
        Answers answers;
        std::vector<std::string> dialogue_lines;  // after the banner
    };
    const std::vector<Case> cases{
        {&kBlipfar,
         {{"40"}, "y", "n", "0"},
         {kNamePrompt + "voice.raw", "", "File size = 8 bytes", "", kDelayPrompt + "40", kSignedPrompt + "y",
          kStereoPrompt + "n", kVolumePrompt + "0"}},
        {&kBlipnear,
         {{"-7"}, "N", "Y", "5"},
         {kNamePrompt + "voice.raw", "", "File size = 8 bytes", "", kDelayPrompt + "-7", kSignedPrompt + "N",
          kStereoPrompt + "Y", kVolumePrompt + "5"}},
        // Three invalid answers in a row, each with its error line and the
        // question again.
        {&kBlipirq,
         {{"999", "24000", "abc", "11025"}, "y", "n", ""},
         {kNamePrompt + "voice.raw", "", "File size = 8 bytes", "", kFrequencyPrompt + "999",
          "Error:  Invalid frequency.", kFrequencyPrompt + "24000", "Error:  Frequency too high for this version.",
          kFrequencyPrompt + "abc", "Error:  Invalid frequency.", kFrequencyPrompt + "11025", kSignedPrompt + "y",
          kStereoPrompt + "n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player->program);
        auto run = start(*c.player);
        ASSERT_TRUE(answer_all(*run, *c.player, c.answers)) << run->output();
        const Ending ending = run->wait_for_end();
        EXPECT_TRUE(ending.exited);
        EXPECT_EQ(ending.exit_code, 0);

        std::vector<std::string> expected = banner_lines(*c.player);
        expected.insert(expected.end(), c.dialogue_lines.begin(), c.dialogue_lines.end());
        // The progress lines, then the cursor at the start of the next line.
        expected.insert(expected.end(), {"Loading file...", "Processing data...", "Playing sample...", ""});
        EXPECT_EQ(run->screen().lines(), expected) << run->output();
        EXPECT_EQ(run->screen().cursor_column(), 0);
    }
}

// Each key is answered at once, shown as the terminal's own echo shows it,
// and means yes only as "Y" or "y": the run then plays as the command line
// with /S and /C does, or without them.
TEST_F(TerminalTest, KeysAreTakenWithoutEnterAndShown) {
    struct Case {
        const char* name;
        std::string key;
        std::string shown;
        bool yes;
    };
    const std::vector<Case> cases{
        {"Y", "Y", "Y", true},
        {"y", "y", "y", true},
        {"N", "N", "N", false},
        {"n", "n", "n", false},
        {"Enter", "\r", "", false},
        {"Esc", "\x1b", "^[", false},
        {"another letter", "x", "x", false},
        {"Ctrl-D, no end of input", "\x04", "^D", false},
        {"Backspace", "\x7f", "^?", false},
        {"cursor up, one keystroke", "\x1b[A", "^[[A", false},
        {"a UTF-8 letter", "\xc3\xa9", "\xc3\xa9", false},
    };
    const std::string file = sandbox.sample("voice.raw", kDialogueSamples);
    const PlayerRun plain = sandbox.run(kBlipfar, {file, "40"});
    const PlayerRun signed_stereo = sandbox.run(kBlipfar, {file, "40", "/S", "/C"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = start(kBlipfar);
        ASSERT_TRUE(answer_all(*run, kBlipfar, {{"40"}, c.key, c.key, "0"})) << run->output();
        const Ending ending = run->wait_for_end();
        EXPECT_EQ(ending.exit_code, 0);

        const std::vector<std::string> lines = run->screen().lines();
        const size_t signed_row = banner_lines(kBlipfar).size() + 5;
        ASSERT_GT(lines.size(), signed_row + 2);
        EXPECT_EQ(lines[signed_row], screen_line(kSignedPrompt + c.shown));
        EXPECT_EQ(lines[signed_row + 1], screen_line(kStereoPrompt + c.shown));
        EXPECT_EQ(lines[signed_row + 2], kVolumePrompt + "0");

        const std::vector<TraceEvent> trace = read_trace(trace_path());
        EXPECT_EQ(trace, (c.yes ? signed_stereo : plain).trace);
    }
}

// A key that sends several bytes is one answer even when the next key comes
// in the same write: the bytes after its sequence answer the next question.
TEST_F(TerminalTest, AKeySequenceAndTheNextKeyInOneWriteAreTwoAnswers) {
    struct Case {
        const char* name;
        std::string key;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"Delete", "\x1b[3~", "^[[3~"},
        {"Shift-F5, two parameters", "\x1b[15;2~", "^[[15;2~"},
        {"cursor up", "\x1b[A", "^[[A"},
        {"F1, SS3", "\x1bOP", "^[OP"},
        {"a UTF-8 letter", "\xc3\xa9", "\xc3\xa9"},
    };
    const std::string file = sandbox.sample("voice.raw", kDialogueSamples);
    const PlayerRun stereo = sandbox.run(kBlipfar, {file, "40", "/C"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = start(kBlipfar);
        ASSERT_TRUE(run->answer_line(kNamePrompt, "voice.raw") && run->answer_line(kDelayPrompt, "40") &&
                    run->answer_key(kSignedPrompt, c.key + "y") && run->answer_line(kVolumePrompt, "0"))
            << run->output();
        EXPECT_EQ(run->wait_for_end().exit_code, 0);

        const std::vector<std::string> lines = run->screen().lines();
        const size_t signed_row = banner_lines(kBlipfar).size() + 5;
        ASSERT_GT(lines.size(), signed_row + 1);
        EXPECT_EQ(lines[signed_row], kSignedPrompt + c.shown);
        EXPECT_EQ(lines[signed_row + 1], kStereoPrompt + "y");
        EXPECT_EQ(read_trace(trace_path()), stereo.trace);
    }
}

// However a run ends, the terminal is left with the settings it had before.
TEST_F(TerminalTest, TerminalSettingsAreRestoredOnEveryWayOut) {
    const auto at_key = [](const Player& player, const std::string& number) {
        return [&player, number](TerminalRun& run) {
            return run.answer_line(kNamePrompt, "voice.raw") &&
                   run.answer_line(player.plays_by_delay ? kDelayPrompt : kFrequencyPrompt, number) &&
                   run.wait_for_output(kSignedPrompt) && run.wait_for_key_mode(true);
        };
    };
    const auto signal_at_key = [&](int signal_number) {
        return [at_key, signal_number](TerminalRun& run) {
            return at_key(kBlipfar, "40")(run) && kill(run.pid(), signal_number) == 0;
        };
    };
    struct Case {
        const char* name;
        const Player* player;
        std::function<bool(TerminalRun&)> drive;
        int exit_code;      // or -1 when a signal ends the run
        int signal_number;  // the signal that ends it
        std::string error;  // the message of the error line, if there is one
    };
    const std::vector<Case> cases{
        {"normal end", &kBlipirq,
         [](TerminalRun& run) {
             return answer_all(run, kBlipirq, {{"8000"}, "\r", "\x1b", ""});
         },
         0, 0, ""},
        {"file that cannot be opened", &kBlipnear,
         [](TerminalRun& run) { return run.answer_line(kNamePrompt, "missing.raw"); }, 255, 0,
         "Unable to open sound file"},
        {"Ctrl-D at the file question", &kBlipfar,
         [](TerminalRun& run) { return run.wait_for_output(kNamePrompt) && run.type("\x04"); }, 255, 0, kInputEnded},
        {"Ctrl-D at the frequency question", &kBlipirq,
         [](TerminalRun& run) {
             return run.answer_line(kNamePrompt, "voice.raw") && run.answer_line(kFrequencyPrompt, "5") &&
                    run.wait_for_output(kFrequencyPrompt) && run.type("\x04");
         },
         255, 0, kInputEnded},
        {"Ctrl-C at the file question", &kBlipfar,
         [](TerminalRun& run) { return run.wait_for_output(kNamePrompt) && run.type("\x03"); }, -1, SIGINT, ""},
        // Ctrl-C on the terminal is the user stopping the machine, at a key
        // question as at every other.
        {"Ctrl-C at a key question", &kBlipfar,
         [at_key](TerminalRun& run) { return at_key(kBlipfar, "40")(run) && run.type("\x03"); }, -1, SIGINT, ""},
        {"Ctrl-C at the second key question", &kBlipirq,
         [at_key](TerminalRun& run) {
             return at_key(kBlipirq, "8000")(run) && run.type("y") && run.wait_for_output(kStereoPrompt) &&
                    run.wait_for_key_mode(true) && run.type("\x03");
         },
         -1, SIGINT, ""},
        {"SIGINT while a key is awaited", &kBlipfar, signal_at_key(SIGINT), -1, SIGINT, ""},
        {"SIGTERM while a key is awaited", &kBlipfar, signal_at_key(SIGTERM), -1, SIGTERM, ""},
        {"SIGHUP while a key is awaited", &kBlipfar, signal_at_key(SIGHUP), -1, SIGHUP, ""},
        {"SIGINT while the volume is awaited", &kBlipnear,
         [at_key](TerminalRun& run) {
             return at_key(kBlipnear, "3")(run) && run.type("n") && run.answer_key(kStereoPrompt, "n") &&
                    run.wait_for_output(kVolumePrompt) && run.wait_for_key_mode(false) && kill(run.pid(), SIGINT) == 0;
         },
         -1, SIGINT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = start(*c.player);
        ASSERT_TRUE(c.drive(*run)) << run->output();
        const Ending ending = run->wait_for_end();
        if (c.exit_code >= 0) {
            EXPECT_TRUE(ending.exited);
            EXPECT_EQ(ending.exit_code, c.exit_code) << run->output();
        } else {
            EXPECT_EQ(ending.signal_number, c.signal_number) << run->output();
        }
        EXPECT_TRUE(terminal_test::same_settings(run->settings_at_end(), run->settings_at_start()));
        if (!c.error.empty()) {
            EXPECT_NE(run->output().find("ERROR:  " + c.error + "\r\n"), std::string::npos);
        }
    }
}

}  // namespace
