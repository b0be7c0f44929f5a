// libbliptone's C interface: failures come back as codes with messages (a
// setting's message the same as the player's), calls out of order are
// refused, the dialogue is answered while the run waits, a screen is cleared
// and shown the keys read as a terminal is, and the speaker
// fed the line or the ports renders the same whatever clock its times are
// counted in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "include/bliptone.h"
#include "tests/support/process_runner.h"

namespace {

// Joins the header's three version numbers with dots and compares the result with the string the
// built library returns, so a library and a header from different versions fail here.
TEST(LibraryInterface, VersionIsTheHeaders) {
    EXPECT_EQ(std::string(bliptone_version()), std::to_string(BLIPTONE_VERSION_MAJOR) + "." +
                                                   std::to_string(BLIPTONE_VERSION_MINOR) + "." +
                                                   std::to_string(BLIPTONE_VERSION_PATCH));
}

TEST(LibraryInterface, EveryStatusHasAText) {
    std::set<std::string> texts;
    // Seven named codes and -99, which is none of them, must give eight different texts. The set
    // drops repeats, so two codes sharing a text would leave fewer than 8. A new status code
    // belongs in this list and in the count.
    for (int status :
         std::initializer_list<int>{BLIPTONE_OK, BLIPTONE_ERROR_ARGUMENT, BLIPTONE_ERROR_MEMORY, BLIPTONE_ERROR_SETTING,
                                    BLIPTONE_ERROR_ORDER, BLIPTONE_ERROR_SYSTEM, BLIPTONE_ERROR_STOPPED, -99})
        texts.insert(bliptone_status_text(status));
    EXPECT_EQ(texts.size(), 8u);
}

// A setting the machine cannot take is refused with the player's own message.
TEST(LibraryInterface, SettingsAreRefusedAsThePlayersRefuseThem) {
    // Each pair is given both to the library and, as an environment variable, to the player, so a
    // value belongs here only if both refuse it.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"BLIPTONE_CPU", "z80"},      {"BLIPTONE_MEMORY", "544509"}, {"BLIPTONE_RATE", "7999"},
        {"BLIPTONE_SPEAKER", "horn"}, {"BLIPTONE_READ_LIMIT", "0"},  {"BLIPTONE_READ_FAIL_AFTER", "-1"},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name + "=" + value);
        bliptone_run* run = nullptr;
        ASSERT_EQ(bliptone_run_create(BLIPTONE_BLIPFAR, &run), BLIPTONE_OK);
        EXPECT_EQ(bliptone_run_setting(run, name.c_str(), value.c_str()), BLIPTONE_ERROR_SETTING);
        const auto player = process_test::run_process(process_test::program_path("blipfar"), {"/h"},
                                                      {name + "=" + value, "BLIPTONE_OUTPUT=none"});
        // The player puts its own name before the message and a newline after it;
        // bliptone_run_error gives the bare message. It is copied into a string here, before the
        // run that owns it is destroyed.
        EXPECT_EQ(player.err, "blipfar: " + std::string(bliptone_run_error(run)) + "\n");
        bliptone_run_destroy(run);
    }
}

// A run in the library takes "none" as its output but neither "live" nor a file name, and no trace
// file. A refused value gives the setting error, while a null name is an argument error.
TEST(LibraryInterface, SettingsOfTheProcessAloneAreRefused) {
    bliptone_run* run = nullptr;
    ASSERT_EQ(bliptone_run_create(BLIPTONE_BLIPIRQ, &run), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_CPUS", "286-12"), BLIPTONE_ERROR_SETTING);
    EXPECT_NE(std::string(bliptone_run_error(run)).find("unknown setting BLIPTONE_CPUS"), std::string::npos);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_TRACE", "trace.txt"), BLIPTONE_ERROR_SETTING);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_OUTPUT", "live"), BLIPTONE_ERROR_SETTING);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_OUTPUT", "out.wav"), BLIPTONE_ERROR_SETTING);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_OUTPUT", "none"), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_setting(run, nullptr, "none"), BLIPTONE_ERROR_ARGUMENT);
    bliptone_run_destroy(run);
}

