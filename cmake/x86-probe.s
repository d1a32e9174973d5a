# The smallest 32-bit x86 Linux program: it exits with status 32 through the
# 32-bit system call gate. That it starts and returns 32 shows that the kernel
# executes 32-bit programs, which the 32-bit Wine loader is.
    .text
    .globl _start
_start:
    movl $1, %eax
    movl $32, %ebx
    int $0x80

    .section .note.GNU-stack, "", @progbits
