// The platform interface on real DOS: the processor's own instructions for
// ports, flags and the interrupt flag, DOS services (int 21h) for files,
// memory, vectors, the console and exit, and the BIOS (int 10h) for the
// screen.
#include "console/answers.h"
#include "dos/dos_services.h"
#include "platform/platform.h"

extern "C" {
// From start.S.
extern char interrupt_stub_0[];
extern char interrupt_stub_1[];
// The routine each interrupt stub calls, by slot.
InterruptRoutine interrupt_routines[2];
[[noreturn]] void dos_main();
}

namespace {

constexpr uint16_t kStandardInput = 0;
constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;
constexpr char kEndOfText = 0x1A;  // Ctrl-Z ends a DOS text file

void zero_far(FarPtr start, uint32_t count) {
    // In pieces of at most 64 KB, each from offset 0 of its own segment.
    uint16_t segment = uint16_t(start.segment + start.offset / 16u);
    uint32_t offset = start.offset % 16u;
    while (count > 0) {
        uint32_t piece = 0x10000u - offset;
        if (piece > count) piece = count;
        uint32_t remaining = piece;
        __asm__ volatile("pushw %%es\n\tmovw %w2, %%es\n\trep stosb\n\tpopw %%es"
                         : "+D"(offset), "+c"(remaining)
                         : "r"(segment), "a"(0)
                         : "memory");
        count -= piece;
        segment = uint16_t(segment + 0x1000u);
        offset = 0;
    }
}

// Information on a handle (function 4400h): bit 7 a device, bit 0 the
// console's input, bit 1 its output.
uint16_t device_information(uint16_t handle) {
    dos::Registers registers;
    registers.ax = 0x4400;
    registers.bx = handle;
    return dos::call(registers) ? registers.dx : 0;
}

bool is_console(uint16_t handle, uint16_t console_bit) {
    const uint16_t information = device_information(handle);
    return (information & 0x80) != 0 && (information & console_bit) != 0;
}

// "\n" goes out as CR LF, as DOS text has it.
void write_text(uint16_t handle, const char* text) {
    const char* run = text;
    for (; *text != '\0'; ++text) {
        if (*text != '\n') continue;
        dos::write_bytes(handle, run, uint16_t(text - run));
        dos::write_bytes(handle, "\r\n", 2);
        run = text + 1;
    }
    dos::write_bytes(handle, run, uint16_t(text - run));
}

// A file opened for reading; -1 on failure. A device (NUL, CON, AUX, a
// printer) is no sample file: it is closed again and refused, so that no
// read waits on it.
int16_t open_handle(const char* path) {
    dos::Registers registers;
    registers.ax = 0x3D00;
    registers.dx = uint16_t(uintptr_t(path));
    if (!dos::call(registers)) return -1;
    const int16_t handle = int16_t(registers.ax);
    if ((device_information(uint16_t(handle)) & 0x80) != 0) {
        dos_close(handle);
        return -1;
    }
    return handle;
}

// Moves the file pointer (function 42h); the new position.
uint32_t seek(int16_t handle, uint8_t origin, uint32_t distance) {
    dos::Registers registers;
    registers.ax = uint16_t(0x4200 | origin);
    registers.bx = uint16_t(handle);
    registers.cx = uint16_t(distance >> 16);
    registers.dx = uint16_t(distance);
    if (!dos::call(registers)) return 0;
    return uint32_t(registers.dx) << 16 | registers.ax;
}

uint16_t read_handle(int16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
    dos::Registers registers;
    registers.ax = 0x3F00;
    registers.bx = uint16_t(handle);
    registers.cx = count;
    registers.dx = offset;
    registers.ds = segment;
    return dos::call(registers) ? registers.ax : 0xFFFF;
}

// int 10h, which may change any of the registers it is given.
void bios_video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                     :
                     : "memory", "esi", "edi", "cc");
}

// ---- Console input ------------------------------------------------------------

// Standard input as the answer stream's lines: the CR of DOS's CR LF is
// dropped, and Ctrl-Z or the file's end ends the input.
class DosAnswers : public console::AnswerStream {
private:
    size_t fill(unsigned char* bytes, size_t count) override;
    bool ended_ = false;
};

