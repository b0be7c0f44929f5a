// Port access on DOS: the processor's IN and OUT.
#include "dos/dos_services.h"
#include "platform/platform.h"

void port_write(uint16_t port, uint8_t value) { __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }

uint8_t port_read(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void ports_start() {}
void ports_finish() {}
