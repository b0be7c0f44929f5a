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
// count a write can owe; paid as port writes (each with its own 17 cycles on
// top), as other payments, and mixed on one clock.
TEST(CpuClock, PaysRecurringCountsAsTheWholeCountGives) {
    constexpr uint32_t kWriteCycles = 17;
    const uint32_t recurring[] = {0, 1, 17, 126, 842, 1348, 1363};
    for (const uint32_t clock_hz : {4772727u, 12000000u, 33000000u, 66000000u, 1u, 4294967295u}) {
        CpuClock writes, others, mixed;
        for (CpuClock* clock : {&writes, &others, &mixed}) clock->start(clock_hz, kWriteCycles);
        Expected written{0, clock_hz}, paid{0, clock_hz}, mixed_paid{0, clock_hz};
        std::mt19937 random(clock_hz);
        for (size_t payment = 0; payment < 20000; ++payment) {
            const uint32_t pick = random() % 64;
            uint32_t cycles;
            if (pick < 2) {
                cycles = random() % 100000;  // new
            } else if (pick < 24) {
                cycles = recurring[(payment / 3) % 2 + 2];  // two alternating
            } else {
                cycles = recurring[pick % std::size(recurring)];
            }
            if (payment == 5000) cycles = 4294967295u - kWriteCycles;  // the longest a write can owe
            if (!writes.pay_recent_write(cycles)) writes.pay_new_write(cycles);
            written.cycles += cycles + kWriteCycles;
            others.pay(cycles);
            paid.cycles += cycles;
            if (pick % 2 == 0) {
                mixed.pay(cycles);
                mixed_paid.cycles += cycles;
            } else {
                if (!mixed.pay_recent_write(cycles)) mixed.pay_new_write(cycles);
                mixed_paid.cycles += cycles + kWriteCycles;
            }
            expect_clock(writes, written, payment);
            expect_clock(others, paid, payment);
            expect_clock(mixed, mixed_paid, payment);
        }
    }
}

}  // namespace
