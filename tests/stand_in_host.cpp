// A stand-in for the editor: loads the plug-in module from its file the way
// the editor does, checks the table it hands out, and drives the process
// callback on fixture frames. Built natively (dlopen) and as a Windows
// program (LoadLibrary, run under Wine).
//
//   stand_in_host MODULE
//
// Exit status 0 when every check passed; each failure is printed.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "reference_filter.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Counts failed checks over the whole run; main exits with 0 only while it stays 0.
int failures = 0;

// A failure is printed and counted rather than ending the run, so one run lists every check that
// fails.
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// Compares the bytes up to the terminator with strcmp, with no change of encoding; a null pointer
// never matches.
bool same_bytes(const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

using GetTableFn = FilterTable* (*)();

// Returns null when the module cannot be loaded, after printing why, or when it exports no
// GetFilterTable; the module is not unloaded here, so the table stays usable for the rest of the
// run.
GetTableFn load(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        std::printf("FAIL: LoadLibrary(%s): error %lu\n", path, GetLastError());
        return nullptr;
    }
    return reinterpret_cast<GetTableFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
#else
    // RTLD_NOW resolves all of the module's symbols at load, so a missing one fails here rather
    // than at its first call; RTLD_LOCAL keeps its symbols from later loads.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::printf("FAIL: dlopen: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<GetTableFn>(dlsym(module, "GetFilterTable"));
#endif
}

// Each field of the table is compared with a fixed expected value, and each mismatch is reported
// under its own name.
void check_table(const FilterTable* t) {
    check(t->flags == 0x00040000u, "flags");
    check(t->window_width == 0 && t->window_height == 0, "window size");
    check(same_bytes(t->name, "\x83\x7A\x83\x8B\x83\x6C"), "name");
    check(same_bytes(t->information, "\x83\x7A\x83\x8B\x83\x6C by zemu"), "information text");
    check(t->track_count == 3, "track count");
    const char* labels[3] = {"\x8E\xFC\x94\x67\x90\x94\x31", "\x83\x4A\x83\x62\x83\x67\x95\x9D\x31",
                             "\x82\xB5\x82\xAB\x82\xA2\x92\x6C"};
    const int maximums[3] = {60, 10, 50};
    for (int i = 0; i < 3; ++i) {
        check(same_bytes(t->track_names[i], labels[i]), "slider label " + std::to_string(i));
        check(t->track_defaults[i] == 0, "slider default " + std::to_string(i));
        check(t->track_minimums[i] == 0, "slider minimum " + std::to_string(i));
        check(t->track_maximums[i] == maximums[i], "slider maximum " + std::to_string(i));
    }
    // With no checkboxes counted, the first label and default are still compared.
    check(t->check_count == 0, "check count");
    check(same_bytes(t->check_names[0], "check0"), "check label");
    check(t->check_defaults[0] == 0, "check default");
    check(t->process != nullptr, "process callback");
    check(!t->init && !t->exit && !t->update && !t->window_message, "no other callbacks");
    check(t->track_values == nullptr && t->check_values == nullptr, "value pointers are null");
    check(t->extra_data == nullptr && t->extra_data_size == 0, "no extra data");
    // All kEditorTailWords trailing words must be zero.
    for (int i = 0; i < kEditorTailWords; ++i) check(t->editor_tail[i] == 0, "editor word " + std::to_string(i));
}

// Runs the callback on `frame` as the editor would and compares with the model.
void check_frame(const FilterTable* table, fixture::Frame frame, int centre, int width, int threshold,
                 const std::string& what) {
    // The copy is passed through the reference filter; `frame`, taken by value, is handed to the
    // module's callback, so the caller's frame is left unchanged.
    fixture::Frame expected = frame;
    ref::process(expected.pixels.data(), expected.rows, expected.pitch, centre, width, threshold);
    // The callback must return 1 and leave exactly the pixels the reference filter produced.
    check(fixture::call(table->process, frame, centre, width, threshold, 0x5EED) == 1, what + ": returns 1");
    check(frame == expected, what + ": pixels equal the model");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: stand_in_host MODULE\n");
        return 2;
    }
    const GetTableFn get_table = load(argv[1]);
    if (!get_table) {
        std::printf("FAIL: GetFilterTable not found\n");
        return 1;
    }
    const FilterTable* table = get_table();
    check(table != nullptr, "table address");
    if (!table) return 1;
    // A second call must return the same table address.
    check(get_table() == table, "same address from a second call");
    check_table(table);

    std::mt19937_64 rng(1234);
    // All frames are drawn from one generator seeded with 1234, so their order matters: moving a
    // case changes the pixels of every later one.
    check_frame(table, fixture::random_frame(rng, 6, 123, 0, 4096), 12, 2, 5, "realistic 6x123");
    check_frame(table, fixture::random_frame(rng, 3, 200, -32768, 32767), 20, 10, 50, "full range 3x200");
    check_frame(table, fixture::random_frame(rng, 2, 39, 0, 4096), 1, 1, 1, "pitch 39");
    fixture::Frame alternating(1, 40);
    // Rows alternate between +32767 and -32767, a swing of 65534, run with centre, width and
    // threshold all 0.
    for (int r = 0; r < 40; ++r) alternating.at(0, r).y = int16_t(r % 2 ? -32767 : 32767);
    check_frame(table, alternating, 0, 0, 0, "alternating full scale");

    // Prints the module path and the failure count, whether or not any check failed.
    std::printf("%s: %d failure(s)\n", argv[1], failures);
    return failures == 0 ? 0 : 1;
}
