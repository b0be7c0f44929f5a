// The most bytes the near block of BLIPNEAR holds, for the companion command
// as well as the program.
#pragma once

#include <stdint.h>

inline constexpr uint32_t kNearSampleLimit = 65534;
