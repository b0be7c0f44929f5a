/*
 * Plays a sound through a player in one or more parts, several at once, and hands the results on
 * in order. plan_parts makes the plan or refuses the sound. play_parts then starts PartRuns, whose
 * threads each claim the next part number, run the player and leave the outcome in played_. The
 * main thread takes outcomes by index, has PartJoin say which stretch to keep, and passes that to
 * the sink. mutex_ guards the counters and the map, and taken_ holds the threads back while the
 * sink is slow.
 */
#include "companion/play_parts.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "companion/failure.h"
#include "companion/machine_settings.h"
#include "companion/program_run.h"

namespace companion {
namespace {

constexpr size_t kMostRunsAtOnce = 4;
// Parts played but not yet handed on, at most, for each run at once: enough
// to keep the runs busy while live sound paces the hand-on.
constexpr uint64_t kPartsAheadPerRun = 2;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The runs of the parts, on threads of their own, each a part at a time in
// order, at most a few parts ahead of the one handed on.
class PartRuns {
public:
    PartRuns(const ProgramRun& settings, const ConvertedSound& converted, const PartPlan& plan)
        : settings_(settings), converted_(converted), plan_(plan), stop_action_([this] { stop(); }) {
        // hardware_concurrency may give 0 when the number is unknown, and 1 / 2 is 0 too; the max
        // leaves at least one run.
        const size_t cores = std::max(1u, std::thread::hardware_concurrency() / 2);
        // For 10 parts on 16 hardware threads this is the least of 10, 4 and 8, so 4 runs, and
        // ahead_ becomes 8. ahead_ must be set before the threads start, since they read it.
        const size_t count = std::min<uint64_t>({plan.part_count(), kMostRunsAtOnce, cores});
        ahead_ = count * kPartsAheadPerRun;
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run_parts(); });
    }
    ~PartRuns() { stop(); }
    PartRuns(const PartRuns&) = delete;
    PartRuns& operator=(const PartRuns&) = delete;

    // The outcome of part index once it is played; the part after it may
    // then start.
    RunOutcome take(uint64_t index) {
        // The lock is held only while looking. wait_until may run the stop actions between looks,
        // and stop() takes mutex_ itself, so holding it across the wait would deadlock.
        wait_until([&] {
            std::lock_guard lock(mutex_);
            return played_.count(index) != 0;
        });
        std::lock_guard lock(mutex_);
        RunOutcome outcome = std::move(played_[index]);
        played_.erase(index);
        // Moves the limit that run_parts waits on: with ahead_ at 8, handing on part 0 makes
        // taken_ 1 and lets part 8 start.
        taken_ = index + 1;
        room_.notify_all();
        return outcome;
    }

private:
    // Stops the runs going on and waits for them to end; the parts not yet
    // started are never started.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            room_.notify_all();
        }
        // The lock is already released here, because a thread needs it to store its outcome before
        // it can end. The players are stopped before the joins, so that these do not wait for
        // whole parts to play.
        players_.stop();
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    void run_parts() {
        leave_stop_signals_to_main();
        for (;;) {
            uint64_t index;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || next_ >= plan_.part_count() || next_ < taken_ + ahead_; });
                if (stopping_ || next_ >= plan_.part_count()) return;
                index = next_++;
            }
            // Runs without the lock, so that other threads can claim parts and take can look
            // meanwhile.
            RunOutcome outcome = run_part(index);
            {
                std::lock_guard lock(mutex_);
                played_[index] = std::move(outcome);
            }
            // Comes after the outcome is stored, so that the main thread finds it when it wakes.
            wake_main();
        }
    }

    RunOutcome run_part(uint64_t index) {
        const PlannedPart part = plan_.part(index);
        std::vector<uint8_t> samples;
        if (part.extremes_first) samples = {converted_.lowest(), converted_.highest()};
        // The player gets the samples from lead_begin to run_on_end, while the sink's source
        // covers own_begin to own_end; the cut from PartJoin brings the recording into line.
        std::vector<uint8_t> own = converted_.samples(part.lead_begin, part.run_on_end);
        samples.insert(samples.end(), own.begin(), own.end());
        // The index in the name keeps runs going on at once from sharing a file name.
        return run_program(settings_, "part" + std::to_string(index) + ".raw", samples, players_);
    }

    const ProgramRun& settings_;
    const ConvertedSound& converted_;
    const PartPlan& plan_;
    RunningPlayers players_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::map<uint64_t, RunOutcome> played_;
    uint64_t next_ = 0;   // the next part to start
    uint64_t taken_ = 0;  // the parts handed on
    uint64_t ahead_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    // Declared last, so it is made after the members that stop() uses and destroyed before them.
    // It is also in place before the constructor's body starts a thread.
    OnStop stop_action_;
};

}  // namespace

