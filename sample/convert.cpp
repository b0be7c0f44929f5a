/*
 * Scales one sample byte to a pulse width: 200 * 64 / 255 + 1 gives 51.
 */
#include "sample/convert.h"

uint8_t pulse_width(uint8_t value, uint8_t multiplier, uint8_t divisor) {
    uint16_t denominator = divisor == 0 ? uint16_t(256) : uint16_t(divisor);
    uint16_t scaled = uint16_t(uint16_t(value) * multiplier / denominator);
    return uint8_t(scaled + 1u);
}
