#include "front/settings.h"

const char* frequency_problem(int16_t rate) {
    if (rate < 1000) return "Invalid frequency.";
    if (rate >= 24000) return "Frequency too high for this version.";
    return nullptr;
}
