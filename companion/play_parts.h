// Plays a sample file on a player: a file the player holds is one run; a
// longer one is played in parts (companion/core/part_plan.h), each a run of
// its own in this process (companion/program_run.h), several at once, joined into the run one would
// have made. Each part's share is handed on as soon as it and all before it
// are played, and only a few parts are ahead at a time, so memory stays flat
// in the length of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "companion/core/part_plan.h"
#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/options.h"
#include "companion/work_files.h"

namespace companion {

// The plan for converted.count() samples on a player holding capacity bytes.
// A file longer than that is refused with --no-split, and where parts would
// not fit either; one in parts is said in one line (unless --quiet).
PartPlan plan_parts(Program program, const PlayRate& rate, const Options& options, uint64_t sample_count,
                    uint64_t capacity, const std::string& input_name);

// One part's share of the joined run.
struct PartPlayed {
    const int16_t* sound;  // its stretch of the joined sound
    size_t frames;
    const std::vector<PulseWrite>& writes;  // its own widths, on the joined time line
    const std::vector<float>& source;       // the source of its own samples
};
using PartSink = std::function<void(const PartPlayed& part)>;

// Plays the parts of plan on the program at rate, the players rendering at
// sound_rate_hz, and hands each part on to sink in order.
void play_parts(Program program, const PlayRate& rate, const Options& options, const ConvertedSound& converted,
                const PartPlan& plan, uint32_t sound_rate_hz, const PartSink& sink);

}  // namespace companion
