/*
 * Holds the process's single run in one object that owns the virtual PC, the sound output and the
 * trace; the free functions mostly forward to it. Starting opens the outputs first, then powers
 * the machine on and binds the platform functions to it. The machine calls back in two cases: a
 * stop signal, and a file the program has opened. A normal end and a stop both go through
 * complete(), while a refused sample file discards the outputs instead.
 */
#include "host/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/console.h"
#include "host/signals.h"
#include "host/sound_output.h"
#include "machine/pc.h"
#include "machine/platform_pc.h"
#include "output/output_file.h"
#include "platform/platform.h"

namespace host {
namespace {

constexpr size_t kTraceBufferBytes = 1 << 20;

// A sample file that starts like a file of a common audio container: its
// header would be played as sound, and its data is seldom 8-bit mono.
const char* container_name(const unsigned char* head, size_t length) {
    // The length test comes before memcmp, so a short file is never compared past the bytes read:
    // "WAVE" at 8 needs 12 of them.
    auto starts = [&](const char* magic, size_t at = 0) {
        const size_t count = std::strlen(magic);
        return length >= at + count && std::memcmp(head + at, magic, count) == 0;
    };
    if (starts("RIFF") && starts("WAVE", 8)) return "WAV";
    if (starts("RF64") && starts("WAVE", 8)) return "WAV";
    if (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) return "AIFF";
    if (starts("fLaC")) return "FLAC";
    if (starts("OggS")) return "Ogg";
    // Without an ID3 tag, an MP3 begins with a frame header: eleven set sync bits, then version,
    // layer and protection bits. The mask 0xE6 keeps the last three sync bits and the two layer
    // bits, and 0xE2 means Layer III: 0xFB & 0xE6 = 0xE2 matches, 0xFF & 0xE6 = 0xE6 does not.
    if (starts("ID3") || (length >= 2 && head[0] == 0xFF && (head[1] & 0xE6) == 0xE2)) return "MP3";
    if (starts(".snd")) return "Sun/NeXT audio";
    if (starts("caff")) return "Core Audio";
    return nullptr;
}

// A file an output will replace, as it was when the run started.
struct OutputIdentity {
    const char* variable;
    std::string path;
    dev_t device;
    ino_t inode;
};

class Run : public machine::StopHandler, public machine::FileOpenListener {
public:
    bool start(const settings::Settings& settings, std::string& error) {
        if (!settings.trace_path.empty() && !open_trace(settings.trace_path, error)) return false;
        if (!sound_.open(settings, error)) {
            trace_file_.discard();
            return false;
        }
        // Recorded before the machine can report an opened file, since file_opened() compares
        // against this list.
        remember_output("BLIPTONE_TRACE", settings.trace_path);
        if (settings.output == settings::OutputKind::wav) remember_output("BLIPTONE_OUTPUT", settings.wav_path);
        machine::PcSettings machine_settings = settings.machine;
        machine_settings.trace_file = trace_;
        machine_settings.file_listener = this;
        pc_.power_on(machine_settings);
        pc_.connect_speaker_line(sound_.line_listener());
        pc_.watch_stop(&stop_signal, this);
        machine::bind_platform(pc_);
        return true;
    }

    // Completes every output; false if one could not be written whole.
    bool complete() {
        if (completed_) return outputs_whole_;
        // Set before the work, so that a second call, such as stop() from end_run(), gets the
        // stored result and finishes nothing twice.
        completed_ = true;
        restore_terminal();
        pc_.shut_down();
        const bool sound_whole = sound_.finish(pc_.now_units());
        // Run even when the sound failed: one lost output does not cost the other.
        const bool trace_whole = finish_trace();
        outputs_whole_ = sound_whole && trace_whole;
        return outputs_whole_;
    }

