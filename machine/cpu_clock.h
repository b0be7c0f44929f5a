// The processor's clock: cycles become machine time (machine/time.h) with
// their remainder carried, so nothing drifts, and a time ahead becomes the
// fewest cycles that reach it.
//
// The port accesses of a loop owe the same few counts of cycles again and
// again (the work between them does not change from one pass to the next),
// so the step of the last two counts paid that way is kept: a count met
// again is paid with an add and a compare instead of a division, with the
// same time and remainder as the division gives.
#pragma once

#include <cstdint>

#include "machine/time.h"
#include "numeric/exact_divisor.h"

namespace machine {

class CpuClock {
public:
    void start(uint32_t clock_hz) {
        clock_hz_ = clock_hz;
        per_clock_ = numeric::ExactDivisor(clock_hz);
        now_units_ = 0;
        remainder_ = 0;
        recent_steps_[0] = step_of(0);
        recent_steps_[1] = recent_steps_[0];
    }

    uint64_t now_units() const { return now_units_; }

    // The processor has run `cycles` more cycles.
    void pay(uint64_t cycles) {
        const uint64_t dividend = remainder_ + cycles * kUnitsPerSecond;
        now_units_ += per_clock_.divide(dividend, remainder_);
    }

    // The same for a count that recurs (the cycles owed at a port access;
    // below 2^32, so that its units never wrap) if it is one of the last
    // two paid this way; otherwise false, with nothing paid.
    bool pay_recent(uint64_t cycles) {
        if (cycles == recent_steps_[0].cycles) {
            take(recent_steps_[0]);
        } else if (cycles == recent_steps_[1].cycles) {
            take(recent_steps_[1]);
        } else {
            return false;
        }
        return true;
    }
    // A count pay_recent did not know: paid, and kept in front of the newer
    // of the two it knew.
    void pay_new_recent(uint64_t cycles) {
        recent_steps_[1] = recent_steps_[0];
        recent_steps_[0] = step_of(cycles);
        take(recent_steps_[0]);
    }

    // The fewest further cycles after which the time is time_units or later.
    uint64_t cycles_until(uint64_t time_units) const {
        if (time_units <= now_units_) return 0;
        const uint64_t needed = (time_units - now_units_) * clock_hz_ - remainder_;
        return (needed + kUnitsPerSecond - 1) / kUnitsPerSecond;
    }

private:
    // cycles * units per second = units * clock_hz + remainder.
    struct Step {
        uint64_t cycles;
        uint64_t units;
        uint64_t remainder;
    };

    Step step_of(uint64_t cycles) const {
        Step step{cycles, 0, 0};
        step.units = per_clock_.divide(cycles * kUnitsPerSecond, step.remainder);
        return step;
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
    Step recent_steps_[2]{{0, 0, 0}, {0, 0, 0}};
};

}  // namespace machine
