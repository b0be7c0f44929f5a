// Text helpers of the front end: there is no C library underneath.
#pragma once

#include <stdint.h>

// Whole-text comparison where only the letters a to z fold to A to Z.
bool same_text_ignoring_case(const char* left, const char* right);
// Whether text is the option "/letter" or "-letter", in either case.
bool is_option(const char* text, char letter);
// Decimal text as a signed 32-bit number: leading white space, one sign, the
// digits up to the first non-digit; no digits give 0, and overflow wraps.
int32_t decimal_value(const char* text);

// Room for the decimal digits of any 32-bit number and the terminator.
struct DecimalText {
    char digits[11];
};
// The decimal form of value, without leading zeros.
DecimalText decimal_text(uint32_t value);

// The text, then a newline, to standard output.
void write_line(const char* text);