PartPlan plan_parts(Program program, const PlayRate& rate, const Options& options, uint64_t sample_count,
                    uint64_t capacity, const std::string& input_name) {
    // With --no-split the capacity is raised to the sound's length, so the length alone does not
    // make the plan fail; the test below refuses the sound with its own message.
    auto plan = PartPlan::make(sample_count, options.split ? capacity : std::max(capacity, sample_count),
                               rate.sample_rate_hz, rate.writes_per_sample);
    const uint64_t least = PartPlan::least_capacity(rate.sample_rate_hz);
    const std::string length = seconds_text(double(sample_count) / rate.sample_rate_hz);
    // Rounded down to a tenth, so that the message does not promise more than fits: 65000 samples
    // at 11025 Hz last 5.896 s and show as 5.8 s, where rounding would give 5.9 s.
    const std::string fit = seconds_text(std::floor(10 * double(capacity) / rate.sample_rate_hz) / 10);
    const std::string rate_text = std::to_string(int(std::lround(rate.sample_rate_hz))) + " Hz";
    const std::string name(program_name(program));
    const std::string too_long =
        input_name + ": " + length + " is too long for " + name + ": " + fit + " fit at " + rate_text;
    // The hint about --no-split is added only when the capacity reaches the least a part needs,
    // since otherwise parts would not help.
    if (sample_count > capacity && !options.split)
        throw Failure(too_long + (capacity >= least ? " (without --no-split it plays in parts)" : ""));
    if (!plan)
        throw Failure(too_long + ", too few to play it in parts (a part needs " + std::to_string(least) + " bytes)");
    if (plan->part_count() > 1 && !options.quiet)
        std::fprintf(stderr, "bliptone: %s: %s is longer than %s holds (%s at %s): played in %llu parts\n",
                     input_name.c_str(), length.c_str(), name.c_str(), fit.c_str(), rate_text.c_str(),
                     static_cast<unsigned long long>(plan->part_count()));
    return *plan;
}

void play_parts(Program program, const PlayRate& rate, const Options& options, const ConvertedSound& converted,
                const PartPlan& plan, uint32_t sound_rate_hz, const PartSink& sink) {
    const ProgramRun settings{program, run_setting_values(options), rate.setting, options.signed_samples,
                              options.volume};
    // runs keeps references to settings, converted and plan, so settings is declared before it and
    // outlives its threads.
    PartRuns runs(settings, converted, plan);
    PartJoin join(sound_rate_hz);
    std::vector<PulseWrite> writes;
    for (uint64_t index = 0; index < plan.part_count(); ++index) {
        RunOutcome outcome = runs.take(index);
        end_if_interrupted();
        // A failed run is reported in its turn: if part 3 fails early, parts 0 to 2 are still
        // handed on first. Throwing destroys runs, which stops the others.
        if (!outcome.record) throw Failure(outcome.error, outcome.status);
        const RunRecord& record = *outcome.record;
        const PlannedPart part = plan.part(index);
        writes.clear();
        auto cut = join.take(part, record.writes, record.sound.size(), writes);
        if (!cut) throw Failure(std::string(program_name(program)) + " wrote fewer widths than it had samples");
        const std::vector<float> source = converted.source(part.own_begin, part.own_end);
        // The sound pointer leads into this turn's outcome, which is freed when the turn ends, so
        // a sink that needs the sound later must copy it.
        sink({record.sound.data() + cut->sound_begin, cut->sound_end - cut->sound_begin, writes, source});
    }
}

}  // namespace companion