    void stop(int signal_number) override {
        complete();
        // With the default action back in place, the raised signal ends the process itself, so its
        // parent sees a death by signal and not an exit status.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }

    // An output would replace the file the program reads: the run is
    // refused before it reads a byte, and nothing is written.
    void file_opened(int descriptor, const char* path) override {
        struct stat opened;
        if (fstat(descriptor, &opened) != 0) return;
        for (const OutputIdentity& output : outputs_) {
            // Device and inode identify the file whatever path led to it, a hard or symbolic link
            // included.
            if (output.device != opened.st_dev || output.inode != opened.st_ino) continue;
            std::fprintf(stderr, "bliptone: %s=%s is the sample file %s: refused, so that it is not overwritten\n",
                         output.variable, output.path.c_str(), path);
            // end_start() leaves without complete(), so the terminal and both outputs are dealt
            // with here.
            restore_terminal();
            sound_.discard();
            trace_file_.discard();
            end_start(kBadSettingStatus);
        }
        hint_at_container(descriptor, path);
    }

private:
    bool open_trace(const std::string& path, std::string& error) {
        std::string reason;
        if (trace_file_.create(path, reason)) {
            // The stream has a descriptor of its own, so that closing it
            // leaves the file's for the commit.
            const int own = dup(trace_file_.descriptor());
            trace_ = own >= 0 ? fdopen(own, "w") : nullptr;
            if (trace_ != nullptr) {
                std::setvbuf(trace_, nullptr, _IOFBF, kTraceBufferBytes);
                return true;
            }
            // Taken before close(), which may change errno.
            reason = std::strerror(errno);
            if (own >= 0) close(own);
            trace_file_.discard();
        }
        error = "BLIPTONE_TRACE=" + path + ": cannot create " + path + ": " + reason;
        return false;
    }

    bool finish_trace() {
        if (trace_ == nullptr) return true;
        // The first error is the one reported: a flush or close error counts only if nothing
        // failed earlier. The stream is closed in either case.
        int error_number = pc_.trace_write_error();
        if (std::fflush(trace_) != 0 && error_number == 0) error_number = errno;
        if (std::fclose(trace_) != 0 && error_number == 0) error_number = errno;
        trace_ = nullptr;
        std::string reason = error_number != 0 ? std::strerror(error_number) : "";
        if (reason.empty() && trace_file_.commit(reason)) return true;
        trace_file_.discard();
        std::fprintf(stderr, "bliptone: writing the trace to %s failed: %s\n", trace_file_.path().c_str(),
                     reason.c_str());
        return false;
    }

    void remember_output(const char* variable, const std::string& path) {
        struct stat existing;
        // A path with no file behind it is not kept, as there is nothing there for the program to
        // read.
        if (!path.empty() && stat(path.c_str(), &existing) == 0)
            outputs_.push_back({variable, path, existing.st_dev, existing.st_ino});
    }

    static void hint_at_container(int descriptor, const char* path) {
        unsigned char head[12];
        // pread leaves the file offset alone, so the program still reads from the first byte. On a
        // pipe it fails, and no hint is given.
        const ssize_t got = pread(descriptor, head, sizeof head, 0);
        const char* container = got > 0 ? container_name(head, size_t(got)) : nullptr;
        if (container == nullptr) return;
        std::fprintf(stderr,
                     "bliptone: %s looks like a %s file, not raw 8-bit samples, and its header will sound too: "
                     "bliptone convert %s out.raw makes a raw file of it\n",
                     path, container, path);
    }

    machine::Pc pc_;
    SoundOutput sound_;
    output::OutputFile trace_file_;
    FILE* trace_ = nullptr;
    std::vector<OutputIdentity> outputs_;
    bool completed_ = false;
    bool outputs_whole_ = true;
};

Run the_run;

}  // namespace

// main() asks this before start_run(), so a refusal comes before either output is created.
bool outputs_apart(const settings::Settings& settings, std::string& error) {
    if (settings.trace_path.empty() || settings.output != settings::OutputKind::wav ||
        !output::replace_same_file(settings.trace_path, settings.wav_path))
        return true;
    error = "BLIPTONE_TRACE=" + settings.trace_path + " and BLIPTONE_OUTPUT=" + settings.wav_path +
            " name the same file: refused, so that neither replaces the other";
    return false;
}

bool start_run(const settings::Settings& settings, std::string& error) { return the_run.start(settings, error); }

void end_run(int status) {
    const bool whole = the_run.complete();
    // Looked at after completion, so a signal that came meanwhile still decides how the process
    // ends.
    end_run_if_stopped();
    // _Exit runs no destructors or stdio flushes; complete() has to have done it all. A status of
    // 0 with a lost trace becomes 3.
    std::_Exit(whole ? status : kOutputFailedStatus);
}

void end_run_if_stopped() {
    if (stop_signal != 0) the_run.stop(stop_signal);
}

void end_start(int status) {
    if (stop_signal != 0) {
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    std::_Exit(status);
}

}  // namespace host

// The cast keeps the low eight bits: -1 ends the process with 255.
void process_exit(int16_t status) { host::end_run(uint8_t(status)); }