// Adds up the sample counts and ignores the samples. user must point to a size_t that outlives the
// run; the null passed in RunCallsOutOfOrderAreRefused relies on that registration being refused.
void count_pcm(void* user, const int16_t*, size_t count) { *static_cast<size_t*>(user) += count; }

// BLIPTONE_OUTPUT=none renders nothing; a refused value leaves the setting
// before it in place.
TEST(LibraryInterface, OutputNoneRendersNothing) {
    const std::vector<uint8_t> bytes(500, 0x40);
    // The pass without the setting shows that these same 500 bytes do make sound, so the zero
    // count in the other pass can only come from "none".
    for (bool none : {false, true}) {
        bliptone_run* run = nullptr;
        ASSERT_EQ(bliptone_run_create(BLIPTONE_BLIPIRQ, &run), BLIPTONE_OK);
        if (none) {
            EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_OUTPUT", "none"), BLIPTONE_OK);
            EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_OUTPUT", "live"), BLIPTONE_ERROR_SETTING);
        }
        const char* arguments[] = {"s.raw", "11025"};
        bliptone_run_arguments(run, 2, arguments);
        // The bytes are handed over under the name that the first argument gives, so the program
        // opens them from memory and the test needs no file on disk.
        bliptone_run_file(run, "s.raw", bytes.data(), bytes.size());
        size_t samples = 0;
        bliptone_run_on_pcm(run, count_pcm, &samples);
        // Starts at a value the test does not expect, so that a wait which left it unwritten would
        // fail the check for 0.
        int status = -1;
        ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
        ASSERT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
        EXPECT_EQ(status, 0);
        if (none) EXPECT_EQ(samples, 0u);
        else EXPECT_GT(samples, 2000u);
        bliptone_run_destroy(run);
    }
}

// Takes one run through its states: before the start it cannot be waited for, after the start its
// arguments, settings and callbacks are fixed, and after the wait it takes no more answers.
// Refused calls must not spoil the run, which still ends with status 0.
TEST(LibraryInterface, RunCallsOutOfOrderAreRefused) {
    EXPECT_EQ(bliptone_run_create(bliptone_program(3), nullptr), BLIPTONE_ERROR_ARGUMENT);
    // A pointer that is not null and is not to be followed: finding it null after the failure
    // proves that create clears it.
    bliptone_run* run = reinterpret_cast<bliptone_run*>(1);
    EXPECT_EQ(bliptone_run_create(bliptone_program(3), &run), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(run, nullptr);
    EXPECT_EQ(bliptone_run_start(nullptr), BLIPTONE_ERROR_ARGUMENT);
    ASSERT_EQ(bliptone_run_create(BLIPTONE_BLIPNEAR, &run), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_wait(run, nullptr), BLIPTONE_ERROR_ORDER);
    // The array itself is valid and only its element is null, so the library has to look at each
    // argument and not just at the array.
    const char* null_argument[] = {nullptr};
    EXPECT_EQ(bliptone_run_arguments(run, 1, null_argument), BLIPTONE_ERROR_ARGUMENT);
    const char* help[] = {"/h"};
    EXPECT_EQ(bliptone_run_arguments(run, 1, help), BLIPTONE_OK);
    ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
    // Nothing has waited for the run yet, so it may be still going or already finished; these
    // calls must be refused in either case.
    EXPECT_EQ(bliptone_run_start(run), BLIPTONE_ERROR_ORDER);
    EXPECT_EQ(bliptone_run_arguments(run, 1, help), BLIPTONE_ERROR_ORDER);
    EXPECT_EQ(bliptone_run_setting(run, "BLIPTONE_CPU", "286-12"), BLIPTONE_ERROR_ORDER);
    EXPECT_EQ(bliptone_run_on_pcm(run, count_pcm, nullptr), BLIPTONE_ERROR_ORDER);
    int status = -1;
    EXPECT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bliptone_run_answer(run, "x\n", 2), BLIPTONE_ERROR_ORDER);
    EXPECT_STRNE(bliptone_run_error(run), "");
    bliptone_run_destroy(run);
}

