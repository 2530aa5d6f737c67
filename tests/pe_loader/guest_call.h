// Calls foreign 32-bit code on a stack of the caller's choosing and records
// the machine state it leaves behind (i386 only).
#pragma once

#include <cstdint>

extern "C" {

struct GuestState {
    // In: loaded before the call. Out: as the callee left them.
    uint32_t ebx, esi, edi, ebp;
    // Out only.
    uint32_t eax, esp, eflags, mxcsr;
    uint16_t fpu_control, fpu_status, fpu_tags;
};

// Switches to `stack` (which holds the arguments, lowest first), calls
// `function` with EBX, ESI, EDI and EBP from `state`, fills in `state`, and
// switches back. A fault inside `function` does not return here: the signal
// handler must jump out.
void guest_call(uint32_t function, uint32_t stack, GuestState* state);

}  // extern "C"
