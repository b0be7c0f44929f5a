// The host's part of the platform for the library's runs: the console is
// the run's callbacks and answers, and the program's exit ends its run
// (lib/run.h). The screen is the run's screen callback: without one, as for
// a player whose output is not a terminal, clearing it writes nothing and a
// key read is not shown.
#include "lib/run.h"
#include "platform/platform.h"

using library::Run;

void console_clear_screen() { Run::running().clear_screen(); }
void console_out(const char* text) { Run::running().write_text(BLIPTONE_STANDARD_OUTPUT, text); }
void console_error(const char* text) { Run::running().write_text(BLIPTONE_STANDARD_ERROR, text); }
ConsoleRead console_read_line(char* buffer, uint16_t size) { return Run::running().read_line(buffer, size); }
ConsoleRead console_read_number(int16_t& value) { return Run::running().read_number(value); }
ConsoleRead console_read_key(char& key) { return Run::running().read_key(key); }
void console_show_char(char character) { Run::running().show_key(character); }
void process_exit(int16_t status) { Run::running().end_program(status); }
