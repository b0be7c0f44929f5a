// HARNESS.COM: runs a table of cases in one DOS session, for the tests that
// set the DOS programs beside the host build. DOS has no "2>", so the harness
// does the redirection itself.
//
//   HARNESS CASES.TXT
//
// Each line of the table is "NAME [@PARAGRAPHS] PROGRAM ARGUMENTS...". For
// each case the harness puts NAME.IN on standard input (without it standard
// input stays the keyboard, and the harness creates KEYS.ON to have the
// test's keys typed) and NAME.OUT and NAME.ERR on standard output and error,
// runs PROGRAM (function 4B00h) with the arguments as its command tail, and
// writes its exit code (function 4Dh) to NAME.RC; a trace build's PORTS.TXT becomes NAME.PRT. With @PARAGRAPHS the
// harness holds all of DOS's largest free block but that many paragraphs
// while the program runs, so that the program finds about that much free.
#include "basics/text.h"
#include "dos/dos_services.h"
#include "platform/platform.h"

namespace {

// The parameter block of function 4B00h.
struct [[gnu::packed]] ExecBlock {
    uint16_t environment;  // 0: a copy of the harness's own
    FarPtr command_tail;
    FarPtr first_fcb;
    FarPtr second_fcb;
};

}  // namespace

// Function 4B00h saves no register, the stack pointer included on some DOS
// versions: the stack is kept in the code segment across the call. 0 when
// the program ran, else DOS's error code.
extern "C" uint16_t harness_exec(const char* path, ExecBlock* block);
__asm__(R"(
    .text
    .globl harness_exec
harness_exec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %edx
    movl 24(%esp), %ebx
    pushw %ds
    pushw %es
    movw %ds, %ax
    movw %ax, %es
    movw %ss, %cs:exec_saved_ss
    movw %sp, %cs:exec_saved_sp
    movw $0x4B00, %ax
    int $0x21
    cli
    movw %cs:exec_saved_ss, %ss
    movw %cs:exec_saved_sp, %sp
    sti
    popw %es
    popw %ds
    jc 1f
    xorl %eax, %eax
1:  movzwl %ax, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
exec_saved_ss: .word 0
exec_saved_sp: .word 0
)");

namespace {

constexpr uint16_t kCaseTableBytes = 16384;
char case_table[kCaseTableBytes];
char command_tail[130];
char path[80];

bool dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const char* text, uint16_t* result = nullptr) {
    dos::Registers registers;
    registers.ax = ax;
    registers.bx = bx;
    registers.cx = cx;
    registers.dx = uint16_t(uintptr_t(text));
    const bool ok = dos::call(registers);
    if (result != nullptr) *result = registers.ax;
    return ok;
}

// NAME.EXTENSION in path.
const char* case_file(const char* name, const char* extension) {
    uint16_t length = 0;
    for (; name[length] != '\0' && length < 70; ++length) path[length] = name[length];
    path[length++] = '.';
    for (; *extension != '\0'; ++extension) path[length++] = *extension;
    path[length] = '\0';
    return path;
}

uint16_t create(const char* name) {
    uint16_t handle = 0;
    dos_call(0x3C00, 0, 0, name, &handle);
    return handle;
}

void close(uint16_t handle) { dos_call(0x3E00, handle, 0, nullptr); }

// Handle `to` becomes a copy of `from` (function 46h).
void redirect(uint16_t from, uint16_t to) { dos_call(0x4600, from, to, nullptr); }

uint16_t duplicate(uint16_t handle) {
    uint16_t copy = 0;
    dos_call(0x4500, handle, 0, nullptr, &copy);
    return copy;
}

void write_text(uint16_t handle, const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') ++length;
    dos::write_bytes(handle, text, length);
}

// The size of DOS's largest free block (function 48h).
uint16_t largest_free_paragraphs() {
    dos::Registers registers;
    registers.ax = 0x4800;
    registers.bx = 0xFFFF;
    dos::call(registers);
    return registers.bx;
}

// Function 49h.
void free_block(uint16_t segment) {
    uint16_t function = 0x4900;
    __asm__ volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                     : "+a"(function)
                     : "r"(segment)
                     : "memory", "cc");
}

// The largest free block but `left` paragraphs, held; 0 when less is free.
uint16_t hold_memory_but(uint16_t left) {
    const uint16_t largest = largest_free_paragraphs();
    return largest > left ? dos::allocate_paragraphs(uint16_t(largest - left)) : 0;
}

