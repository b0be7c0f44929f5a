/*
 * Tests a frequency against a lower and an upper limit.
 */
#include "front/settings.h"

const char* frequency_problem(int16_t rate) {
    // 40000 wraps to -25536, so it fails here.
    if (rate < kLowestFrequencyHz) return "Invalid frequency.";
    if (rate >= kFrequencyLimitHz) return "Frequency too high for this version.";
    return nullptr;
}