size_t DosAnswers::fill(unsigned char* bytes, size_t count) {
    while (!ended_) {
        const uint16_t got =
            read_handle(kStandardInput, dos::data_segment(), uint16_t(uintptr_t(bytes)), uint16_t(count));
        if (got == 0 || got == 0xFFFF) break;
        size_t kept = 0;
        for (uint16_t index = 0; index < got; ++index) {
            if (bytes[index] == kEndOfText) {
                ended_ = true;
                break;
            }
            if (bytes[index] != '\r') bytes[kept++] = bytes[index];
        }
        if (kept > 0) return kept;
    }
    ended_ = true;
    return 0;
}

DosAnswers the_answers;

// ---- Command line -------------------------------------------------------------

// The PSP's command tail (offset 80h: its length, then the text) split at
// spaces and tabs, as the DOS C runtimes split it.
char command_tail[128];
char* arguments[66];
// DOS passes no program name to the tail; no program reads it.
char no_name[] = "";

int16_t split_command_line() {
    const uint16_t psp = dos::psp_segment();
    uint8_t length = far_peek(FarPtr{0x80, psp});
    if (length > 126) length = 126;
    for (uint8_t index = 0; index < length; ++index)
        command_tail[index] = char(far_peek(FarPtr{uint16_t(0x81 + index), psp}));
    command_tail[length] = '\0';
    int16_t count = 0;
    arguments[count++] = no_name;
    for (char* cursor = command_tail; *cursor != '\0';) {
        if (*cursor == ' ' || *cursor == '\t' || *cursor == '\r') {
            *cursor++ = '\0';
            continue;
        }
        arguments[count++] = cursor;
        while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t' && *cursor != '\r') ++cursor;
    }
    arguments[count] = nullptr;
    return count;
}

}  // namespace

// ---- The interface --------------------------------------------------------------

uint32_t far_memory_free() {
    dos::Registers registers;
    registers.ax = 0x4800;
    registers.bx = 0xFFFF;  // more than there can be: DOS answers with the largest block
    dos::call(registers);
    return uint32_t(registers.bx) * 16u;
}

FarPtr far_alloc_zeroed(uint32_t size_bytes) {
    if (size_bytes == 0 || size_bytes > 0xFFFF0u) return FarPtr{0, 0};
    const uint16_t segment = dos::allocate_paragraphs(uint16_t((size_bytes + 15u) / 16u));
    if (segment == 0) return FarPtr{0, 0};
    zero_far(FarPtr{0, segment}, size_bytes);
    return FarPtr{0, segment};
}

// A block from DOS, from offset 0 of its own segment: the data segment,
// which also holds the texts, the data and the stack, has no room for 65534
// bytes more.
NearBlock near_alloc_zeroed(uint16_t size_bytes) {
    if (size_bytes == 0) return NearBlock{0, 0};
    const uint16_t segment = dos::allocate_paragraphs(uint16_t((uint32_t(size_bytes) + 15u) / 16u));
    if (segment == 0) return NearBlock{0, 0};
    zero_far(FarPtr{0, segment}, size_bytes);
    return NearBlock{0, segment};
}

void interrupts_disable() { __asm__ volatile("cli" ::: "memory"); }
void interrupts_enable() { __asm__ volatile("sti" ::: "memory"); }

void flags_write(uint16_t flags) { __asm__ volatile("pushw %w0\n\tpopfw" : : "r"(flags) : "memory", "cc"); }

uint16_t flags_read() {
    uint16_t flags;
    __asm__ volatile("pushfw\n\tpopw %w0" : "=r"(flags) : : "memory");
    return flags;
}

FarPtr vector_get(uint8_t number) {
    uint16_t segment;
    uint16_t offset;
    uint16_t function = uint16_t(0x3500 | number);
    __asm__ volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                     : "=b"(offset), "=r"(segment), "+a"(function)
                     :
                     : "memory");
    return FarPtr{offset, segment};
}

void vector_set(uint8_t number, FarPtr routine) {
    dos::Registers registers;
    registers.ax = uint16_t(0x2500 | number);
    registers.dx = routine.offset;
    registers.ds = routine.segment;
    dos::call(registers);
}

// Each routine gets a stub of its own in the code segment; the programs have
// at most two.
FarPtr routine_address(InterruptRoutine routine) {
    char* const stubs[] = {interrupt_stub_0, interrupt_stub_1};
    uint16_t code_segment;
    __asm__("movw %%cs, %w0" : "=r"(code_segment));
    unsigned slot = 0;
    while (slot < 1 && interrupt_routines[slot] != nullptr && interrupt_routines[slot] != routine) ++slot;
    interrupt_routines[slot] = routine;
    return FarPtr{uint16_t(uintptr_t(stubs[slot])), code_segment};
}

