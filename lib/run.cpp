#include "lib/run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "machine/platform_pc.h"
#include "machine/time.h"

// The players' entry routines: each program's program_entry, renamed by the
// build so that all three live in one library.
void blipnear_program_entry(int16_t argument_count, char** arguments);
void blipfar_program_entry(int16_t argument_count, char** arguments);
void blipirq_program_entry(int16_t argument_count, char** arguments);

namespace library {
namespace {

struct ProgramInfo {
    ProgramEntry entry;
    const char* name;  // the command's name, the first argument
};

constexpr ProgramInfo kPrograms[] = {
    {blipnear_program_entry, "blipnear"},
    {blipfar_program_entry, "blipfar"},
    {blipirq_program_entry, "blipirq"},
};

// The run the calling thread runs: its console, its exit.
thread_local Run* running_run = nullptr;

// Settings a library run takes otherwise: its sound and its port events go
// to its callbacks.
constexpr const char* kOutput = "BLIPTONE_OUTPUT";
constexpr const char* kTrace = "BLIPTONE_TRACE";

}  // namespace

Run::Run(bliptone_program program, bliptone_run* handle)
    : handle_(handle), entry_(kPrograms[program].entry), program_name_(kPrograms[program].name) {}

Run::~Run() {
    if (thread_.joinable()) thread_.join();
    for (const std::string& made : made_files_) unlink(made.c_str());
}

bliptone_status Run::refuse(bliptone_status status, std::string message) {
    error_ = std::move(message);
    return status;
}

bliptone_status Run::set_arguments(int count, const char* const* arguments) {
    if (started()) return refuse(BLIPTONE_ERROR_ORDER, "the run has started");
    if (count < 0 || (count > 0 && arguments == nullptr)) return refuse(BLIPTONE_ERROR_ARGUMENT, "no arguments");
    for (int index = 0; index < count; ++index)
        if (arguments[index] == nullptr) return refuse(BLIPTONE_ERROR_ARGUMENT, "a null argument");
    arguments_.assign(arguments, arguments + count);
    return BLIPTONE_OK;
}

bliptone_status Run::set_setting(const char* name, const char* value) {
    if (started()) return refuse(BLIPTONE_ERROR_ORDER, "the run has started");
    if (name == nullptr) return refuse(BLIPTONE_ERROR_ARGUMENT, "no setting name");
    const std::string given = std::string(name) + "=" + (value ? value : "");
    if (!settings::is_known_setting(name))
        return refuse(BLIPTONE_ERROR_SETTING,
                      "unknown setting " + std::string(name) + "; the settings are " + settings::known_settings_list());
    if (value != nullptr && std::strcmp(name, kTrace) == 0)
        return refuse(BLIPTONE_ERROR_SETTING, given + ": a run of the library gives its port accesses to its event "
                                                      "callback, not to a trace file");
    if (value != nullptr && std::strcmp(name, kOutput) == 0 && std::strcmp(value, "none") != 0)
        return refuse(BLIPTONE_ERROR_SETTING,
                      given + ": a run of the library gives its sound to its PCM callback; none renders none");
    std::map<std::string, std::string> values = setting_values_;
    if (value != nullptr) values[name] = value;
    else values.erase(name);
    std::string error;
    const auto settings = settings::settings_from(
        [&](const char* wanted) {
            const auto found = values.find(wanted);
            return found == values.end() ? nullptr : found->second.c_str();
        },
        error);
    if (!settings) return refuse(BLIPTONE_ERROR_SETTING, error);
    setting_values_ = std::move(values);
    settings_ = *settings;
    return BLIPTONE_OK;
}

bliptone_status Run::add_file(const char* name, const void* bytes, size_t length) {
    if (started()) return refuse(BLIPTONE_ERROR_ORDER, "the run has started");
    if (name == nullptr || (bytes == nullptr && length > 0))
        return refuse(BLIPTONE_ERROR_ARGUMENT, "no file name or no bytes");
    files_[name].assign(static_cast<const char*>(bytes), length);
    return BLIPTONE_OK;
}

bliptone_status Run::answer(const char* text, size_t length) {
    if (text == nullptr && length > 0) return refuse(BLIPTONE_ERROR_ARGUMENT, "no text");
    if (phase_ != Phase::created && running_run != this)
        return refuse(BLIPTONE_ERROR_ORDER, "answers come before the start or from the run's input callback");
    answers_.append(text, length);
    return BLIPTONE_OK;
}

bliptone_status Run::start() {
    if (started()) return refuse(BLIPTONE_ERROR_ORDER, "a run starts once");
    if constexpr (kRunsOnStartingThread) {
        // The program's state record starts from its initial values once a
        // process: a second run would start where the first one ended.
        static bool a_run_started = false;
        if (a_run_started) return refuse(BLIPTONE_ERROR_ORDER, "a build without threads runs one run a process");
        a_run_started = true;
        phase_ = Phase::running;
        execute();
        return BLIPTONE_OK;
    }
    phase_ = Phase::running;
    try {
        thread_ = std::thread([this] { execute(); });
    } catch (...) {
        phase_ = Phase::created;
        throw;
    }
    return BLIPTONE_OK;
}

bliptone_status Run::wait(int* exit_status) {
    if (!started()) return refuse(BLIPTONE_ERROR_ORDER, "the run has not started");
    if (running_run == this) return refuse(BLIPTONE_ERROR_ORDER, "a run cannot wait for itself");
    if (thread_.joinable()) thread_.join();
    if (failure_ != BLIPTONE_OK) return refuse(failure_, "memory is short: the run could not go on");
    if (stopped_) return refuse(BLIPTONE_ERROR_STOPPED, "the run was stopped before its end");
    if (exit_status != nullptr) *exit_status = exit_status_;
    return BLIPTONE_OK;
}

// The run's thread. A failure to allocate (the one the machine and the
// renderer can have) ends the run, not the process.
void Run::execute() {
    running_run = this;
    try {
        run_program();
    } catch (const std::bad_alloc&) {
        failure_ = BLIPTONE_ERROR_MEMORY;
    }
    machine::unbind_platform(pc_);
    running_run = nullptr;
    phase_ = Phase::ended;
}

// As a player's main: the machine powered on and bound, the program's entry
// routine, its exit; then the outputs completed.
void Run::run_program() {
    machine::PcSettings machine_settings = settings_.machine;
    machine_settings.memory_files = this;
    if (event_.callback) machine_settings.port_listener = this;
    pc_.power_on(machine_settings);
    pc_.watch_stop(&stop_asked_, this);
    if (settings_.output != settings::OutputKind::none) {
        renderer_ = std::make_unique<audio::SpeakerRenderer>(
            audio::RendererSettings{machine::kUnitsPerSecond, settings_.output_rate_hz, settings_.speaker}, *this);
        pc_.connect_speaker_line(renderer_.get());
    }
    machine::bind_platform(pc_);
    std::vector<std::string> texts{program_name_};
    texts.insert(texts.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    if (setjmp(exit_point_) == 0) {
        const size_t count = arguments.size() - 1;
        entry_(int16_t(count > INT16_MAX ? INT16_MAX : count), arguments.data());
        end_program(0);
    }
    if (stopped_) return;  // nothing more is told: no time is brought up, no sound finished
    pc_.shut_down();
    end_time_ = pc_.now_units();
    if (renderer_) renderer_->finish(end_time_);
}

void Run::end_program(int16_t status) {
    exit_status_ = uint8_t(status);
    longjmp(exit_point_, 1);
}

// The machine's stop check, on the run's thread: the run ends as at an exit,
// but tells nothing more.
void Run::stop(int) {
    stopped_ = true;
    longjmp(exit_point_, 1);
}

Run& Run::running() { return *running_run; }

void Run::write_text(bliptone_stream stream, const char* text) {
    if (text_.callback) text_.callback(text_.user, stream, text, std::strlen(text));
}

ConsoleRead Run::read_line(char* buffer, uint16_t size) {
    question_ = BLIPTONE_ASK_LINE;
    return AnswerStream::read_line(buffer, size);
}

ConsoleRead Run::read_number(int16_t& value) {
    question_ = BLIPTONE_ASK_NUMBER;
    return AnswerStream::read_number(value);
}

// As a player's key read from a pipe: the first character of a line.
ConsoleRead Run::read_key(char& key) {
    question_ = BLIPTONE_ASK_KEY;
    const ConsoleRead result = read_key_line(last_key_);
    if (result == ConsoleRead::done) key = char(last_key_.bytes[0]);
    return result;
}

void Run::clear_screen() {
    if (screen_.callback) screen_.callback(screen_.user, BLIPTONE_SCREEN_CLEAR, "", 0);
}

void Run::show_key(char character) {
    if (!screen_.callback) return;
    char shown[2 * console::kKeystrokeMaxBytes];
    screen_.callback(screen_.user, BLIPTONE_SCREEN_KEY, shown, console::shown_text(last_key_, character, shown));
}

size_t Run::fill(unsigned char* bytes, size_t count) {
    if (answered_ == answers_.size() && input_.callback) input_.callback(input_.user, handle_, question_);
    const size_t taken = std::min(count, answers_.size() - answered_);
    std::memcpy(bytes, answers_.data() + answered_, taken);
    answered_ += taken;
    if (answered_ == answers_.size()) {
        answers_.clear();
        answered_ = 0;
    }
    return taken;
}

void Run::port_event(const machine::PortEvent& event) {
    const bliptone_port_event told{
        event.time_units, bliptone_event_kind(event.kind), event.port, event.value, event.segment, event.offset};
    event_.callback(event_.user, &told);
}

void Run::write(const int16_t* samples, size_t count) {
    if (pcm_.callback) pcm_.callback(pcm_.user, samples, count);
}

// A file given in memory, as a file of its own for DOS to read: an anonymous
// one (memfd), so that nothing is written where the host's files are. The
// browser's C library has no memfd, and its fstat goes by the file's path;
// its files are the module's own memory, so there the file is made with a
// name of its own, removed with the run.
int Run::open(const char* path) {
    const auto found = files_.find(path);
    if (found == files_.end()) return -1;
#ifdef __EMSCRIPTEN__
    std::string made_path = "/tmp/bliptone-fileXXXXXX";
    const int descriptor = mkstemp(made_path.data());
    if (descriptor >= 0) made_files_.push_back(std::move(made_path));
#else
    const int descriptor = memfd_create("bliptone-file", MFD_CLOEXEC);
#endif
    if (descriptor < 0) return -1;
    const std::string& bytes = found->second;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            ::close(descriptor);
            return -1;
        }
        done += size_t(written);
    }
    lseek(descriptor, 0, SEEK_SET);
    return descriptor;
}

}  // namespace library
