// The 8254 as the PC BIOS leaves it at power-on (IBM PC/AT BIOS listing):
// channel 0 the 18.2 Hz system tick (mode 3, divisor 65536), channel 1 the
// memory refresh request every 18 clocks (mode 2), channel 2 the 896 Hz beep
// tone (mode 3, divisor 0x0533) with its gate low, the speaker off.
#pragma once

#include <cstdint>

#include "machine/chips/pit8254.h"

namespace machine {

inline void start_timer_as_bios(Pit8254& timer) {
    const uint8_t setup[][2] = {{3, 0x36}, {0, 0x00}, {0, 0x00}, {3, 0x54}, {1, 18}, {3, 0xB6}, {2, 0x33}, {2, 0x05}};
    timer.advance_to(0);
    for (const auto& [address, value] : setup) timer.write(address, value);
    timer.set_gate(0, true);
    timer.set_gate(1, true);
    timer.set_gate(2, false);
}

}  // namespace machine
