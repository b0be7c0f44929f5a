// One run of a player for the page, through libbliptone's C interface, as
// bliptone runs them: the worker gives the machine's settings by name, the
// command line and the sample file, then runs the program to its end in one
// call. The console, the screen and the rendered sound cross to the worker
// through the functions of library.js as they come; an answer the dialogue
// waits for is asked of the page there and the call is suspended until it
// comes (Asyncify: only the functions between this call and that wait are
// instrumented, never the machine's or the renderer's).
//
// A build without threads runs one run a process (lib/run.h): the worker
// makes a new WebAssembly instance for each run.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "companion/core/trace_writes.h"
#include "include/bliptone.h"

extern "C" {
// The page's side (library.js).
void web_console(int stream, const char* text, size_t length);
void web_samples(const int16_t* samples, size_t count);
char* web_wait_answer(int question);
void web_pulse_writes(const double* times, const uint8_t* counts, size_t count);
}

namespace {

// The streams of web_console.
enum Stream : int { kOut = 0, kError = 1, kEcho = 2, kShown = 3, kClear = 4 };

bliptone_run* the_run = nullptr;
std::vector<std::string> the_arguments;
// The widths written while the speaker was connected, for the quality
// report: collected here from the run's port events, handed over once.
companion::PlaybackWrites the_writes;

void take_text(void*, bliptone_stream stream, const char* text, size_t length) {
    web_console(stream == BLIPTONE_STANDARD_ERROR ? kError : kOut, text, length);
}

void take_screen(void*, bliptone_screen_action action, const char* text, size_t length) {
    web_console(action == BLIPTONE_SCREEN_CLEAR ? kClear : kShown, text, length);
}

void take_pcm(void*, const int16_t* samples, size_t count) { web_samples(samples, count); }

void take_event(void*, const bliptone_port_event* event) {
    if (event->kind == BLIPTONE_PORT_WRITE) the_writes.take_port_write(event->time, event->port, event->value);
}

// The page's answer, one line. At a terminal the terminal echoes a typed
// line; here the console shows a line or number answer as the program
// takes it. A key read shows its key itself (take_screen).
void take_question(void*, bliptone_run* run, bliptone_question question) {
    char* answer = web_wait_answer(int(question));
    if (answer == nullptr) return;
    const size_t length = std::strlen(answer);
    if (question != BLIPTONE_ASK_KEY) web_console(kEcho, answer, length);
    bliptone_run_answer(run, answer, length);
    std::free(answer);
}

// Hands the widths to the page, as the times (thousandths of a timer clock)
// and the counts.
void report_writes() {
    const auto& writes = the_writes.writes();
    std::vector<double> times(writes.size());
    std::vector<uint8_t> counts(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        times[i] = double(writes[i].time_milliclocks);
        counts[i] = writes[i].count;
    }
    web_pulse_writes(times.data(), counts.data(), writes.size());
}

}  // namespace

extern "C" {

// A run of program (bliptone_program), not started; 0 or the library's status.
EMSCRIPTEN_KEEPALIVE int page_run_create(int program) {
    return bliptone_run_create(bliptone_program(program), &the_run);
}

// "" when the machine takes the setting, else its message, naming it.
EMSCRIPTEN_KEEPALIVE const char* page_run_setting(const char* name, const char* value) {
    return bliptone_run_setting(the_run, name, value) == BLIPTONE_OK ? "" : bliptone_run_error(the_run);
}

// One more argument of the command line, after the program's name.
EMSCRIPTEN_KEEPALIVE void page_run_argument(const char* text) { the_arguments.emplace_back(text); }

// The sample file, copied.
EMSCRIPTEN_KEEPALIVE int page_run_file(const char* name, const uint8_t* bytes, size_t length) {
    return bliptone_run_file(the_run, name, bytes, length);
}

// Runs the program to its end; with report, the widths go to the page
// (web_pulse_writes) at the end. The exit status, or the library's negative
// status when the run could not be made.
EMSCRIPTEN_KEEPALIVE int page_run(int report) {
    std::vector<const char*> arguments;
    for (const std::string& argument : the_arguments) arguments.push_back(argument.c_str());
    bliptone_status status =
        bliptone_run_arguments(the_run, int(arguments.size()), arguments.empty() ? nullptr : arguments.data());
    if (status == BLIPTONE_OK) status = bliptone_run_on_text(the_run, take_text, nullptr);
    if (status == BLIPTONE_OK) status = bliptone_run_on_screen(the_run, take_screen, nullptr);
    if (status == BLIPTONE_OK) status = bliptone_run_on_pcm(the_run, take_pcm, nullptr);
    if (status == BLIPTONE_OK) status = bliptone_run_on_input(the_run, take_question, nullptr);
    if (status == BLIPTONE_OK && report) status = bliptone_run_on_event(the_run, take_event, nullptr);
    if (status == BLIPTONE_OK) status = bliptone_run_start(the_run);
    int exit_status = 0;
    if (status == BLIPTONE_OK) status = bliptone_run_wait(the_run, &exit_status);
    if (status != BLIPTONE_OK) return status;
    if (report) report_writes();
    return exit_status;
}

// The message of the run's last failure.
EMSCRIPTEN_KEEPALIVE const char* page_run_error() { return bliptone_run_error(the_run); }

}  // extern "C"
