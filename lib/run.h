// One run of a player behind the C interface: its machine, the program's
// state record, its console, its outputs, on a thread of its own.
//
// The program runs on the run's thread, which has its own binding of the
// platform and its own state record (machine/inline/platform_inline.h), so
// that a new thread starts the program from its initial values. A build
// without threads (the page's WebAssembly) runs the program on the thread
// that starts the run instead, to its end; there the state record is the
// process's, so a process runs one run (kRunsOnStartingThread). The
// program's exit (process_exit, which fail calls too) ends only the run: it
// jumps back by longjmp to where the run's thread started the program. The
// frames it leaves are the program's and the machine's, which hold nothing
// to destroy; the machine is then shut down as a player's is at its exit.
#pragma once

#include <setjmp.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/speaker_renderer.h"
#include "console/answers.h"
#include "include/bliptone.h"
#include "machine/host_interface.h"
#include "machine/pc.h"
#include "settings/settings.h"

namespace library {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool kRunsOnStartingThread = true;
#else
inline constexpr bool kRunsOnStartingThread = false;
#endif

// A program's entry routine (platform/platform.h's program_entry).
using ProgramEntry = void (*)(int16_t argument_count, char** arguments);

class Run : machine::PortEventListener,
            machine::StopHandler,
            machine::MemoryFiles,
            public audio::PcmSink,
            console::AnswerStream {
public:
    Run(bliptone_program program, bliptone_run* handle);
    // Waits for the run's thread.
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Before the start; each gives its status, the message in error().
    bliptone_status set_arguments(int count, const char* const* arguments);
    bliptone_status set_setting(const char* name, const char* value);
    bliptone_status add_file(const char* name, const void* bytes, size_t length);
    bliptone_status on_text(bliptone_text_callback callback, void* user) { return told(text_, callback, user); }
    bliptone_status on_pcm(bliptone_pcm_callback callback, void* user) { return told(pcm_, callback, user); }
    bliptone_status on_event(bliptone_event_callback callback, void* user) { return told(event_, callback, user); }
    bliptone_status on_input(bliptone_input_callback callback, void* user) { return told(input_, callback, user); }
    bliptone_status on_screen(bliptone_screen_callback callback, void* user) { return told(screen_, callback, user); }
    bliptone_status answer(const char* text, size_t length);

    bliptone_status start();
    // From any thread or a signal handler: the machine ends the run at its
    // next step.
    void stop_from_outside() { stop_asked_.store(1, std::memory_order_relaxed); }
    bliptone_status wait(int* exit_status);
    uint64_t end_time() const { return end_time_; }
    bool started() const { return phase_ != Phase::created; }

    std::string& error() { return error_; }
    const std::string& error() const { return error_; }

    // The platform's console and exit, for the run the calling thread runs.
    static Run& running();
    void write_text(bliptone_stream stream, const char* text);
    void clear_screen();
    void show_key(char character);
    ConsoleRead read_line(char* buffer, uint16_t size);
    ConsoleRead read_number(int16_t& value);
    ConsoleRead read_key(char& key);
    [[noreturn]] void end_program(int16_t status);

private:
    template <class Callback>
    struct Told {
        Callback callback = nullptr;
        void* user = nullptr;
    };

    bliptone_status refuse(bliptone_status status, std::string message);
    template <class Callback>
    bliptone_status told(Told<Callback>& told, Callback callback, void* user) {
        if (started()) return refuse(BLIPTONE_ERROR_ORDER, "the run has started");
        told = {callback, user};
        return BLIPTONE_OK;
    }
    void execute();
    void run_program();

    void port_event(const machine::PortEvent& event) override;
    [[noreturn]] void stop(int) override;
    int open(const char* path) override;
    void write(const int16_t* samples, size_t count) override;
    void finish() override {}
    size_t fill(unsigned char* bytes, size_t count) override;

    bliptone_run* handle_;
    ProgramEntry entry_;
    std::string program_name_;
    std::vector<std::string> arguments_;
    std::map<std::string, std::string> setting_values_;
    settings::Settings settings_;
    std::map<std::string, std::string> files_;  // name -> bytes
    std::vector<std::string> made_files_;       // made for DOS to read where there is no memfd
    std::string answers_;
    size_t answered_ = 0;  // bytes of answers_ already read
    bliptone_question question_ = BLIPTONE_ASK_LINE;
    console::Keystroke last_key_;  // what the last key read took, to show it

    Told<bliptone_text_callback> text_;
    Told<bliptone_pcm_callback> pcm_;
    Told<bliptone_event_callback> event_;
    Told<bliptone_input_callback> input_;
    Told<bliptone_screen_callback> screen_;

    machine::Pc pc_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;
    jmp_buf exit_point_;
    int exit_status_ = 0;
    std::atomic<int> stop_asked_{0};
    bool stopped_ = false;  // ended by stop_asked_, not by the program
    bliptone_status failure_ = BLIPTONE_OK;
    uint64_t end_time_ = 0;
    enum class Phase : uint8_t { created, running, ended };
    std::atomic<Phase> phase_ = Phase::created;
    std::thread thread_;
    std::string error_;
};

}  // namespace library
