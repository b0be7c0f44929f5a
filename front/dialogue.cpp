#include "front/dialogue.h"

bool ask_yes_no(const char* question) {
    console_out(question);
    char key = '\0';
    if (console_read_key(key) != ConsoleRead::done) return false;
    console_show_char(key);
    return key == 'Y' || key == 'y';
}
