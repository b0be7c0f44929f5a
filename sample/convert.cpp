#include "sample/convert.h"

uint8_t timer_multiplier(int16_t rate) {
    int32_t multiplier = int32_t(1193182) / int32_t(rate) - 2;
    return multiplier > 254 ? uint8_t(254) : uint8_t(multiplier);
}

uint8_t pulse_width(uint8_t value, uint8_t multiplier, uint8_t divisor) {
    uint16_t denominator = divisor == 0 ? uint16_t(256) : uint16_t(divisor);
    uint16_t scaled = uint16_t(uint16_t(value) * multiplier / denominator);
    return uint8_t(scaled + 1u);
}
