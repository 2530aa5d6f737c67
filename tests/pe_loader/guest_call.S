// void guest_call(uint32_t function, uint32_t stack, GuestState* state)
//
// The offsets into GuestState follow guest_call.h.
        .text
        .globl  guest_call
        .type   guest_call, @function
guest_call:
        push    %ebp
        push    %ebx
        push    %esi
        push    %edi
        mov     20(%esp), %eax          // function
        mov     24(%esp), %ecx          // the guest's stack, arguments in place
        mov     28(%esp), %edx          // state
        mov     %esp, host_esp
        mov     %edx, host_state
        mov     %ecx, %esp
        mov     0(%edx), %ebx
        mov     4(%edx), %esi
        mov     8(%edx), %edi
        mov     12(%edx), %ebp
        cld
        call    *%eax
        // From here on only the loader's own memory is touched, and nothing
        // may change EFLAGS before they are read.
        mov     %esp, guest_esp
        mov     %eax, guest_eax
        mov     host_state, %eax
        mov     %ebx, 0(%eax)
        mov     %esi, 4(%eax)
        mov     %edi, 8(%eax)
        mov     %ebp, 12(%eax)
        mov     guest_eax, %ecx
        mov     %ecx, 16(%eax)
        mov     guest_esp, %ecx
        mov     %ecx, 20(%eax)
        stmxcsr 28(%eax)
        fnstenv fpu_env
        fldenv  fpu_env                 // fnstenv masks every x87 exception
        mov     fpu_env, %ecx
        mov     %cx, 32(%eax)
        mov     fpu_env+4, %ecx
        mov     %cx, 34(%eax)
        mov     fpu_env+8, %ecx
        mov     %cx, 36(%eax)
        mov     host_esp, %esp      // no instruction since the call changed EFLAGS
        pushf
        pop     %ecx
        mov     %ecx, 24(%eax)
        cld                             // the loader's own code needs it clear
        pop     %edi
        pop     %esi
        pop     %ebx
        pop     %ebp
        ret
        .size   guest_call, .-guest_call

        .bss
        .align  4
host_esp:       .long 0
host_state:     .long 0
guest_esp:      .long 0
guest_eax:      .long 0
fpu_env:        .space 28

        .section .note.GNU-stack,"",@progbits
