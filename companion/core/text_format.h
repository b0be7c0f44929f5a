// printf's formatting into a string, for the texts the core prints.
#pragma once

#include <cstdio>
#include <string>

namespace companion {

// A line or a few: the core's texts are far shorter than this.
inline constexpr size_t kMostFormattedChars = 512;

template <class... Values>
std::string format(const char* pattern, Values... values) {
    char text[kMostFormattedChars];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace companion
