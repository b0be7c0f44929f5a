// The processor test of the timer program.
#pragma once

#include <stdint.h>

// 80 for the 8086/8088 class, 280 for the 80286 or later.
int16_t processor_class();
// Returns only on an 80286 or later.
void check_processor();
