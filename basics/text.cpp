/*
 * Conversions and comparisons work in place or in small fixed arrays, so nothing here allocates;
 * option matching builds both spellings and leaves case folding to the whole-text comparison.
 */
#include "basics/text.h"

#include "platform/platform.h"

namespace {

char folded(char letter) { return letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter; }

bool is_white_space(char letter) { return letter == ' ' || (letter >= '\t' && letter <= '\r'); }

}  // namespace

bool same_text_ignoring_case(const char* left, const char* right) {
    // Runs until both texts end: a shorter text's terminator differs from the other's letter, so
    // the loop returns before reading past it.
    for (; *left != '\0' || *right != '\0'; ++left, ++right)
        if (folded(*left) != folded(*right)) return false;
    return true;
}

bool is_option(const char* text, char letter) {
    const char slash_form[] = {'/', letter, '\0'};
    const char dash_form[] = {'-', letter, '\0'};
    return same_text_ignoring_case(text, slash_form) || same_text_ignoring_case(text, dash_form);
}

int32_t decimal_value(const char* text) {
    while (is_white_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    // Unsigned arithmetic, so that a value beyond 32 bits wraps.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + uint32_t(*text - '0');
    // Negating last handles "-2147483648": 2147483648 fits unsigned, and 0u minus it keeps the
    // same bits.
    return int32_t(negative ? 0u - value : value);
}

DecimalText decimal_text(uint32_t value) {
    char reversed[10];
    uint8_t count = 0;
    // Tests after storing a digit, so 0 gives "0"; 4294967295 fills all ten places.
    do {
        reversed[count++] = char('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    DecimalText text;
    for (uint8_t index = 0; index < count; ++index) text.digits[index] = reversed[count - 1 - index];
    text.digits[count] = '\0';
    return text;
}

void write_line(const char* text) {
    console_out(text);
    console_out("\n");
}