uint16_t paragraph_count(const char* text) {
    uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = uint16_t(value * 10 + (*text - '0'));
    return value;
}

void run_case(char* name, uint16_t free_paragraphs, char* program, const char* arguments) {
    // The command tail: its length, a space, the arguments, CR.
    uint8_t length = 0;
    command_tail[1 + length++] = ' ';
    for (; *arguments != '\0' && length < 126; ++arguments) command_tail[1 + length++] = *arguments;
    command_tail[0] = char(length);
    command_tail[1 + length] = '\r';

    dos_call(0x4100, 0, 0, "PORTS.TXT");
    const uint16_t saved[3] = {duplicate(0), duplicate(1), duplicate(2)};
    uint16_t input = 0;
    const bool has_input = dos_call(0x3D00, 0, 0, case_file(name, "IN"), &input);
    const uint16_t output = create(case_file(name, "OUT"));
    const uint16_t error = create(case_file(name, "ERR"));
    if (has_input) redirect(input, 0);
    if (!has_input) close(create("KEYS.ON"));
    redirect(output, 1);
    redirect(error, 2);
    if (has_input) close(input);
    close(output);
    close(error);

    const uint16_t psp = dos::psp_segment();
    ExecBlock block{0, FarPtr{uint16_t(uintptr_t(command_tail)), dos::data_segment()}, FarPtr{0x5C, psp},
                    FarPtr{0x6C, psp}};
    const uint16_t held = free_paragraphs != 0 ? hold_memory_but(free_paragraphs) : 0;
    const uint16_t failure = harness_exec(program, &block);
    if (held != 0) free_block(held);

    for (uint16_t handle = 0; handle < 3; ++handle) {
        redirect(saved[handle], handle);
        close(saved[handle]);
    }

    // The exit code, or how the program failed to run or to end.
    uint16_t status = 0;
    dos_call(0x4D00, 0, 0, nullptr, &status);
    const uint16_t code_file = create(case_file(name, "RC"));
    if (failure != 0) {
        write_text(code_file, "not run ");
        status = failure;
    } else if ((status >> 8) != 0) {
        write_text(code_file, "ended by ");
        status >>= 8;
    }
    write_text(code_file, decimal_text(uint8_t(status)).digits);
    write_text(code_file, "\n");
    close(code_file);

    dos_call(0x4100, 0, 0, case_file(name, "PRT"));
    dos::Registers rename;
    rename.ax = 0x5600;
    rename.dx = uint16_t(uintptr_t("PORTS.TXT"));
    // ES:DI names the new file; ES is the data segment already.
    __asm__ volatile("int $0x21" : "+a"(rename.ax), "+d"(rename.dx) : "D"(case_file(name, "PRT")) : "memory", "cc");
}

char* skip_blanks(char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// Ends the word at text and returns what follows it.
char* end_word(char* text) {
    while (*text != '\0' && *text != ' ' && *text != '\t') ++text;
    if (*text != '\0') *text++ = '\0';
    return text;
}

}  // namespace

void program_entry(int16_t argument_count, char** arguments) {
    if (argument_count != 2) {
        console_error("usage: HARNESS CASES.TXT\n");
        process_exit(-1);
    }
    const int16_t table = dos_open_read(arguments[1]);
    if (table == -1) {
        console_error("HARNESS: cannot open the case table\n");
        process_exit(-1);
    }
    const uint16_t length =
        dos_read(table, FarPtr{uint16_t(uintptr_t(case_table)), dos::data_segment()}, kCaseTableBytes - 1);
    dos_close(table);
    if (length == 0xFFFF || length == kCaseTableBytes - 1) {
        console_error("HARNESS: the case table cannot be read whole\n");
        process_exit(-1);
    }
    case_table[length] = '\0';
    for (char* line = case_table; *line != '\0';) {
        char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        char* next = *end == '\0' ? end : end + 1;
        *end = '\0';
        if (end > line && end[-1] == '\r') end[-1] = '\0';
        char* name = skip_blanks(line);
        char* program = skip_blanks(end_word(name));
        uint16_t free_paragraphs = 0;
        if (*program == '@') {
            free_paragraphs = paragraph_count(program + 1);
            program = skip_blanks(end_word(program));
        }
        char* rest = skip_blanks(end_word(program));
        if (*name != '\0' && *program != '\0') run_case(name, free_paragraphs, program, rest);
        line = next;
    }
}
