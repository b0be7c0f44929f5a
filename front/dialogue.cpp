/*
 * Checks console reads for the dialogue, ending the run through fail() when input ends before an
 * answer.
 */
#include "front/dialogue.h"

ConsoleRead answered(ConsoleRead read) {
    if (read == ConsoleRead::ended) fail(kInputEnded);
    return read;
}

bool ask_yes_no(const char* question) {
    console_out(question);
    char key = '\0';
    answered(console_read_key(key));
    console_show_char(key);
    return key == 'Y' || key == 'y';
}
