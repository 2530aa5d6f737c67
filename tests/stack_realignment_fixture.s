# Functions for the self-test of check_stack_realignment.sh: one that keeps
# the rule, three that break it.
        .text
_keeps_the_rule:
        push    %ebp
        mov     %esp, %ebp
        and     $-32, %esp
        sub     $64, %esp
        vmovapd %ymm0, (%esp)
        movapd  %xmm0, 32(%esp)
        leave
        ret
_never_realigns:
        sub     $60, %esp
        vmovapd %ymm0, (%esp)
        add     $60, %esp
        ret
_realigns_too_little:
        push    %ebp
        mov     %esp, %ebp
        and     $-16, %esp
        sub     $64, %esp
        vmovapd %ymm0, (%esp)
        movapd  %xmm0, 32(%esp)
        leave
        ret
_uses_the_unaligned_ebp:
        push    %ebp
        mov     %esp, %ebp
        and     $-32, %esp
        movapd  -24(%ebp), %xmm0
        leave
        ret
