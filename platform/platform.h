// The one interface through which the players reach outside themselves:
// I/O ports, the interrupt flag, FLAGS, interrupt vectors, DOS files and
// memory, the console and process exit.
//
// Program code (front/, sample/, speaker/, programs/) includes this header
// and nothing else from outside; it is compiled freestanding. On Linux the
// virtual PC in machine/ implements these functions; on DOS they map onto
// the real instructions and DOS services.
//
// Every function is a plain call with fixed-width arguments. None throws,
// none allocates from the host heap, none returns an error code that the
// DOS service it stands for would not return.
#pragma once

#include <stdint.h>

// ---- Far memory -----------------------------------------------------------

// A real-mode far address: the byte at linear address segment * 16 + offset.
struct FarPtr {
    uint16_t offset;
    uint16_t segment;
};

// The byte a far pointer names (the linear address is taken modulo 2^20).
inline uint8_t far_peek(FarPtr address);
inline void far_poke(FarPtr address, uint8_t value);

// Bytes still free for far allocation.
uint32_t far_memory_free();
// A zero-filled far block of size_bytes, normalised (offset below 16);
// 0:0 when size_bytes is 0 or memory is short.
FarPtr far_alloc_zeroed(uint32_t size_bytes);
// The near program's sample block: bytes in one 64 KB segment, byte i at
// segment:(offset + i), an offset that never leaves the segment, so a 16-bit
// index reaches all of it (through far_peek and far_poke). Which segment is
// the platform's: the virtual PC's data segment, or on DOS a segment of its
// own, since DOS's data segment also holds the texts and the stack.
struct NearBlock {
    uint16_t offset;
    uint16_t segment;  // 0: no block
};
// A zero-filled near block of size_bytes; segment 0 when size_bytes is 0 or
// memory is short.
NearBlock near_alloc_zeroed(uint16_t size_bytes);

// ---- Processor --------------------------------------------------------------

void port_write(uint16_t port, uint8_t value);
uint8_t port_read(uint16_t port);

void interrupts_disable();  // CLI
void interrupts_enable();   // STI

void flags_write(uint16_t flags);  // PUSH value; POPF
uint16_t flags_read();             // PUSHF; POP

// Work of the players that takes processor time between port accesses. The
// machine charges each at the selected processor's published cost; on DOS
// they cost what the instructions cost and nothing more.
enum class CpuWork : uint8_t {
    far_address,    // forming the far address of one sample byte
    index_step_16,  // stepping a 16-bit index and comparing it with a 32-bit length
    index_step_32,  // stepping a 32-bit index and comparing it with a 32-bit length
};
inline void cpu_work(CpuWork work);

// An empty counting loop of `passes` passes (for (counter = 0; counter <
// passes; ++counter), one increment and one comparison each; none when
// passes is 0 or below): it only takes time, every pass of it. On DOS it is
// a real loop whose counter passes through an optimisation barrier, so that
// no compiler folds or shortens it; the virtual PC charges all its passes at
// once, which gives the same time.
inline void cpu_counting_loop(int16_t passes);

// ---- Interrupts --------------------------------------------------------------

// An interrupt service routine of the program: entered through a vector with
// interrupts disabled; it returns with an interrupt return.
using InterruptRoutine = void (*)();

FarPtr vector_get(uint8_t number);                // DOS function 35h
void vector_set(uint8_t number, FarPtr routine);  // DOS function 25h
// The far code address of one of the program's interrupt routines.
FarPtr routine_address(InterruptRoutine routine);

// One pass of a loop that polls memory an interrupt routine writes: the pass
// is charged and pending interrupts are taken before it.
void cpu_wait_pass();

// ---- DOS files --------------------------------------------------------------

// Open by handle for reading (function 3Dh, access 0); -1 on failure.
int16_t dos_open_read(const char* path);
// Read (function 3Fh): the count read, 0 at end of file, 0xFFFF on error;
// may deliver fewer bytes than asked.
uint16_t dos_read(int16_t handle, FarPtr destination, uint16_t count);
// The length in bytes (function 42h to the end and back).
uint32_t dos_file_length(int16_t handle);
void dos_close(int16_t handle);

// A buffered binary input stream, as the C runtime's FILE opened "rb".
struct Stream;
Stream* stream_open_rb(const char* path);  // null on failure
void stream_rewind(Stream* stream);        // position 0 from the start
uint32_t stream_length(Stream* stream);    // length of the handle beneath
// Reads count items of item_bytes each; returns the whole items read.
uint16_t stream_read(NearBlock destination, uint16_t item_bytes, uint16_t count, Stream* stream);
void stream_close(Stream* stream);

// ---- Console and process ----------------------------------------------------

void console_clear_screen();           // clear the text screen, cursor top left
void console_out(const char* text);    // standard output, no newline added
void console_error(const char* text);  // standard error, no newline added

// Console input. The line, number and key reads share one buffer over
// standard input, as the C runtime's stdin does, so what one read leaves
// is there for the next. When standard input is not the console (answers
// from a pipe or a file) each key answer is a line of its own.
enum class ConsoleRead : uint8_t {
    done,       // the answer is in place
    no_number,  // no decimal number came: the rest of that line is dropped
    too_long,   // the line does not fit the buffer as a string (too long, or
                // holding a NUL byte): all of it is dropped
    ended,      // standard input has ended before an answer
};
// One line into buffer (size bytes, at least 1), its newline dropped and
// nothing else trimmed; a last line without a newline counts as a line.
ConsoleRead console_read_line(char* buffer, uint16_t size);
// A decimal number: white space and line ends are skipped, then an optional
// sign and digits; what follows the digits stays for the next read. Only the
// low 16 bits are kept, as the command line's conversion keeps them. Leaves
// value alone unless it answers done.
ConsoleRead console_read_number(int16_t& value);
// One key, without echo and without Ctrl-C acting as a break (DOS function
// 07h); Enter is '\r'. From a pipe or a file: the first character of the
// next line (an empty line is Enter), the rest of a line left behind by a
// number answer being skipped first and the rest of the key's line dropped.
ConsoleRead console_read_key(char& key);
// Shows a character on the console's screen, not through standard output;
// the key just read is shown as the whole keystroke it came from.
void console_show_char(char character);
[[noreturn]] void process_exit(int16_t status);  // -1 is exit code 255

// The program's entry routine, called once with the command line.
void program_entry(int16_t argument_count, char** arguments);

// ---- Inline parts -----------------------------------------------------------

// The calls made once per sample or per loop (far_peek, far_poke, cpu_work,
// cpu_counting_loop) are inline, and each platform supplies their bodies in its
// own platform_inline.h: the build puts the folder of the platform it links
// on the include path (machine/inline/ for the virtual PC, dos/inline/ for
// DOS). A platform may define port_write there too, inline.
#include "platform_inline.h"
