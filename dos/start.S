// Start-up of a Bliptone DOS program (.COM), and the entry stubs of its
// interrupt routines.
//
// Memory: DOS loads the image at PSP:0100. The code runs there, in the PSP's
// segment (CS); the image's data part starts at the first paragraph after
// the code and becomes a data segment of its own (DS = ES = SS): constants,
// data, zeroed data and the stack, which ends the segment. The compiler's
// code assumes one flat segment for data and stack, so SS stays equal to
// DS; far memory, BLIPNEAR's sample block among it, comes from DOS and is
// reached only through FS (see inline/platform_inline.h).
//
// The compiled code uses 32-bit operands throughout, so it needs an 80386.
// The first instructions are plain 8086 code that refuses an 8086/8088 and
// an 80286 before any 32-bit instruction runs.

    .code16
    .section .start, "ax"
    .globl _start
_start:
    // An 8086/8088 keeps FLAGS bits 12 to 15 set; an 80286 in real mode
    // keeps bits 12 to 14 clear; an 80386 stores what it is given.
    pushf
    pushf
    pop %ax
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je 1f
    mov $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    test $0x7000, %ax
    jz 1f
    popf

    // The block DOS gave the program must hold the code and the data
    // segment up to the top of the stack (the PSP's word 2 is the segment
    // just past the block).
    mov %cs, %ax
    add $code_paragraphs, %ax
    mov %ds:2, %cx
    sub %ax, %cx
    jb 2f
    cmp $data_paragraphs, %cx
    jb 2f

    // Give the rest back to DOS, so far memory and child programs can use it.
    mov %ax, %dx
    mov %cs, %bx
    mov %bx, %es
    mov $program_paragraphs, %bx
    mov $0x4A, %ah
    int $0x21
    jc 2f

    // From here the 80386 is known to be there.
    mov %dx, %cs:program_data_segment
    mov %cs, %bx
    mov %dx, %ds
    mov %dx, %es
    mov %dx, %ss
    movl $stack_top, %esp
    // The zeroed data follows the image's data.
    movl $zeroed_start, %edi
    movl $zeroed_end, %ecx
    subl %edi, %ecx
    xor %al, %al
    cld
    rep stosb
    mov %bx, psp_segment
    // The compiled code returns with a 32-bit RET: call it with a 32-bit CALL.
    calll dos_main

1:  // Too old a processor.
    popf
    mov $processor_message, %dx
    mov $(processor_message_end - processor_message), %cx
    jmp 3f
2:  mov $memory_message, %dx
    mov $(memory_message_end - memory_message), %cx
3:  // DS is still the PSP's segment, which holds this code and its texts.
    mov $2, %bx
    mov $0x40, %ah
    int $0x21
    mov $0x4CFF, %ax
    int $0x21

processor_message:
    .ascii "\r\nERROR:  80386 or better processor required\r\n"
processor_message_end:
memory_message:
    .ascii "\r\nERROR:  Not enough memory to run\r\n"
memory_message_end:

// The program's data segment, where interrupt entry can find it.
    .globl program_data_segment
program_data_segment:
    .word 0

// ---- Interrupt entry ---------------------------------------------------------
// One stub per routine slot (dos/platform.cpp hands them out): save every
// register the routine may change, make the program's data segment
// addressable, switch to a stack of its own (the interrupted stack may be
// anybody's, and SS must equal DS for the compiled code), call the routine,
// put everything back, IRET. Routines run with interrupts disabled and never
// enable them, so entries never nest and one saved stack pointer is enough.

    .section .text.interrupt_entry, "ax"
    .globl interrupt_stub_0, interrupt_stub_1
interrupt_stub_0:
    pushal
    mov $0, %si
    jmp interrupt_entry
interrupt_stub_1:
    pushal
    mov $4, %si
interrupt_entry:
    push %ds
    push %es
    push %fs
    push %gs
    mov %cs:program_data_segment, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ss, interrupted_stack + 4
    movl %esp, interrupted_stack
    mov %ax, %ss
    movl $interrupt_stack_top, %esp
    cld
    movzwl %si, %esi
    calll *interrupt_routines(%esi)
    lssl interrupted_stack, %esp
    pop %gs
    pop %fs
    pop %es
    pop %ds
    popal
    iret

    .section .bss.interrupt_entry, "aw", @nobits
    .balign 4
interrupted_stack:
    .skip 8
    .skip 1024
interrupt_stack_top:
    .section .note.GNU-stack, "", @progbits
