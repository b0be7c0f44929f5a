// The band-limited step of the renderer, S(x) for x in samples from a
// change, tabulated for every phase: row r holds its levels at the 32 taps
// for a change r/256 of a sample after the sample of tap 15, then the
// slopes to row r + 1. Tap i of phase f sits at x = i - 15 - f, so S is 0
// before tap 0 and 1 after tap 31. Levels are in kStepUnits.
//
// The table is computed once, when the project is built (step_table_generator
// writes kValues), so that no run spends its start on it; compute() is the
// one routine that computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audio::step_table {

inline constexpr int kTaps = 32;
inline constexpr int kPhaseBits = 8;
inline constexpr int kPhases = 1 << kPhaseBits;
// A whole step in the renderer's accumulator. Levels stay within about 1.3
// steps, far inside 32 bits; 2^24 keeps the step's rounding near -144 dB.
inline constexpr int32_t kStepUnits = 1 << 24;
inline constexpr size_t kValueCount = size_t(kPhases) * 2 * kTaps;

using Values = std::array<float, kValueCount>;

// Row r starts at r * 2 * kTaps. Page-aligned: where the renderer's hot
// arrays fall relative to each other in a page otherwise changes its speed
// by up to half (loads falsely held behind stores to the same offset in
// another page).
alignas(4096) extern const Values kValues;

void compute(Values& values);

// The Kaiser window of beta at r, from -1 to 1 across it; by the power
// series of I0, in plain arithmetic, so that every build gets the same bits.
double kaiser_window(double r, double beta);

}  // namespace audio::step_table
