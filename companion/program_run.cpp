/*
 * Runs one player from creation to destruction and turns what it emits into a record or an error
 * line. After creation the setup is a chain on one status: the first step that fails skips the
 * rest, but the clean-up still runs. The callbacks gather sound, port writes and error text in one
 * Told, which is read once the wait has returned. RunningPlayers, guarded by its mutex, lets
 * another thread stop the runs in progress.
 */
#include "companion/program_run.h"

#include <sstream>

#include "companion/core/trace_writes.h"
#include "companion/failure.h"
#include "include/bliptone.h"

namespace companion {
namespace {

// What a run tells through its callbacks, on its own thread.
struct Told {
    RunRecord record;
    PlaybackWrites writes;
    std::string error_text;  // the program's standard error
};

void take_text(void* user, bliptone_stream stream, const char* text, size_t length) {
    if (stream == BLIPTONE_STANDARD_ERROR) static_cast<Told*>(user)->error_text.append(text, length);
}

void take_pcm(void* user, const int16_t* samples, size_t count) {
    std::vector<int16_t>& sound = static_cast<Told*>(user)->record.sound;
    sound.insert(sound.end(), samples, samples + count);
}

void take_event(void* user, const bliptone_port_event* event) {
    if (event->kind == BLIPTONE_PORT_WRITE)
        static_cast<Told*>(user)->writes.take_port_write(event->time, event->port, event->value);
}

bliptone_program library_program(Program program) {
    switch (program) {
    case Program::blipirq: return BLIPTONE_BLIPIRQ;
    case Program::blipfar: return BLIPTONE_BLIPFAR;
    case Program::blipnear: return BLIPTONE_BLIPNEAR;
    }
    return BLIPTONE_BLIPIRQ;
}

// The player's own words for its failure: its error line, else its last
// line, without the name the machine's lines start with ("bliptone: " or the
// program's), which the message bliptone prints gives once.
std::string player_error(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // The first ERROR: line wins, whatever follows it. The 6 is the length of that prefix, so
        // "ERROR:  disk full" gives "disk full"; a line with nothing but spaces after the prefix
        // is returned whole.
        if (line.rfind("ERROR:", 0) == 0) {
            size_t start = line.find_first_not_of(' ', 6);
            return start == std::string::npos ? line : line.substr(start);
        }
        last = line;
    }
    // At most one prefix comes off. Text without a non-empty line leaves last empty, and the
    // result with it.
    for (const std::string& own : {std::string("bliptone: "), name + ": "})
        if (last.rfind(own, 0) == 0) return last.substr(own.size());
    return last;
}

// The run's command line, or its answers: only the dialogue takes a fixed
// volume (the file, the delay, signed, stereo, and the volume, one answer a
// line).
bliptone_status give_command(bliptone_run* player, const ProgramRun& run, const std::string& sample_name) {
    if (run.volume) {
        // For a.raw, setting 50, signed samples and volume 8 the answers are a.raw, 50, y, n and
        // 8, each ended by a newline.
        const std::string dialogue = sample_name + "\n" + std::to_string(run.setting) + "\n" +
                                     (run.signed_samples ? "y" : "n") + "\nn\n" + std::to_string(*run.volume) + "\n";
        return bliptone_run_answer(player, dialogue.data(), dialogue.size());
    }
    const std::string setting = std::to_string(run.setting);
    // The array holds /S either way; the count of 3 or 2 below decides whether the player gets it.
    const char* arguments[] = {sample_name.c_str(), setting.c_str(), "/S"};
    return bliptone_run_arguments(player, run.signed_samples ? 3 : 2, arguments);
}

}  // namespace

void RunningPlayers::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (bliptone_run* run : running_) bliptone_run_stop(run);
}

void RunningPlayers::add(bliptone_run* run) {
    std::lock_guard lock(mutex_);
    // A run that arrives after stop() is told to stop before it has started. It is listed all the
    // same and leaves through remove().
    if (stopping_) bliptone_run_stop(run);
    running_.push_back(run);
}

void RunningPlayers::remove(bliptone_run* run) {
    std::lock_guard lock(mutex_);
    std::erase(running_, run);
}

RunOutcome run_program(const ProgramRun& run, const std::string& sample_name, const std::vector<uint8_t>& samples,
                       RunningPlayers& players) {
    RunOutcome outcome;
    const std::string name(program_name(run.program));
    bliptone_run* player = nullptr;
    bliptone_status status = bliptone_run_create(library_program(run.program), &player);
    if (status != BLIPTONE_OK) {
        outcome.error = "cannot start " + name + ": " + bliptone_status_text(status);
        return outcome;
    }
    Told told;
    for (const auto& [setting, value] : run.settings)
        if (status == BLIPTONE_OK) status = bliptone_run_setting(player, setting.c_str(), value.c_str());
    if (status == BLIPTONE_OK) status = give_command(player, run, sample_name);
    if (status == BLIPTONE_OK) status = bliptone_run_file(player, sample_name.c_str(), samples.data(), samples.size());
    if (status == BLIPTONE_OK) status = bliptone_run_on_text(player, take_text, &told);
    if (status == BLIPTONE_OK) status = bliptone_run_on_pcm(player, take_pcm, &told);
    if (status == BLIPTONE_OK) status = bliptone_run_on_event(player, take_event, &told);
    if (status == BLIPTONE_OK) {
        // Listed before the start, so that no stop() can fall between the two and miss the run.
        players.add(player);
        status = bliptone_run_start(player);
    }
    int exit_status = 0;
    if (status == BLIPTONE_OK) status = bliptone_run_wait(player, &exit_status);
    // The error text is asked of the run itself, so this comes before the run is destroyed.
    if (status != BLIPTONE_OK) outcome.error = name + ": " + bliptone_run_error(player);
    // Taken off the list first, since stop() would otherwise call into a destroyed run. After a
    // failed setup the run was never added, and this does nothing.
    players.remove(player);
    bliptone_run_destroy(player);
    if (status != BLIPTONE_OK) return outcome;
    // Here the library succeeded but the program ended with a failure, so the message comes from
    // its error text. The outcome's status stays 1 except for kOutputFailedStatus.
    if (exit_status != 0) {
        outcome.error = name + ": " + player_error(told.error_text, name);
        if (exit_status == kOutputFailedStatus) outcome.status = kOutputFailedStatus;
        return outcome;
    }
    told.record.writes = std::move(told.writes.writes());
    outcome.record = std::move(told.record);
    return outcome;
}

}  // namespace companion
