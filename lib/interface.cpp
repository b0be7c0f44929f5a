// The C interface's version, status texts and runs (the speaker's functions
// are in lib/speaker.cpp).
#include <memory>
#include <new>

#include "include/bliptone.h"
#include "lib/run.h"
#include "lib/status.h"
#include "machine/time.h"

// port_event in lib/run.cpp passes the machine's times to the caller unconverted, so a difference
// between the two sets of constants would misdate the events; here it fails the build.
static_assert(BLIPTONE_UNITS_PER_CLOCK == machine::kUnitsPerClock &&
                  BLIPTONE_UNITS_PER_SECOND == machine::kUnitsPerSecond,
              "the header's time unit is the machine's");

// Callers hold only a pointer to this type. It owns the Run, and the Run keeps the handle's
// address to pass to the input callback.
struct bliptone_run {
    std::unique_ptr<library::Run> run;
};

namespace {

#define BLIPTONE_TEXT_OF(x) #x
// The extra step makes the preprocessor expand the version macros before # quotes them: 0, 1 and 0
// become "0.1.0", where BLIPTONE_TEXT_OF alone would quote the name BLIPTONE_VERSION_MAJOR.
#define BLIPTONE_VERSION_TEXT(major, minor, patch) \
    BLIPTONE_TEXT_OF(major) "." BLIPTONE_TEXT_OF(minor) "." BLIPTONE_TEXT_OF(patch)

// Calls work with the run, its failures kept as the run's message.
template <class Work>
bliptone_status with_run(bliptone_run* handle, Work&& work) {
    if (handle == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    library::Run& run = *handle->run;
    return library::guarded(run.error(), [&] { return work(run); });
}

}  // namespace

extern "C" {

const char* bliptone_version(void) {
    return BLIPTONE_VERSION_TEXT(BLIPTONE_VERSION_MAJOR, BLIPTONE_VERSION_MINOR, BLIPTONE_VERSION_PATCH);
}

const char* bliptone_status_text(int status) {
    switch (status) {
    case BLIPTONE_OK: return "no error";
    case BLIPTONE_ERROR_ARGUMENT: return "an argument is null or out of its range";
    case BLIPTONE_ERROR_MEMORY: return "memory is short";
    case BLIPTONE_ERROR_SETTING: return "a setting the machine cannot take";
    case BLIPTONE_ERROR_ORDER: return "a call out of order";
    case BLIPTONE_ERROR_SYSTEM: return "the operating system refused";
    case BLIPTONE_ERROR_STOPPED: return "the run was stopped";
    default: return "not a status of the library";
    }
}

bliptone_status bliptone_run_create(bliptone_program program, bliptone_run** run) {
    if (run == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    *run = nullptr;
    // Run's constructor indexes its three-entry table with program unchecked, so a value such as 3
    // has to be refused here.
    if (program != BLIPTONE_BLIPNEAR && program != BLIPTONE_BLIPFAR && program != BLIPTONE_BLIPIRQ)
        return BLIPTONE_ERROR_ARGUMENT;
    try {
        // The handle is made first because Run needs its address. Until the release, made frees it
        // if the second allocation throws, and *run stays null.
        auto made = std::make_unique<bliptone_run>();
        made->run = std::make_unique<library::Run>(program, made.get());
        *run = made.release();
        return BLIPTONE_OK;
    } catch (const std::bad_alloc&) {
        return BLIPTONE_ERROR_MEMORY;
    }
}

// Run's destructor joins the thread, so this blocks until the run ends and must not be called from
// the run's own callbacks.
void bliptone_run_destroy(bliptone_run* run) { delete run; }

bliptone_status bliptone_run_arguments(bliptone_run* run, int count, const char* const* arguments) {
    return with_run(run, [&](library::Run& r) { return r.set_arguments(count, arguments); });
}

bliptone_status bliptone_run_setting(bliptone_run* run, const char* name, const char* value) {
    return with_run(run, [&](library::Run& r) { return r.set_setting(name, value); });
}

bliptone_status bliptone_run_file(bliptone_run* run, const char* name, const void* bytes, size_t length) {
    return with_run(run, [&](library::Run& r) { return r.add_file(name, bytes, length); });
}

bliptone_status bliptone_run_on_text(bliptone_run* run, bliptone_text_callback callback, void* user) {
    return with_run(run, [&](library::Run& r) { return r.on_text(callback, user); });
}

bliptone_status bliptone_run_on_pcm(bliptone_run* run, bliptone_pcm_callback callback, void* user) {
    return with_run(run, [&](library::Run& r) { return r.on_pcm(callback, user); });
}

bliptone_status bliptone_run_on_event(bliptone_run* run, bliptone_event_callback callback, void* user) {
    // run_program connects a port listener only if a callback is set by the time it powers on the
    // machine.
    return with_run(run, [&](library::Run& r) { return r.on_event(callback, user); });
}

bliptone_status bliptone_run_on_input(bliptone_run* run, bliptone_input_callback callback, void* user) {
    return with_run(run, [&](library::Run& r) { return r.on_input(callback, user); });
}

bliptone_status bliptone_run_on_screen(bliptone_run* run, bliptone_screen_callback callback, void* user) {
    return with_run(run, [&](library::Run& r) { return r.on_screen(callback, user); });
}

bliptone_status bliptone_run_answer(bliptone_run* run, const char* text, size_t length) {
    // Once started, the run takes answers only on its own thread: fill calls the input callback,
    // then reads what was appended here.
    return with_run(run, [&](library::Run& r) { return r.answer(text, length); });
}

bliptone_status bliptone_run_start(bliptone_run* run) {
    return with_run(run, [&](library::Run& r) { return r.start(); });
}

bliptone_status bliptone_run_wait(bliptone_run* run, int* exit_status) {
    // A second wait finds the thread already joined and gives the same result. *exit_status is
    // written only with BLIPTONE_OK, so it keeps its old value after a stop or a failure.
    return with_run(run, [&](library::Run& r) { return r.wait(exit_status); });
}

// Not through with_run: it may come from another thread or a signal handler
// while the run's own message is being written, so it touches the flag alone.
bliptone_status bliptone_run_stop(bliptone_run* run) {
    if (run == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    run->run->stop_from_outside();
    return BLIPTONE_OK;
}

// run_program notes the time only after the program's own end; a stopped run returns before that.
uint64_t bliptone_run_end_time(const bliptone_run* run) { return run == nullptr ? 0 : run->run->end_time(); }

const char* bliptone_run_error(const bliptone_run* run) {
    return run == nullptr ? "no run" : run->run->error().c_str();
}

}  // extern "C"
