// Normalised far pointers: offset 0 to 15, so every linear address below
// 1 MB has exactly one form.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The normalised form of (linear address of pointer + count) modulo 2^20.
FarPtr far_add(FarPtr pointer, uint32_t count);

// A far pointer is null when its normalised form is 0:0.
bool far_is_null(FarPtr pointer);