// The dialogue answered one question at a time, from the input callback.
struct Dialogue {
    std::vector<std::string> answers;
    // Holds each question asked, including one that gets no answer, so it can be one longer than
    // answers.
    std::vector<bliptone_question> questions;
    std::string out;
};

// The question is recorded before the answer is looked up, so the size of questions is the number
// of the current question, counted from 1. With two answers the third question makes it 3, which
// is more than 2, and the callback returns without answering.
void answer_next(void* user, bliptone_run* run, bliptone_question question) {
    Dialogue& dialogue = *static_cast<Dialogue*>(user);
    dialogue.questions.push_back(question);
    if (dialogue.questions.size() > dialogue.answers.size()) return;  // no more: the input ends
    const std::string& answer = dialogue.answers[dialogue.questions.size() - 1];
    EXPECT_EQ(bliptone_run_answer(run, answer.data(), answer.size()), BLIPTONE_OK);
}

// Keeps standard output only; error text is dropped. The text is appended by its length, so no
// terminating zero is relied on.
void take_out(void* user, bliptone_stream stream, const char* text, size_t length) {
    if (stream == BLIPTONE_STANDARD_OUTPUT) static_cast<Dialogue*>(user)->out.append(text, length);
}

// Runs the dialogue with the answers either given one at a time from the callback or all queued
// before the start. The exit status is added to the output, so comparing two returned strings
// compares both. questions is filled only by the callback and comes back empty when the answers
// are queued.
std::string dialogue_output(const std::vector<std::string>& answers, bool one_by_one,
                            std::vector<bliptone_question>* questions = nullptr) {
    const std::vector<uint8_t> bytes(300, 0x80);
    Dialogue dialogue;
    bliptone_run* run = nullptr;
    EXPECT_EQ(bliptone_run_create(BLIPTONE_BLIPFAR, &run), BLIPTONE_OK);
    bliptone_run_file(run, "s.raw", bytes.data(), bytes.size());
    bliptone_run_on_text(run, take_out, &dialogue);
    if (one_by_one) {
        // Must be in place before the start, because the callback reads it during the run. The
        // dialogue is a local object that the callbacks write to, so it has to last until the wait
        // returns.
        dialogue.answers = answers;
        bliptone_run_on_input(run, answer_next, &dialogue);
    } else {
        for (const std::string& answer : answers) bliptone_run_answer(run, answer.data(), answer.size());
    }
    int status = -1;
    EXPECT_EQ(bliptone_run_start(run), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
    bliptone_run_destroy(run);
    if (questions) *questions = dialogue.questions;
    return dialogue.out + "status " + std::to_string(status);
}

TEST(LibraryInterface, TheDialogueIsAnsweredWhileTheRunWaits) {
    const std::vector<std::string> answers{"s.raw\n", "40\n", "y\n", "n\n", "3\n"};
    std::vector<bliptone_question> questions;
    const std::string one_by_one = dialogue_output(answers, true, &questions);
    EXPECT_EQ(one_by_one, dialogue_output(answers, false));
    EXPECT_NE(one_by_one.find("Playing sample..."), std::string::npos);
    EXPECT_EQ(questions, (std::vector<bliptone_question>{BLIPTONE_ASK_LINE, BLIPTONE_ASK_NUMBER, BLIPTONE_ASK_KEY,
                                                         BLIPTONE_ASK_KEY, BLIPTONE_ASK_NUMBER}));
    // No answer to the third question: the input has ended there.
    const std::string ended = dialogue_output({"s.raw\n", "40\n"}, true, &questions);
    // Two answers but three questions: the unanswered one is recorded too, and the run then ends
    // with status 255 instead of waiting for ever.
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_NE(ended.find("status 255"), std::string::npos);
}

// Standard output and the screen's actions, in the order they came.
void log_out(void* user, bliptone_stream stream, const char* text, size_t length) {
    if (stream == BLIPTONE_STANDARD_OUTPUT) static_cast<std::string*>(user)->append(text, length);
}

// Writes each action in brackets into the same string as the output, which keeps their order
// visible. A key arrives as the text to show: y is logged as "[key y]", and escape, shown as the
// two characters ^[, as "[key ^[]".
void log_screen(void* user, bliptone_screen_action action, const char* text, size_t length) {
    std::string& log = *static_cast<std::string*>(user);
    log += action == BLIPTONE_SCREEN_CLEAR ? "[clear]" : "[key " + std::string(text, length) + "]";
}

TEST(LibraryInterface, AScreenIsClearedAndShownTheKeysRead) {
    const std::vector<uint8_t> bytes(300, 0x80);
    // An escape key answers the first yes/no question: shown as a terminal
    // shows it.
    const std::string answers = "s.raw\n40\n\x1b\ny\n3\n";
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "with a screen" : "without one");
        std::string log;
        bliptone_run* run = nullptr;
        ASSERT_EQ(bliptone_run_create(BLIPTONE_BLIPFAR, &run), BLIPTONE_OK);
        bliptone_run_file(run, "s.raw", bytes.data(), bytes.size());
        bliptone_run_answer(run, answers.data(), answers.size());
        bliptone_run_on_text(run, log_out, &log);
        if (screen) {
            EXPECT_EQ(bliptone_run_on_screen(run, log_screen, &log), BLIPTONE_OK);
        }
        int status = -1;
        ASSERT_EQ(bliptone_run_start(run), BLIPTONE_OK);
        // Too late in both passes. In the pass without a screen, the absence of any bracket in the
        // log also shows that this refused call registered nothing.
        EXPECT_EQ(bliptone_run_on_screen(run, log_screen, &log), BLIPTONE_ERROR_ORDER);
        EXPECT_EQ(bliptone_run_wait(run, &status), BLIPTONE_OK);
        bliptone_run_destroy(run);
        EXPECT_EQ(status, 0);
        const std::string questions =
            "Is the data in signed format? [key ^[]\nIs the sound in stereo format? [key y]\n";
        if (screen) {
            // rfind with position 0 can match only at the very start, so this asks whether the log
            // begins with the clearing followed at once by the program's name.
            EXPECT_EQ(log.rfind("[clear]Bliptone", 0), 0u) << log;
            EXPECT_NE(log.find(questions), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find('['), std::string::npos) << log;
        }
    }
}

