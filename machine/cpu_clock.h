// The processor's clock: cycles become machine time (machine/time.h) with
// their remainder carried, so nothing drifts, and a time ahead becomes the
// fewest cycles that reach it.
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
    }

    uint64_t now_units() const { return now_units_; }

    // The processor has run `cycles` more cycles.
    void pay(uint64_t cycles) {
        const uint64_t dividend = remainder_ + cycles * kUnitsPerSecond;
        now_units_ += per_clock_.divide(dividend, remainder_);
    }

    // The fewest further cycles after which the time is time_units or later.
    uint64_t cycles_until(uint64_t time_units) const {
        if (time_units <= now_units_) return 0;
        const uint64_t needed = (time_units - now_units_) * clock_hz_ - remainder_;
        return (needed + kUnitsPerSecond - 1) / kUnitsPerSecond;
    }

private:
    uint64_t clock_hz_ = 1;
    numeric::ExactDivisor per_clock_;
    uint64_t now_units_ = 0;
    uint64_t remainder_ = 0;  // cycles * units per second, not yet a whole unit
};

}  // namespace machine
