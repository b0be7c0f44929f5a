#include "machine/cpu_profiles.h"

#include <array>

namespace machine {
namespace {

// Sums of the published cycle counts of the sequences in cpu_profiles.h. The
// 8088 figures add 4 cycles for every 16-bit memory operand, since its bus
// moves one byte at a time.
constexpr std::array<CpuProfile, 4> kProfiles{{
    // name        clock_hz  stuck  out  in  loop  far  i16  i32  int  iret  wait
    {"286-12", 12000000, false, 10, 10, 16, 60, 33, 55, 55, 63, 14},
    {"8088-4.77", 4772727, true, 22, 22, 40, 170, 82, 150, 210, 140, 36},
    {"386dx-33", 33000000, false, 17, 17, 18, 55, 33, 50, 59, 58, 15},
    {"486dx2-66", 66000000, false, 18, 16, 6, 20, 11, 16, 39, 27, 5},
}};

}  // namespace

const CpuProfile* find_cpu_profile(std::string_view name) {
    for (const CpuProfile& profile : kProfiles)
        if (profile.name == name) return &profile;
    return nullptr;
}

const CpuProfile& default_cpu_profile() { return kProfiles[0]; }

std::string_view cpu_profile_names() { return "8088-4.77, 286-12, 386dx-33, 486dx2-66"; }

}  // namespace machine
