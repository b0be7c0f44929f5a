// The processor's clock: cycles become machine time (machine/time.h) with
// their remainder carried, so nothing drifts, and a time ahead becomes the
// fewest cycles that reach it.
//
// The payments of a loop are the same few counts of cycles again and again
// (the work between its port writes, its polling batches, do not change
// from one pass to the next), so the steps of the last two counts are kept,
// for the port writes (known by what was owed before the write's own
// cycles) and for the rest apart: a count met again is paid with an add and
// a compare instead of a division, with the same time and remainder as the
// division gives.
#pragma once

#include <cstdint>

#include "machine/time.h"
#include "numeric/exact_divisor.h"

namespace machine {

class CpuClock {
public:
    // write_cycles: what a port write takes itself, on top of the cycles
    // owed before it. clock_hz below 2^63, so that two remainders add up
    // within 64 bits.
    void start(uint64_t clock_hz, uint32_t write_cycles = 0) {
        clock_hz_ = clock_hz;
        per_clock_ = numeric::ExactDivisor(clock_hz);
        write_cycles_ = write_cycles;
        now_units_ = 0;
        remainder_ = 0;
        write_steps_.newer = step_of(0, write_cycles);
        write_steps_.older = write_steps_.newer;
        other_steps_.newer = step_of(0, 0);
        other_steps_.older = other_steps_.newer;
    }

    uint64_t now_units() const { return now_units_; }

    // The processor has run `cycles` more cycles (cycles * units per second
    // below 2^64 - clock_hz, so that nothing wraps). The payments other than
    // a port write's recur too (a polling batch's, over a whole tick).
    void pay(uint64_t cycles) {
        if (!pay_known(other_steps_, cycles)) pay_new(other_steps_, cycles, cycles);
    }

    // A port write: the cycles owed before it (below 2^32) and its own, if
    // what was owed is one of the last two counts paid this way; otherwise
    // false, with nothing paid.
    bool pay_recent_write(uint32_t owed_cycles) { return pay_known(write_steps_, owed_cycles); }
    // A count pay_recent_write did not know: paid, and kept in front of the
    // newer of the two it knew. The sum wraps at 2^32 as the count owed does.
    void pay_new_write(uint32_t owed_cycles) {
        pay_new(write_steps_, owed_cycles, uint32_t(owed_cycles + write_cycles_));
    }

    // The fewest further cycles after which the time is time_units or later.
    uint64_t cycles_until(uint64_t time_units) const {
        if (time_units <= now_units_) return 0;
        const uint64_t needed = (time_units - now_units_) * clock_hz_ - remainder_;
        return (needed + kUnitsPerSecond - 1) / kUnitsPerSecond;
    }

private:
    // The step of a payment known by `cycles` (for a write what was owed
    // before it, its own cycles on top): the cycles it pays times units per
    // second = units * clock_hz + remainder.
    struct Step {
        uint64_t cycles;
        uint64_t units;
        uint64_t remainder;
    };
    struct RecentSteps {
        Step newer{0, 0, 0};
        Step older{0, 0, 0};
    };

    Step step_of(uint64_t cycles, uint64_t paid_cycles) const {
        Step step{cycles, 0, 0};
        step.units = per_clock_.divide(paid_cycles * kUnitsPerSecond, step.remainder);
        return step;
    }
    bool pay_known(const RecentSteps& steps, uint64_t cycles) {
        if (cycles == steps.newer.cycles) {
            take(steps.newer);
        } else if (cycles == steps.older.cycles) {
            take(steps.older);
        } else {
            return false;
        }
        return true;
    }
    [[gnu::noinline]] void pay_new(RecentSteps& steps, uint64_t cycles, uint64_t paid_cycles) {
        steps.older = steps.newer;
        steps.newer = step_of(cycles, paid_cycles);
        take(steps.newer);
    }
    // Both remainders are below clock_hz, so their sum carries at most one
    // unit.
    void take(const Step& step) {
        const uint64_t remainder = remainder_ + step.remainder;
        uint64_t carried;
        const bool short_of_a_unit = __builtin_sub_overflow(remainder, clock_hz_, &carried);
        remainder_ = short_of_a_unit ? remainder : carried;
        now_units_ += step.units + !short_of_a_unit;
    }

    uint64_t clock_hz_ = 1;
    numeric::ExactDivisor per_clock_;
    uint64_t now_units_ = 0;
    uint64_t remainder_ = 0;  // cycles * units per second, not yet a whole unit
    uint32_t write_cycles_ = 0;
    RecentSteps write_steps_;
    RecentSteps other_steps_;
};

}  // namespace machine
