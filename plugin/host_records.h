// Records exchanged with the video editor. Their layout is the editor's:
// 32-bit little-endian integers, 32-bit pointers, natural alignment, no
// packing. A 64-bit build (only used by test hosts) keeps the field order with
// natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VF_CDECL __cdecl
#else
#define VF_CDECL
#endif

extern "C" {

// One pixel of the edit buffer.
struct PixelYC {
    int16_t y;   // luma
    int16_t cb;  // blue-difference chroma
    int16_t cr;  // red-difference chroma
};

// Locates the frame being filtered. Only the edit buffer, the row count and
// the row pitch are read; the other words belong to the editor. They are
// declared as 32-bit integers so that a 64-bit build has the edit buffer at
// offset 8, the rows at 24 and the pitch at 28.
struct FrameInfo {
    int32_t editor_word0;
    PixelYC* edit_buffer;  // pixel 0 of row 0; rewritten in place
    int32_t editor_word8;
    int32_t editor_word12;
    int32_t rows;
    int32_t row_pitch;  // pixels from one row to the next; also the width cut into blocks
};

struct FilterTable;

using ProcessCallback = int32_t(VF_CDECL*)(FilterTable* table, FrameInfo* frame);
// The editor's other callbacks; this filter registers none, so their
// signatures never matter here.
using UnusedCallback = void (*)();

inline constexpr int kEditorTailWords = 32;

// Describes the filter to the editor, and comes back as the first argument of
// every process call with `track_values` filled in by the editor.
struct FilterTable {
    uint32_t flags;
    int32_t window_width;
    int32_t window_height;
    const char* name;
    int32_t track_count;
    const char* const* track_names;
    const int32_t* track_defaults;
    const int32_t* track_minimums;
    const int32_t* track_maximums;
    int32_t check_count;
    const char* const* check_names;
    const int32_t* check_defaults;
    ProcessCallback process;
    UnusedCallback init;
    UnusedCallback exit;
    UnusedCallback update;
    UnusedCallback window_message;
    int32_t* track_values;  // filled by the editor in the record it passes to `process`
    int32_t* check_values;  // filled by the editor; never read by this filter
    void* extra_data;
    int32_t extra_data_size;
    const char* information;
    // Further fields of the editor's record: zero in this filter's table.
    uint32_t editor_tail[kEditorTailWords];
};

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PixelYC) == 6);
static_assert(offsetof(PixelYC, y) == 0 && offsetof(PixelYC, cb) == 2 && offsetof(PixelYC, cr) == 4);

static_assert(offsetof(FrameInfo, edit_buffer) == 4);
static_assert(offsetof(FrameInfo, rows) == 16);
static_assert(offsetof(FrameInfo, row_pitch) == 20);

static_assert(offsetof(FilterTable, flags) == 0);
static_assert(offsetof(FilterTable, window_width) == 4);
static_assert(offsetof(FilterTable, window_height) == 8);
static_assert(offsetof(FilterTable, name) == 12);
static_assert(offsetof(FilterTable, track_count) == 16);
static_assert(offsetof(FilterTable, track_names) == 20);
static_assert(offsetof(FilterTable, track_defaults) == 24);
static_assert(offsetof(FilterTable, track_minimums) == 28);
static_assert(offsetof(FilterTable, track_maximums) == 32);
static_assert(offsetof(FilterTable, check_count) == 36);
static_assert(offsetof(FilterTable, check_names) == 40);
static_assert(offsetof(FilterTable, check_defaults) == 44);
static_assert(offsetof(FilterTable, process) == 48);
static_assert(offsetof(FilterTable, init) == 52);
static_assert(offsetof(FilterTable, exit) == 56);
static_assert(offsetof(FilterTable, update) == 60);
static_assert(offsetof(FilterTable, window_message) == 64);
static_assert(offsetof(FilterTable, track_values) == 68);
static_assert(offsetof(FilterTable, check_values) == 72);
static_assert(offsetof(FilterTable, extra_data) == 76);
static_assert(offsetof(FilterTable, extra_data_size) == 80);
static_assert(offsetof(FilterTable, information) == 84);
static_assert(offsetof(FilterTable, editor_tail) == 88);
static_assert(sizeof(FilterTable) == 88 + 4 * kEditorTailWords);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Test hosts built for 64 bits rely on this layout.
static_assert(sizeof(PixelYC) == 6);
static_assert(offsetof(FrameInfo, edit_buffer) == 8);
static_assert(offsetof(FrameInfo, rows) == 24);
static_assert(offsetof(FrameInfo, row_pitch) == 28);
static_assert(offsetof(FilterTable, track_values) == 128);
static_assert(offsetof(FilterTable, information) == 160);
#endif