// A speaker is fed either by the line or by the ports, and its first access settles which. Times
// may not go back, and after the end nothing more is accepted. The rates and clocks refused first
// lie just outside the range: 8000 is taken further down, and a clock of 2 to the 62nd in the
// ports test.
TEST(LibrarySpeaker, CallsOutOfOrderAndOutOfRangeAreRefused) {
    bliptone_speaker* speaker = reinterpret_cast<bliptone_speaker*>(1);
    EXPECT_EQ(bliptone_speaker_create(7999, BLIPTONE_SPEAKER_CONE, 1000, &speaker), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(speaker, nullptr);
    EXPECT_EQ(bliptone_speaker_create(192001, BLIPTONE_SPEAKER_CONE, 1000, &speaker), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(bliptone_speaker_create(48000, BLIPTONE_SPEAKER_CONE, 0, &speaker), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(bliptone_speaker_create(48000, BLIPTONE_SPEAKER_CONE, (uint64_t(1) << 62) + 1, &speaker),
              BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(bliptone_speaker_create(48000, bliptone_speaker_model(2), 1000, &speaker), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(bliptone_speaker_line(nullptr, 0, 1), BLIPTONE_ERROR_ARGUMENT);

    ASSERT_EQ(bliptone_speaker_create(48000, BLIPTONE_SPEAKER_LINE, 1193182, &speaker), BLIPTONE_OK);
    EXPECT_STREQ(bliptone_speaker_error(speaker), "");
    // Time passing before the first access leaves either feed open.
    EXPECT_EQ(bliptone_speaker_advance(speaker, 5), BLIPTONE_OK);
    EXPECT_EQ(bliptone_speaker_port_write(speaker, 10, 0x20, 0x20), BLIPTONE_ERROR_ARGUMENT);
    EXPECT_EQ(bliptone_speaker_port_write(speaker, 10, 0x61, 0x03), BLIPTONE_OK);
    // Port 0x42 is a valid one, so the refusal is due to the time alone: 9 comes before the 10 of
    // the last write.
    EXPECT_EQ(bliptone_speaker_port_write(speaker, 9, 0x42, 0x10), BLIPTONE_ERROR_ORDER);
    EXPECT_NE(std::string(bliptone_speaker_error(speaker)).find("before the last time"), std::string::npos);
    // Time 20 is late enough; the call is refused because the port write has already settled how
    // this speaker is fed.
    EXPECT_EQ(bliptone_speaker_line(speaker, 20, 1), BLIPTONE_ERROR_ORDER);
    uint8_t value = 0;
    EXPECT_EQ(bliptone_speaker_port_read(speaker, 20, 0x61, &value), BLIPTONE_OK);
    // Only the two low bits, which the write at time 10 set, have to read back; the other bits of
    // the port are not checked.
    EXPECT_EQ(value & 0x03, 0x03);
    EXPECT_EQ(bliptone_speaker_end(speaker, 1193182), BLIPTONE_OK);
    // The end lies at 1193182 ticks of a 1193182 Hz clock, exactly one second, which makes 48000
    // samples at 48000 Hz.
    EXPECT_EQ(bliptone_speaker_samples_ready(speaker), 48000u);
    EXPECT_EQ(bliptone_speaker_end(speaker, 1193182), BLIPTONE_ERROR_ORDER);
    EXPECT_EQ(bliptone_speaker_port_write(speaker, 1193183, 0x61, 0x00), BLIPTONE_ERROR_ORDER);
    bliptone_speaker_destroy(speaker);

    // Never fed: silence to the end.
    ASSERT_EQ(bliptone_speaker_create(8000, BLIPTONE_SPEAKER_CONE, 1000, &speaker), BLIPTONE_OK);
    EXPECT_EQ(bliptone_speaker_end(speaker, 250), BLIPTONE_OK);
    // Filled with ones and longer than needed: a zero shows that the read wrote there, and the
    // returned count shows where the sound stopped. 250 ticks of a 1000 Hz clock are a quarter of
    // a second, or 2000 samples at 8000 Hz.
    std::vector<int16_t> silence(3000, 1);
    EXPECT_EQ(bliptone_speaker_read(speaker, silence.data(), silence.size()), 2000u);
    EXPECT_EQ(silence[0], 0);
    EXPECT_EQ(silence[1999], 0);
    bliptone_speaker_destroy(speaker);
}

// Renders the same wave from edge times counted in the given clock. The clock should be a multiple
// of 2000 for the edges to fall on whole ticks, and 200 times it must fit in 64 bits, which rules
// out the largest clocks that the speaker takes.
std::vector<int16_t> square_wave(uint64_t clock_hz, bliptone_speaker_model model) {
    bliptone_speaker* speaker = nullptr;
    EXPECT_EQ(bliptone_speaker_create(44100, model, clock_hz, &speaker), BLIPTONE_OK);
    std::vector<int16_t> sound;
    int16_t chunk[700];
    // 1 kHz for a tenth of a second, then silence to the end.
    for (uint64_t edge = 1; edge <= 200; ++edge) {
        // Edges are half a millisecond apart: at 4000 Hz they fall on ticks 2, 4, 6 and so on. Odd
        // edges raise the line and even ones lower it, so edge 200 leaves it low for the silence.
        EXPECT_EQ(bliptone_speaker_line(speaker, edge * clock_hz / 2000, edge % 2), BLIPTONE_OK);
        // Takes out whatever is ready after each edge, until a read gives 0, so the sound is
        // collected in pieces while it is still being fed.
        for (size_t got; (got = bliptone_speaker_read(speaker, chunk, 700)) > 0;)
            sound.insert(sound.end(), chunk, chunk + got);
    }
    EXPECT_EQ(bliptone_speaker_end(speaker, clock_hz / 5), BLIPTONE_OK);
    // The end makes the remaining samples available, so the speaker has to be drained once more.
    for (size_t got; (got = bliptone_speaker_read(speaker, chunk, 700)) > 0;)
        sound.insert(sound.end(), chunk, chunk + got);
    bliptone_speaker_destroy(speaker);
    return sound;
}

TEST(LibrarySpeaker, TheLineSoundsTheSameInEveryClock) {
    for (auto model : {BLIPTONE_SPEAKER_LINE, BLIPTONE_SPEAKER_CONE}) {
        const std::vector<int16_t> microseconds = square_wave(1000000, model);
        // A fifth of a second at 44100 Hz is 8820 samples.
        ASSERT_EQ(microseconds.size(), 8820u);
        int16_t loudest = 0;
        for (int16_t sample : microseconds) loudest = std::max<int16_t>(loudest, int16_t(std::abs(sample)));
        // Without this, two silent renderings would pass as equal below.
        EXPECT_GT(loudest, 5000);
        EXPECT_EQ(square_wave(4000, model), microseconds);
        EXPECT_EQ(square_wave(BLIPTONE_UNITS_PER_SECOND, model), microseconds);
    }
}

// The PC's tone (channel 2 in mode 3, divisor 1193: 1000 Hz) switched on
// at time 0 and heard for a fifth of a second, fed through the ports.
std::vector<int16_t> tone_through_the_ports(uint64_t clock_hz) {
    bliptone_speaker* speaker = nullptr;
    EXPECT_EQ(bliptone_speaker_create(44100, BLIPTONE_SPEAKER_LINE, clock_hz, &speaker), BLIPTONE_OK);
    // A failed EXPECT does not leave the function, so this keeps the calls below from using a null
    // speaker.
    if (speaker == nullptr) return {};
    // The order matters: the control byte comes first, then the divisor's low byte 0xA9 and its
    // high byte 0x04 (4 * 256 + 169 = 1193), and last the write that switches the tone on. All
    // four carry time 0, since equal times are accepted.
    for (auto [port, value] :
         {std::pair<uint16_t, uint8_t>{0x43, 0xB6}, {0x42, 1193 & 0xFF}, {0x42, 1193 >> 8}, {0x61, 0x03}})
        EXPECT_EQ(bliptone_speaker_port_write(speaker, 0, port, value), BLIPTONE_OK);
    EXPECT_EQ(bliptone_speaker_end(speaker, clock_hz / 5), BLIPTONE_OK);
    // Sized by what is ready after the end, so a single read must deliver the whole sound.
    std::vector<int16_t> sound(bliptone_speaker_samples_ready(speaker));
    EXPECT_EQ(bliptone_speaker_read(speaker, sound.data(), sound.size()), sound.size());
    bliptone_speaker_destroy(speaker);
    return sound;
}

// Clocks beyond 32 bits too (a picosecond's, the largest taken).
TEST(LibrarySpeaker, ThePortsSoundTheSameInEveryClock) {
    const std::vector<int16_t> microseconds = tone_through_the_ports(1000000);
    ASSERT_EQ(microseconds.size(), 8820u);
    EXPECT_GT(*std::max_element(microseconds.begin(), microseconds.end()), 5000);
    // 2 to the 62nd is not a multiple of 5, so the division in tone_through_the_ports puts its end
    // a fraction of a tick early; the sound must still match to the last sample.
    for (uint64_t clock_hz : {uint64_t(5000000000), uint64_t(1000000000000), uint64_t(1) << 62})
        EXPECT_EQ(tone_through_the_ports(clock_hz), microseconds) << clock_hz;
}

}  // namespace
