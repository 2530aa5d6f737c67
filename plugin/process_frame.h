#pragma once

#include "host_records.h"

extern "C" {
// The per-frame callback: filters the luma of the frame's edit buffer in
// place with the three slider values of `table`, and returns 1.
int32_t VF_CDECL ProcessFrame(FilterTable* table, FrameInfo* frame);
}
