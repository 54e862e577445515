// Message send trampolines for x86-64 (System V).
//
// Each probes the cache of the class that the message starts at and jumps to
// the method, so the method receives the caller's registers and stack as they
// were. On a miss the argument registers (and rax, and xmm0-7) are saved
// around standin_lookup, which fills the cache or answers with a zeroing
// method for an unemulated message. A message to nil answers zero in rax, rdx,
// xmm0 and xmm1; the structure-returning send calls standin_stret_to_nil
// first, because a real nil receiver leaves the caller's structure untouched.
//
// Cache layout (runtime.h): +0 byte mask, +8 count, +16 slots of
// (selector, IMP). The first slot is (selector * 2) & byte mask, then every
// following slot, wrapping; an empty slot ends the probe.

        .text

// SAVE_ARGS / RESTORE_ARGS keep every register a method may take arguments in.
.macro SAVE_ARGS
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq    $192, %rsp
        movq    %rdi, 0(%rsp)
        movq    %rsi, 8(%rsp)
        movq    %rdx, 16(%rsp)
        movq    %rcx, 24(%rsp)
        movq    %r8, 32(%rsp)
        movq    %r9, 40(%rsp)
        movq    %rax, 48(%rsp)
        movups  %xmm0, 64(%rsp)
        movups  %xmm1, 80(%rsp)
        movups  %xmm2, 96(%rsp)
        movups  %xmm3, 112(%rsp)
        movups  %xmm4, 128(%rsp)
        movups  %xmm5, 144(%rsp)
        movups  %xmm6, 160(%rsp)
        movups  %xmm7, 176(%rsp)
.endm

.macro RESTORE_ARGS
        movq    0(%rsp), %rdi
        movq    8(%rsp), %rsi
        movq    16(%rsp), %rdx
        movq    24(%rsp), %rcx
        movq    32(%rsp), %r8
        movq    40(%rsp), %r9
        movq    48(%rsp), %rax
        movups  64(%rsp), %xmm0
        movups  80(%rsp), %xmm1
        movups  96(%rsp), %xmm2
        movups  112(%rsp), %xmm3
        movups  128(%rsp), %xmm4
        movups  144(%rsp), %xmm5
        movups  160(%rsp), %xmm6
        movups  176(%rsp), %xmm7
        leave
        .cfi_def_cfa %rsp, 8
        .cfi_restore %rbp
.endm

// PROBE cache_reg, sel_reg, miss_label, pushed: jumps to the cached method
// or to miss. Uses r10; cache_reg holds the cache. With pushed=1 one word the
// caller pushed is dropped before the jump.
.macro PROBE cache, sel, miss, pushed=0
        movq    \sel, %r10
        addq    %r10, %r10
        andq    (\cache), %r10
1:
        cmpq    16(\cache,%r10), \sel
        je      2f
        cmpq    $0, 16(\cache,%r10)
        je      \miss
        addq    $16, %r10
        andq    (\cache), %r10
        jmp     1b
2:
.if \pushed
        movq    24(\cache,%r10), \cache
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        jmpq    *\cache
.else
        jmpq    *24(\cache,%r10)
.endif
.endm

        .globl  objc_msgSend
        .type   objc_msgSend, @function
        .p2align 4
objc_msgSend:
        .cfi_startproc
        testq   %rdi, %rdi
        je      .Lsend_nil
        movq    (%rdi), %r11
        movq    16(%r11), %r11
        PROBE   %r11, %rsi, .Lsend_miss
.Lsend_miss:
        SAVE_ARGS
        movq    %rdi, %rdx
        movq    (%rdi), %rdi
        xorl    %ecx, %ecx
        call    standin_lookup@PLT
        movq    %rax, %r11
        RESTORE_ARGS
        jmpq    *%r11
.Lsend_nil:
        xorl    %eax, %eax
        xorl    %edx, %edx
        pxor    %xmm0, %xmm0
        pxor    %xmm1, %xmm1
        ret
        .cfi_endproc
        .size   objc_msgSend, .-objc_msgSend

// The structure result's address comes first: rdi result, rsi receiver, rdx selector.
        .globl  objc_msgSend_stret
        .type   objc_msgSend_stret, @function
        .p2align 4
objc_msgSend_stret:
        .cfi_startproc
        testq   %rsi, %rsi
        je      .Lstret_nil
        movq    (%rsi), %r11
        movq    16(%r11), %r11
        PROBE   %r11, %rdx, .Lstret_miss
.Lstret_miss:
        SAVE_ARGS
        movq    %rsi, %r10
        movq    (%rsi), %rdi
        movq    %rdx, %rsi
        movq    %r10, %rdx
        movl    $1, %ecx
        call    standin_lookup@PLT
        movq    %rax, %r11
        RESTORE_ARGS
        jmpq    *%r11
.Lstret_nil:
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        movq    %rdx, %rdi
        call    standin_stret_to_nil@PLT
        popq    %rax
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   objc_msgSend_stret, .-objc_msgSend_stret

// rdi points at {receiver, class to start the search at}.
        .globl  objc_msgSendSuper
        .type   objc_msgSendSuper, @function
        .p2align 4
objc_msgSendSuper:
        .cfi_startproc
        movq    8(%rdi), %r11
        movq    (%rdi), %rdi
        testq   %rdi, %rdi
        je      .Lsuper_nil
        pushq   %r11
        .cfi_adjust_cfa_offset 8
        movq    16(%r11), %r11
        PROBE   %r11, %rsi, .Lsuper_miss, 1
.Lsuper_miss:
        .cfi_adjust_cfa_offset 8
        popq    %r11
        .cfi_adjust_cfa_offset -8
        SAVE_ARGS
        movq    %rdi, %rdx
        movq    %r11, %rdi
        movl    $2, %ecx
        call    standin_lookup@PLT
        movq    %rax, %r11
        RESTORE_ARGS
        jmpq    *%r11
.Lsuper_nil:
        xorl    %eax, %eax
        xorl    %edx, %edx
        pxor    %xmm0, %xmm0
        pxor    %xmm1, %xmm1
        ret
        .cfi_endproc
        .size   objc_msgSendSuper, .-objc_msgSendSuper

// The answer of an unemulated message: zero in every result register.
        .globl  standin_zero
        .type   standin_zero, @function
        .p2align 4
standin_zero:
        .cfi_startproc
        xorl    %eax, %eax
        xorl    %edx, %edx
        pxor    %xmm0, %xmm0
        pxor    %xmm1, %xmm1
        ret
        .cfi_endproc
        .size   standin_zero, .-standin_zero

// The same for a structure result: the largest such result (a rectangle) is zeroed.
        .globl  standin_zero_stret
        .type   standin_zero_stret, @function
        .p2align 4
standin_zero_stret:
        .cfi_startproc
        pxor    %xmm0, %xmm0
        movups  %xmm0, (%rdi)
        movups  %xmm0, 16(%rdi)
        movq    %rdi, %rax
        ret
        .cfi_endproc
        .size   standin_zero_stret, .-standin_zero_stret

        .section .note.GNU-stack,"",@progbits
