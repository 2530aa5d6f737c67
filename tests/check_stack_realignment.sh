#!/bin/sh
# The static half of the 32-bit DLL's stack-alignment proof: in the
# disassembly, every function that addresses its stack (through ESP or EBP)
# with an instruction that needs an aligned operand first realigns its frame
# (AND ESP with -16, -32 or -64) to at least that alignment. 32-bit Windows
# callers guarantee only 4 bytes. Legacy SSE instructions with a 16-byte
# memory operand need 16, VEX aligned moves need their width (32 for YMM).
# EBP-based accesses count as aligned only when EBP was copied from the
# realigned ESP.
#
# Where GCC puts each slot inside the realigned frame, and accesses through
# other registers, are checked when the code runs: tests/qemu_dll_test.cpp
# calls the DLL at every stack offset on an emulator that faults on every
# misaligned one.
#
#   check_stack_realignment.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2

"$objdump" -d --no-show-raw-insn -C "$dll" | awk '
function alignment_of(mask,   tail, n) {       # 0xffffffc0 -> 64
    tail = substr(mask, length(mask) - 1)
    if (tail == "f0") return 16
    if (tail == "e0") return 32
    if (tail == "c0") return 64
    if (tail == "80") return 128
    if (tail == "00") return 256
    return 8
}
function needed(mnemonic, operands) {
    if (mnemonic ~ /^vmov(ap[sd]|dqa|dqa32|dqa64|ntp[sd]|ntdq|ntdqa)$/)
        return operands ~ /%zmm/ ? 64 : operands ~ /%ymm/ ? 32 : 16
    if (mnemonic ~ /^v/ || operands !~ /%xmm/) return 1
    # Legacy SSE: unaligned or narrower operands, and scalars, are exempt.
    if (mnemonic ~ /^(movup[sd]|movdqu|lddqu|mov[lh]p[sd]|movq|movd|movddup|cvtps2pd|cvtdq2pd|pinsr|pextr)/) return 1
    if (mnemonic ~ /s[sd]$/ || mnemonic ~ /(ss2|sd2|2ss|2sd)/) return 1
    return 16
}
/^[0-9a-f]+ <.*>:$/ {
    name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", name)
    functions++
    realigned = 0
    ebp_aligned = 0
    next
}
$2 == "and" && $3 ~ /^\$0xf+[0-9a-f]*,%esp$/ {
    realigned = alignment_of(substr($3, 2, index($3, ",") - 2))
    realigning++
    next
}
$2 == "mov" && $3 == "%esp,%ebp" { ebp_aligned = realigned; next }
$0 ~ /\(%e(sp|bp)[,)]/ {
    need = needed($2, $3)
    if (need <= 1) next
    checked++
    have = $3 ~ /\(%esp[,)]/ ? realigned : ebp_aligned
    if (have < need) {
        printf "%s: %s %s needs %d-byte stack alignment; the frame is aligned to %d\n", name, $2, $3, need, have < 4 ? 4 : have
        bad++
    }
}
END {
    if (functions == 0) { print "no function symbols in the disassembly"; exit 1 }
    printf "%d functions, %d realigning their frame; %d stack accesses that need alignment, %d unproven\n", functions, realigning, checked, bad
    exit bad > 0
}'
