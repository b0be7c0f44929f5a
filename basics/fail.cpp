/*
 * Three console writes put the message out piecewise, needing no buffer.
 */
#include "basics/fail.h"

#include "platform/platform.h"

void fail(const char* message) {
    console_error("\nERROR:  ");
    console_error(message);
    console_error("\n");
    process_exit(-1);
}
