// Port access on DOS, recorded: the trace build of the programs keeps every
// port access of the run in far memory and writes it to PORTS.TXT in the
// current directory when the program exits, one access a line in the port
// trace's format without the time ("out 0x42 0x21", "in 0x61 0x30"), so that
// the sequence can be set beside the virtual PC's.
//
// A record is two bytes: the port, with bit 7 set for a read, and the value.
// The programs use only ports below 80h.
#include "dos/dos_services.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kTraceParagraphs = 0x4000;  // 256 KB: 131072 accesses
constexpr uint32_t kCapacity = uint32_t(kTraceParagraphs) * 16u / 2u;
constexpr uint8_t kReadBit = 0x80;

uint16_t trace_segment = 0;
uint32_t recorded = 0;
bool lost = false;  // an access came when the buffer was full

FarPtr record_address(uint32_t index) {
    const uint32_t linear = index * 2u;
    return FarPtr{uint16_t(linear & 0xF), uint16_t(trace_segment + (linear >> 4))};
}

void record(uint16_t port, uint8_t value, uint8_t direction) {
    if (trace_segment == 0 || recorded == kCapacity) {
        lost = true;
        return;
    }
    const FarPtr address = record_address(recorded++);
    far_poke(address, uint8_t((port & 0x7F) | direction));
    far_poke(FarPtr{uint16_t(address.offset + 1), address.segment}, value);
}

// The trace file's text, written in pieces of a buffer's worth.
char buffer[512];
uint16_t used = 0;
uint16_t file = 0;

void flush() {
    dos::write_bytes(file, buffer, used);
    used = 0;
}

void put(const char* text) {
    for (; *text != '\0'; ++text) {
        if (used == sizeof buffer) flush();
        buffer[used++] = *text;
    }
}

void put_hex(uint8_t value) {
    const char digits[] = "0123456789abcdef";
    const char text[] = {'0', 'x', digits[value >> 4], digits[value & 0xF], '\0'};
    put(text);
}

}  // namespace

void port_write(uint16_t port, uint8_t value) {
    record(port, value, 0);
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

uint8_t port_read(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    record(port, value, kReadBit);
    return value;
}

void ports_start() { trace_segment = dos::allocate_paragraphs(kTraceParagraphs); }

void ports_finish() {
    dos::Registers registers;
    registers.ax = 0x3C00;  // create, or empty what is there
    registers.dx = uint16_t(uintptr_t("PORTS.TXT"));
    if (!dos::call(registers)) return;
    file = registers.ax;
    for (uint32_t index = 0; index < recorded; ++index) {
        const FarPtr address = record_address(index);
        const uint8_t port = far_peek(address);
        put((port & kReadBit) != 0 ? "in " : "out ");
        put_hex(uint8_t(port & ~kReadBit));
        put(" ");
        put_hex(far_peek(FarPtr{uint16_t(address.offset + 1), address.segment}));
        put("\n");
    }
    if (lost != 0) put("lost: the trace buffer is full\n");
    flush();
    registers.ax = 0x3E00;
    registers.bx = file;
    dos::call(registers);
}
