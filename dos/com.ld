/* A Bliptone DOS program as a .COM file: the code at PSP:0100 in the PSP's
   segment, the data in a segment of its own that starts at the first
   paragraph after the code (see start.S). Addresses of code are offsets in
   the code segment, addresses of data offsets in the data segment. The
   data segment ends at the top of the stack: the program keeps that much
   of the memory DOS gives it and hands the rest back. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 1024;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.start))
        *(.text .text.*)
    }
    . = ALIGN(16);
    code_end = .;
    code_paragraphs = code_end / 16;

    /* Offset 0 of the data segment holds nothing, so no object's address is
       a null pointer. */
    .data 0 : AT(code_end) {
        LONG(0) LONG(0) LONG(0) LONG(0)
        *(.rodata .rodata.*)
        *(.data .data.*)
    }
    .bss (NOLOAD) : {
        zeroed_start = .;
        *(.bss .bss.*)
        *(COMMON)
        zeroed_end = .;
    }
    . = ALIGN(16);
    stack_bottom = .;
    . += STACK_BYTES;
    stack_top = .;
    data_paragraphs = stack_top / 16;
    program_paragraphs = code_paragraphs + data_paragraphs;

    /* Kept, so that the ASSERT below sees any; none is run. */
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run on DOS")
ASSERT(code_end <= 0x10000, "the code does not fit its segment")
ASSERT(stack_top <= 0xFFF0, "the data and the stack do not fit their segment")
