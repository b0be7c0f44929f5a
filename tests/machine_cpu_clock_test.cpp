// The processor's clock pays a count it has met lately from a kept step
// rather than by division: the time and the remainder carried must be the
// same as the division gives, whatever the counts and their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "machine/cpu_clock.h"

namespace {

using machine::CpuClock;

// recent: pay_recent, or pay_new_recent for a count it does not know.
void pay_as_an_access(CpuClock& recent, uint64_t cycles) {
    if (!recent.pay_recent(cycles)) recent.pay_new_recent(cycles);
}

// The remainder is seen through cycles_until, which counts from it.
void expect_same_clock(const CpuClock& divided, const CpuClock& recent, size_t payment) {
    ASSERT_EQ(recent.now_units(), divided.now_units()) << "payment " << payment;
    for (const uint64_t ahead : {uint64_t(1), uint64_t(37), uint64_t(1000)}) {
        ASSERT_EQ(recent.cycles_until(divided.now_units() + ahead), divided.cycles_until(divided.now_units() + ahead))
            << "payment " << payment << ", " << ahead << " units ahead";
    }
}

// Counts from a few that recur, in runs and alternating, with a new one now
// and then (which pushes the older of the two kept out), up to the largest
// count an access can owe.
TEST(CpuClock, PaysARecurringCountAsTheDivisionDoes) {
    const uint64_t recurring[] = {0, 1, 17, 126, 842, 59 + 50 + 17, 4294967295u};
    for (const uint32_t clock_hz : {4772727u, 12000000u, 33000000u, 66000000u, 1u, 4294967295u}) {
        CpuClock divided, recent;
        divided.start(clock_hz);
        recent.start(clock_hz);
        std::mt19937 random(clock_hz);
        for (size_t payment = 0; payment < 20000; ++payment) {
            const uint32_t pick = random() % 64;
            uint64_t cycles;
            if (pick < 2) {
                cycles = random() % 100000;  // new
            } else if (pick < 24) {
                cycles = recurring[(payment / 3) % 2 + 2];  // two alternating
            } else {
                cycles = recurring[pick % std::size(recurring)];
            }
            if (cycles == 4294967295u && payment != 5000) cycles = 17;  // one long wait
            divided.pay(cycles);
            pay_as_an_access(recent, cycles);
            expect_same_clock(divided, recent, payment);
        }
    }
}

}  // namespace
