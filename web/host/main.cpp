// main() of a player in the browser: the same program on the same virtual PC
// as the command-line host, with the page in place of the terminal and the
// sound device. The page's worker fills the environment with the machine's
// BLIPTONE_* settings, puts the sample file into the module's in-memory file
// system and calls main with the command line; the console, the rendered
// sound and the answers typed into the console cross through the functions
// of library.js.
//
// A run with the dialogue stops when it wants an answer that has not been
// typed yet: the page asks for it and starts the run again from the
// beginning with one answer more. The machine is deterministic, so every
// such run is the one before it, one step further.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cstdio>
#include <vector>

#include "audio/speaker_renderer.h"
#include "companion/core/trace_writes.h"
#include "console/answers.h"
#include "settings/settings.h"
#include "machine/pc.h"
#include "machine/platform_pc.h"
#include "machine/time.h"
#include "platform/platform.h"

extern "C" {
// The page's side (library.js).
void web_console(int stream, const char* text, size_t length);
void web_sound_start(uint32_t rate_hz);
void web_samples(const int16_t* samples, size_t count);
size_t web_input(unsigned char* bytes, size_t count);
void web_input_wanted(int kind);
void web_refused(const char* message);
void web_pulse_writes(const double* times, const uint8_t* counts, size_t count);
int web_report_wanted();
}

namespace {

// The streams of web_console.
enum Stream : int { kOut = 0, kError = 1, kEcho = 2, kShown = 3, kClear = 4 };
// What a read that wants an answer asks the page for (web_input_wanted).
enum class Wanted : int { line = 0, number = 1, key = 2 };

// Exit status when the machine cannot start; the programs only end with 0
// or 255, and a run stopped for an answer ends with this one.
constexpr int kMachineErrorStatus = 2;
constexpr int kWaitingStatus = 3;

void write_console(Stream stream, const char* text) { web_console(stream, text, std::strlen(text)); }

// The rendered sound goes to the page as it is made.
class PageSink : public audio::PcmSink {
public:
    void write(const int16_t* samples, size_t count) override { web_samples(samples, count); }
    void finish() override {}
};

class PageSound : public machine::SpeakerLineListener {
public:
    PageSound(const settings::Settings& settings)
        : renderer_(audio::RendererSettings{machine::kUnitsPerSecond, settings.output_rate_hz, settings.speaker},
                    sink_) {}
    void line_changed(uint64_t time_units, bool high) override { renderer_.set_level(time_units, high); }
    void time_reached(uint64_t time_units) override { renderer_.render_until(time_units); }
    void finish(uint64_t time_units) { renderer_.finish(time_units); }

private:
    PageSink sink_;
    audio::SpeakerRenderer renderer_;
};

// The answers typed into the console, one line each. At a terminal the
// terminal echoes a typed line; here the page's console shows it when a
// line or number read takes it. A key read shows its key itself.
class PageAnswers : public console::AnswerStream {
public:
    void wanting(Wanted kind) { wanted_ = kind; }

private:
    size_t fill(unsigned char* bytes, size_t count) override {
        const size_t got = web_input(bytes, count);
        if (got == 0) {
            web_input_wanted(int(wanted_));
            std::exit(kWaitingStatus);
        }
        if (wanted_ != Wanted::key) web_console(kEcho, reinterpret_cast<const char*>(bytes), got);
        return got;
    }

    Wanted wanted_ = Wanted::line;
};

// The widths written while the speaker was connected, for the quality
// report, read from the machine's port trace as it is written: the trace
// goes to a stream whose writes come here, never to a file.
class TraceReader {
public:
    FILE* open() {
        cookie_io_functions_t functions{};
        functions.write = [](void* reader, const char* bytes, size_t count) -> ssize_t {
            static_cast<TraceReader*>(reader)->take(bytes, count);
            return ssize_t(count);
        };
        return fopencookie(this, "w", functions);
    }
    void take(const char* bytes, size_t count) {
        partial_.append(bytes, count);
        size_t start = 0;
        for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
            writes_.take_line(partial_.data() + start, partial_.data() + end);
        partial_.erase(0, start);
    }
    // Hands the writes to the page.
    void report() {
        const auto& writes = writes_.writes();
        std::vector<double> times(writes.size());
        std::vector<uint8_t> counts(writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            times[i] = double(writes[i].time_milliclocks);
            counts[i] = writes[i].count;
        }
        web_pulse_writes(times.data(), counts.data(), writes.size());
    }

private:
    std::string partial_;
    companion::PlaybackWrites writes_;
};

machine::Pc the_pc;
TraceReader the_trace;
FILE* the_trace_file = nullptr;
PageSound* the_sound = nullptr;
PageAnswers the_answers;
console::Keystroke last_key;

}  // namespace

void console_clear_screen() { web_console(kClear, "", 0); }
void console_out(const char* text) { write_console(kOut, text); }
void console_error(const char* text) { write_console(kError, text); }

ConsoleRead console_read_line(char* buffer, uint16_t size) {
    the_answers.wanting(Wanted::line);
    return the_answers.read_line(buffer, size);
}

ConsoleRead console_read_number(int16_t& value) {
    the_answers.wanting(Wanted::number);
    return the_answers.read_number(value);
}

ConsoleRead console_read_key(char& key) {
    the_answers.wanting(Wanted::key);
    const ConsoleRead result = the_answers.read_key_line(last_key);
    if (result == ConsoleRead::done) key = char(last_key.bytes[0]);
    return result;
}

void console_show_char(char character) {
    char shown[2 * console::kKeystrokeMaxBytes];
    web_console(kShown, shown, console::shown_text(last_key, character, shown));
}

void process_exit(int16_t status) {
    the_pc.shut_down();
    if (the_sound) the_sound->finish(the_pc.now_units());
    if (the_trace_file) {
        std::fclose(the_trace_file);
        the_trace.report();
    }
    std::exit(uint8_t(status));
}

int main(int argc, char** argv) {
    std::string error;
    auto settings = settings::settings_from_environment(error);
    if (!settings) {
        web_refused(error.c_str());
        return kMachineErrorStatus;
    }
    machine::PcSettings machine_settings = settings->machine;
    if (web_report_wanted()) machine_settings.trace_file = the_trace_file = the_trace.open();
    the_pc.power_on(machine_settings);
    static PageSound sound(*settings);
    the_sound = &sound;
    web_sound_start(settings->output_rate_hz);
    the_pc.connect_speaker_line(&sound);
    machine::bind_platform(the_pc);
    program_entry(int16_t(argc > INT16_MAX ? INT16_MAX : argc), argv);
    process_exit(0);
}
