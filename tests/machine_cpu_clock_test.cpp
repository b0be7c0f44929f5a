// The processor's clock pays a count it has met lately from a kept step
// rather than by division: the time and the remainder carried must be what
// the whole count of cycles paid gives, whatever the counts and their order,
// on both of its ways to pay.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "machine/cpu_clock.h"
#include "machine/time.h"

namespace {

using machine::CpuClock;
using machine::kUnitsPerSecond;

// The time of `cycles` cycles in all, worked out in 128 bits.
struct Expected {
    unsigned __int128 cycles = 0;
    uint64_t clock_hz;

    uint64_t now_units() const { return uint64_t(cycles * kUnitsPerSecond / clock_hz); }
    uint64_t cycles_until(uint64_t time_units) const {
        const unsigned __int128 needed = (unsigned __int128)time_units * clock_hz - cycles * kUnitsPerSecond;
        return uint64_t((needed + kUnitsPerSecond - 1) / kUnitsPerSecond);
    }
};

// The remainder is seen through cycles_until, which counts from it.
void expect_clock(const CpuClock& clock, const Expected& expected, size_t payment) {
    ASSERT_EQ(clock.now_units(), expected.now_units()) << "payment " << payment;
    for (const uint64_t ahead : {uint64_t(1), uint64_t(37), uint64_t(1000)}) {
        const uint64_t time_units = expected.now_units() + ahead;
        ASSERT_EQ(clock.cycles_until(time_units), expected.cycles_until(time_units))
            << "payment " << payment << ", " << ahead << " units ahead";
    }
}

// Counts from a few that recur, in runs and alternating, with a new one now
// and then (which pushes the older of the two kept out), up to the largest
// count an access can owe; paid as port accesses, as other payments, and
// mixed on one clock.
TEST(CpuClock, PaysRecurringCountsAsTheWholeCountGives) {
    const uint64_t recurring[] = {0, 1, 17, 126, 842, 1348, 1363};
    for (const uint32_t clock_hz : {4772727u, 12000000u, 33000000u, 66000000u, 1u, 4294967295u}) {
        CpuClock accesses, others, mixed;
        for (CpuClock* clock : {&accesses, &others, &mixed}) clock->start(clock_hz);
        Expected expected{0, clock_hz};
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
            if (payment == 5000) cycles = 4294967295u;  // the longest an access can owe
            if (!accesses.pay_recent_access(cycles)) accesses.pay_new_access(cycles);
            others.pay(cycles);
            if (pick % 2 == 0) {
                mixed.pay(cycles);
            } else if (!mixed.pay_recent_access(cycles)) {
                mixed.pay_new_access(cycles);
            }
            expected.cycles += cycles;
            expect_clock(accesses, expected, payment);
            expect_clock(others, expected, payment);
            expect_clock(mixed, expected, payment);
        }
    }
}

}  // namespace