// The routine's write is seen because the polled field is volatile; the pass
// itself needs nothing.
void cpu_wait_pass() {}

int16_t dos_open_read(const char* path) { return open_handle(path); }

// A read that would run past the end of its segment stops there.
uint16_t dos_read(int16_t handle, FarPtr destination, uint16_t count) {
    const uint32_t room = 0x10000u - destination.offset;
    if (count > room) count = uint16_t(room);
    return read_handle(handle, destination.segment, destination.offset, count);
}

uint32_t dos_file_length(int16_t handle) {
    const uint32_t position = seek(handle, 1, 0);
    const uint32_t length = seek(handle, 2, 0);
    seek(handle, 0, position);
    return length;
}

void dos_close(int16_t handle) {
    dos::Registers registers;
    registers.ax = 0x3E00;
    registers.bx = uint16_t(handle);
    dos::call(registers);
}

// The near program's one stream: a handle, read straight into the caller's
// block.
struct Stream {
    int16_t handle;
};

namespace {
Stream the_stream;
}

Stream* stream_open_rb(const char* path) {
    the_stream.handle = open_handle(path);
    return the_stream.handle == -1 ? nullptr : &the_stream;
}

void stream_rewind(Stream* stream) { seek(stream->handle, 0, 0); }

uint32_t stream_length(Stream* stream) { return dos_file_length(stream->handle); }

// The block's offsets stay within its segment, so no request crosses its end.
uint16_t stream_read(NearBlock destination, uint16_t item_bytes, uint16_t count, Stream* stream) {
    const uint32_t wanted = uint32_t(item_bytes) * count;
    if (wanted == 0) return 0;
    uint32_t done = 0;
    while (done < wanted) {
        uint32_t request = wanted - done;
        if (request > 0xFFFEu) request = 0xFFFEu;
        const uint16_t got =
            read_handle(stream->handle, destination.segment, uint16_t(destination.offset + done), uint16_t(request));
        if (got == 0 || got == 0xFFFF) break;
        done += got;
    }
    return uint16_t(done / item_bytes);
}

void stream_close(Stream* stream) { dos_close(stream->handle); }

// Only a screen is cleared: redirected output gets no control codes.
void console_clear_screen() {
    if (!is_console(kStandardOutput, 0x02)) return;
    // Scroll the whole 80 x 25 window blank (attribute 07h), cursor top left.
    bios_video(0x0600, 0x0700, 0x0000, 0x184F);
    bios_video(0x0200, 0x0000, 0x0000, 0x0000);
}

void console_out(const char* text) { write_text(kStandardOutput, text); }
void console_error(const char* text) { write_text(kStandardError, text); }

ConsoleRead console_read_line(char* buffer, uint16_t size) { return the_answers.read_line(buffer, size); }
ConsoleRead console_read_number(int16_t& value) { return the_answers.read_number(value); }

// From a file, the first character of a line of its own; from the keyboard,
// one key by function 07h (no echo, no Ctrl-C check), an extended key coming
// as 0 and its scan code, both one keystroke.
ConsoleRead console_read_key(char& key) {
    if (!is_console(kStandardInput, 0x01)) {
        console::Keystroke keystroke;
        const ConsoleRead result = the_answers.read_key_line(keystroke);
        if (result == ConsoleRead::done) key = char(keystroke.bytes[0]);
        return result;
    }
    the_answers.key_read_elsewhere();
    dos::Registers registers;
    registers.ax = 0x0700;
    dos::call(registers);
    key = char(registers.ax & 0xFF);
    if (key == '\0') {
        registers.ax = 0x0700;
        dos::call(registers);
    }
    return ConsoleRead::done;
}

// On the screen through the BIOS, whatever standard output is.
void console_show_char(char character) { bios_video(uint16_t(0x0E00 | uint8_t(character)), 0x0007, 0, 0); }

void process_exit(int16_t status) {
    ports_finish();
    __asm__ volatile("int $0x21" : : "a"(uint16_t(0x4C00 | uint8_t(status))));
    __builtin_unreachable();
}

void dos_main() {
    ports_start();
    const int16_t count = split_command_line();
    program_entry(count, arguments);
    process_exit(0);
}
