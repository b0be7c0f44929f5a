// The routine a timer interrupt enters is the one its vector names at that
// interrupt, however the vector came to name it: set through vector_set,
// written into the table as plain memory, or naming a routine of the
// program's that only exists after the vector was set.
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/pc.h"
#include "machine/time.h"

namespace {

using machine::Pc;

int entered_a = 0, entered_b = 0, entered_c = 0;

// One tick taken, then its end of interrupt, sent from outside the routine.
void next_tick(Pc& pc) {
    const int before = entered_a + entered_b + entered_c;
    const uint32_t bios_before = pc.memory().read32(machine::kBiosTickCountLinear);
    const uint64_t limit = pc.now_units() + machine::kUnitsPerSecond;
    while (entered_a + entered_b + entered_c == before &&
           pc.memory().read32(machine::kBiosTickCountLinear) == bios_before && pc.now_units() < limit) {
        pc.wait_pass();
    }
    pc.port_write(0x20, 0x20);
}

TEST(Vectors, EachInterruptEntersTheRoutineItsVectorNamesThen) {
    entered_a = entered_b = entered_c = 0;
    Pc pc;
    machine::PcSettings settings;
    settings.cpu = machine::find_cpu_profile("386dx-33");
    pc.power_on(settings);
    const FarPtr a = pc.routine_address([] { ++entered_a; });
    const FarPtr b = pc.routine_address([] { ++entered_b; });
    pc.vector_set(8, a);
    next_tick(pc);
    EXPECT_EQ(entered_a, 1);

    // Written as memory, as a program may.
    pc.memory().write16(8 * 4, b.offset);
    pc.memory().write16(8 * 4 + 2, b.segment);
    next_tick(pc);
    EXPECT_EQ(entered_b, 1);

    // Where the next routine will be: nothing there yet, a plain IRET.
    const FarPtr next{uint16_t(b.offset + (b.offset - a.offset)), b.segment};
    pc.vector_set(8, next);
    next_tick(pc);
    EXPECT_EQ(entered_a + entered_b + entered_c, 2);
    const FarPtr c = pc.routine_address([] { ++entered_c; });
    ASSERT_EQ(machine::linear_address(c), machine::linear_address(next));
    next_tick(pc);
    EXPECT_EQ(entered_c, 1);

    pc.vector_set(8, machine::kBiosTimerRoutine);
    const uint32_t ticks = pc.memory().read32(machine::kBiosTickCountLinear);
    next_tick(pc);
    EXPECT_EQ(pc.memory().read32(machine::kBiosTickCountLinear), ticks + 1);
    EXPECT_EQ(entered_a + entered_b + entered_c, 3);
}

}  // namespace
