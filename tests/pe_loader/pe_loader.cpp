// Loads the shipped 32-bit plug-in DLL into a 32-bit Linux process and calls
// it the way the editor does. Built -m32 -static; run under qemu-i386, whose
// CPU model decides which kernel the DLL picks, and which raises a fault on
// every misaligned operand of an aligned SSE or AVX access, as hardware does.
//
//   pe_loader DLL run JOB OUT [--base ADDR]   filter the frames of JOB, write OUT
//   pe_loader DLL frame1080p                  one ProcessFrame on a 1080p picture
//   pe_loader self-test                       show that the checks catch faults
//
// Loading: the sections are mapped at the image base, or relocated when that
// address is taken or --base asks for another; each section then gets its own
// protection (code read and execute, constants read only). Every import points
// at a stub that fails the run when called. The DLL's entry point is not run.
//
// Every call runs on a stack of the loader's own with ESP at entry at each
// 4-byte offset mod 64, and must: return to its caller with ESP where the
// cdecl convention puts it; keep EBX, ESI, EDI, EBP, MXCSR and the x87
// control word, with the x87 stack empty and the direction flag clear; write
// nothing above its arguments, nothing in the DLL's writable sections (no
// state kept between calls), nothing in the records the editor passes, and
// nothing in the frame but whole-block luma samples. Each offset must give
// the same output; the driver compares that output with the model.
//
// JOB: "BCFJOB1\0", a 32-bit frame count, then per frame five 32-bit words
// (rows, pitch, centre, width, threshold) and rows * pitch pixels. OUT: the
// filtered pixels of every frame, in order.
//
// Exit status 0 when every check passed; each failure is printed with FAIL.
#include <cxxabi.h>
#include <signal.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/picture_1080p.h"
#include "guest_call.h"
#include "pe_file.h"
#include "plugin/host_records.h"

static_assert(sizeof(void*) == 4, "the loader runs 32-bit code in its own address space");
static_assert(sizeof(FilterTable) == 88 + 4 * kEditorTailWords && sizeof(FrameInfo) == 24);

namespace {

int failures = 0;

void fail(const char* format, ...) {
    ++failures;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    va_end(args);
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// ---- faults ----------------------------------------------------------------

sigjmp_buf escape;            // where a fault or a stub call returns to
std::string escape_reason;    // what happened
std::string (*describe_address)(uint32_t) = hex;
std::vector<std::string> import_names;

void on_fault(int signal, siginfo_t* info, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const uint32_t eip = uc->uc_mcontext.gregs[REG_EIP], esp = uc->uc_mcontext.gregs[REG_ESP];
    char text[256];
    std::snprintf(text, sizeof text, "signal %d (%s) at %s, esp %s (mod 64: %u), address %s", signal,
                  strsignal(signal), describe_address(eip).c_str(), hex(esp).c_str(), esp % 64,
                  hex(uint32_t(reinterpret_cast<uintptr_t>(info->si_addr))).c_str());
    escape_reason = text;
    siglongjmp(escape, 1);
}

extern "C" void import_trap(uint32_t index) {
    escape_reason = "the DLL called " + (index < import_names.size() ? import_names[index] : "an import");
    siglongjmp(escape, 1);
}

void install_fault_handlers() {
    static std::vector<char> alternate(1 << 16);
    stack_t ss{};
    ss.ss_sp = alternate.data();
    ss.ss_size = alternate.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigaction(s, &sa, nullptr);
}

// ---- calls on a stack of our own ---------------------------------------------

constexpr uint32_t kStackSize = 1 << 20;
constexpr uint32_t kCallerFrame = 256;   // bytes above the arguments that must stay untouched
constexpr uint8_t kStackFill = 0x5A;
const uint32_t kSentinels[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

struct Outcome {
    bool returned = false;
    uint32_t eax = 0;
    std::vector<std::string> problems;  // empty: the call kept every rule
};

class GuestStack {
  public:
    GuestStack() {
        void* p = mmap(nullptr, kStackSize + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("no memory for the guest stack");
        mprotect(p, 4096, PROT_NONE);  // overflow faults
        low_ = static_cast<uint8_t*>(p) + 4096;
    }

    // Calls `function` with ESP at entry congruent to `offset` mod 64.
    Outcome call(uint32_t function, const std::vector<uint32_t>& args, uint32_t offset) {
        uint8_t* const high = low_ + kStackSize;
        const uint32_t base = (uint32_t(reinterpret_cast<uintptr_t>(high)) - kCallerFrame - 4 * 64) & ~63u;
        const uint32_t sp = base + offset + 4;  // the first argument; the return address goes below
        auto* at = reinterpret_cast<uint8_t*>(uintptr_t(sp));
        std::memset(low_, kStackFill, kStackSize);
        std::memcpy(at, args.data(), 4 * args.size());
        const uint8_t* caller_frame = at + 4 * args.size();

        GuestState state{};
        std::memcpy(&state, kSentinels, sizeof kSentinels);
        uint32_t mxcsr_before;
        uint16_t fpu_control_before;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_before));
        __asm__ volatile("fnstcw %0" : "=m"(fpu_control_before));

        Outcome out;
        escape_reason.clear();
        if (sigsetjmp(escape, 1) == 0) {
            guest_call(function, sp, &state);
            out.returned = true;
        } else {
            out.problems.push_back(escape_reason);
            restore_control(mxcsr_before, fpu_control_before);
            return out;
        }
        out.eax = state.eax;
        const char* names[4] = {"ebx", "esi", "edi", "ebp"};
        const uint32_t after[4] = {state.ebx, state.esi, state.edi, state.ebp};
        for (int i = 0; i < 4; ++i)
            if (after[i] != kSentinels[i]) out.problems.push_back(std::string(names[i]) + " not kept: " + hex(after[i]));
        if (state.esp != sp)
            out.problems.push_back("esp after return " + hex(state.esp) + ", expected " + hex(sp) +
                                   " (the caller pops the arguments)");
        if (state.eflags & 0x400) out.problems.push_back("direction flag left set");
        // The low six bits are sticky exception flags, which any arithmetic may set.
        if ((state.mxcsr ^ mxcsr_before) & ~0x3Fu) out.problems.push_back("MXCSR control changed to " + hex(state.mxcsr));
        if (state.fpu_control != fpu_control_before)
            out.problems.push_back("x87 control word changed to " + hex(state.fpu_control));
        if (state.fpu_tags != 0xFFFF) out.problems.push_back("x87 register stack not empty");
        for (const uint8_t* p = caller_frame; p < caller_frame + kCallerFrame; ++p)
            if (*p != kStackFill) {
                out.problems.push_back("caller's frame written at " + hex(uint32_t(uintptr_t(p))));
                break;
            }
        restore_control(mxcsr_before, fpu_control_before);
        return out;
    }

  private:
    uint8_t* low_;

    static void restore_control(uint32_t mxcsr, uint16_t control) {
        __asm__ volatile("ldmxcsr %0" ::"m"(mxcsr));
        __asm__ volatile("fninit; fldcw %0" ::"m"(control));
    }
};

constexpr uint32_t kOffsets = 16;  // ESP mod 64 at entry: 0, 4, ..., 60

// ---- the image -------------------------------------------------------------

uint32_t page_down(uint32_t v) { return v & ~4095u; }
uint32_t page_up(uint32_t v) { return (v + 4095u) & ~4095u; }

struct Image {
    pe::File file;
    uint32_t base = 0;  // where it is mapped
    std::vector<pe::Symbol> functions;
    std::vector<std::vector<uint8_t>> writable;  // the writable sections as loaded

    uint32_t at(uint32_t rva) const { return base + rva; }
    bool contains(uint32_t a) const { return a >= base && a - base < file.image_size; }

    std::string name(uint32_t address) const {
        std::string text = hex(address);
        if (!contains(address)) return text;
        const pe::Symbol* best = nullptr;
        for (const pe::Symbol& s : functions)
            if (s.rva <= address - base && (!best || s.rva > best->rva)) best = &s;
        if (!best) return text + " (DLL+" + hex(address - base) + ")";
        std::string symbol = best->name;
        if (!symbol.empty() && symbol[0] == '_') symbol.erase(0, 1);  // i386 C names carry a leading underscore
        int status = 0;
        if (char* d = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status)) {
            symbol = d;
            std::free(d);
        }
        return text + " (" + symbol + "+" + hex(address - base - best->rva) + ")";
    }

    bool writable_sections_unchanged() const {
        size_t i = 0;
        for (const pe::Section& s : file.sections)
            if (s.writable() && std::memcmp(ptr(s.rva), writable[i++].data(), s.virtual_size) != 0) return false;
        return true;
    }

    uint8_t* ptr(uint32_t rva) const { return reinterpret_cast<uint8_t*>(uintptr_t(base + rva)); }
};

const Image* loaded = nullptr;
std::string describe(uint32_t address) { return loaded ? loaded->name(address) : hex(address); }

Image load(const char* path, uint32_t wanted_base) {
    Image image;
    image.file = pe::read(path);
    const pe::File& f = image.file;
    if (f.machine != 0x14c) throw std::runtime_error("not an i386 image");
    const uint32_t size = page_up(f.image_size);
    const uint32_t want = wanted_base ? wanted_base : f.image_base;
    void* p = mmap(reinterpret_cast<void*>(uintptr_t(want)), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map the image");
    image.base = uint32_t(reinterpret_cast<uintptr_t>(p));
    std::memcpy(image.ptr(0), f.bytes.data(), f.headers_size);
    for (const pe::Section& s : f.sections)
        std::memcpy(image.ptr(s.rva), &f.bytes.at(s.raw_offset), std::min(s.raw_size, s.virtual_size));

    const uint32_t delta = image.base - f.image_base;
    if (delta) {
        const std::vector<uint32_t> fixups = f.relocations();
        if (fixups.empty()) throw std::runtime_error("mapped away from its base, and no relocations");
        for (uint32_t rva : fixups) {
            uint32_t v;
            std::memcpy(&v, image.ptr(rva), 4);
            v += delta;
            std::memcpy(image.ptr(rva), &v, 4);
        }
    }

    // One stub per import: push its index, call import_trap.
    const std::vector<pe::Import> imports = f.imports();
    void* stubs = mmap(nullptr, page_up(16 * uint32_t(imports.size()) + 16), PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stubs == MAP_FAILED) throw std::runtime_error("no memory for import stubs");
    for (uint32_t i = 0; i < imports.size(); ++i) {
        uint8_t* stub = static_cast<uint8_t*>(stubs) + 16 * i;
        const uint32_t call_end = uint32_t(uintptr_t(stub)) + 10;
        const uint32_t rel = uint32_t(uintptr_t(&import_trap)) - call_end;
        stub[0] = 0x68;
        std::memcpy(stub + 1, &i, 4);
        stub[5] = 0xE8;
        std::memcpy(stub + 6, &rel, 4);
        std::memset(stub + 10, 0xCC, 6);
        const uint32_t address = uint32_t(uintptr_t(stub));
        std::memcpy(image.ptr(imports[i].slot_rva), &address, 4);
        import_names.push_back(imports[i].dll + "!" + imports[i].name);
    }

    mprotect(image.ptr(0), page_up(f.headers_size), PROT_READ);
    for (const pe::Section& s : f.sections) {
        const int prot = PROT_READ | (s.executable() ? PROT_EXEC : 0) | (s.writable() ? PROT_WRITE : 0);
        mprotect(image.ptr(page_down(s.rva)), page_up(s.virtual_size), prot);
        if (s.writable()) image.writable.emplace_back(image.ptr(s.rva), image.ptr(s.rva) + s.virtual_size);
    }
    for (const pe::Symbol& s : f.symbols())
        if (s.function) image.functions.push_back(s);
    return image;
}

// ---- the plug-in's calls -----------------------------------------------------

// A frame as the editor hands it over, with guard bytes on both sides.
struct FrameCase {
    int32_t rows, pitch, centre, width, threshold;
    std::vector<PixelYC> pixels;
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

class Plugin {
  public:
    explicit Plugin(const Image& image) : image_(image) {
        get_table_ = image.at(image.file.export_named("GetFilterTable"));
        if (get_table_ == image.base) throw std::runtime_error("no GetFilterTable export");
    }

    // GetFilterTable at every offset: the same table each time, whose
    // callback lies in the DLL's code.
    uint32_t process_callback() {
        uint32_t table = 0;
        for (uint32_t offset = 0; offset < 4 * kOffsets; offset += 4) {
            const Outcome o = checked_call(get_table_, {}, offset, "GetFilterTable");
            if (!o.returned) continue;
            if (table && o.eax != table) fail("GetFilterTable at esp offset %u: a different table", offset);
            table = o.eax;
        }
        if (!image_.contains(table)) throw std::runtime_error("GetFilterTable returned no table in the DLL");
        const auto* record = reinterpret_cast<const FilterTable*>(uintptr_t(table));
        const uint32_t process = uint32_t(reinterpret_cast<uintptr_t>(record->process));
        bool in_code = false;
        for (const pe::Section& s : image_.file.sections)
            in_code |= s.executable() && process >= image_.at(s.rva) && process < image_.at(s.rva + s.virtual_size);
        if (!in_code) throw std::runtime_error("the table's process callback is not in the DLL's code");
        return process;
    }

    // ProcessFrame on `c` at `offset`; returns the filtered pixels.
    std::vector<PixelYC> process(uint32_t callback, const FrameCase& c, uint32_t offset, const char* what) {
        const size_t bytes = c.pixels.size() * sizeof(PixelYC);
        std::vector<uint8_t> buffer(kGuard + bytes + kGuard, kGuardByte);
        std::memcpy(&buffer[kGuard], c.pixels.data(), bytes);

        int32_t sliders[3] = {c.centre, c.width, c.threshold};
        FilterTable record;
        std::memset(&record, 0xA5, sizeof record);  // only the slider pointer may be read
        record.track_values = sliders;
        FrameInfo info;
        info.editor_word0 = 0x5EED0001;
        info.edit_buffer = reinterpret_cast<PixelYC*>(&buffer[kGuard]);
        info.editor_word8 = 0x5EED0002;
        info.editor_word12 = 0x5EED0003;
        info.rows = c.rows;
        info.row_pitch = c.pitch;
        const FilterTable record_before = record;
        const FrameInfo info_before = info;

        const Outcome o = checked_call(callback, {uint32_t(uintptr_t(&record)), uint32_t(uintptr_t(&info))}, offset, what);
        std::vector<PixelYC> out(c.pixels.size());
        std::memcpy(out.data(), &buffer[kGuard], bytes);
        if (!o.returned) return out;
        if (o.eax != 1) fail("%s at esp offset %u: returned %u, not 1", what, offset, o.eax);
        if (std::memcmp(&record, &record_before, sizeof record) != 0 || sliders[0] != c.centre ||
            sliders[1] != c.width || sliders[2] != c.threshold)
            fail("%s at esp offset %u: wrote to the filter record or the sliders", what, offset);
        if (std::memcmp(&info, &info_before, sizeof info) != 0)
            fail("%s at esp offset %u: wrote to the frame record", what, offset);
        for (size_t i = 0; i < kGuard; ++i)
            if (buffer[i] != kGuardByte || buffer[kGuard + bytes + i] != kGuardByte) {
                fail("%s at esp offset %u: wrote outside the frame", what, offset);
                break;
            }
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i].cb != c.pixels[i].cb || out[i].cr != c.pixels[i].cr) {
                fail("%s at esp offset %u: changed the chroma of pixel %zu", what, offset, i);
                break;
            }
        return out;
    }

  private:
    const Image& image_;
    GuestStack stack_;
    uint32_t get_table_ = 0;

    Outcome checked_call(uint32_t function, const std::vector<uint32_t>& args, uint32_t offset, const char* what) {
        Outcome o = stack_.call(function, args, offset);
        if (!image_.writable_sections_unchanged()) o.problems.push_back("wrote to the DLL's own data");
        for (const std::string& p : o.problems) fail("%s at esp offset %u: %s", what, offset, p.c_str());
        return o;
    }
};

std::vector<uint8_t> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<FrameCase> read_job(const char* path) {
    const std::vector<uint8_t> job = slurp(path);
    size_t at = 8;
    const auto word = [&] {
        if (at + 4 > job.size()) throw std::runtime_error("job file too short");
        int32_t v;
        std::memcpy(&v, &job[at], 4);
        at += 4;
        return v;
    };
    if (job.size() < 12 || std::memcmp(job.data(), "BCFJOB1", 8) != 0) throw std::runtime_error("not a job file");
    std::vector<FrameCase> cases(static_cast<size_t>(word()));
    for (FrameCase& c : cases) {
        c.rows = word();
        c.pitch = word();
        c.centre = word();
        c.width = word();
        c.threshold = word();
        if (c.rows < 0 || c.pitch < 0 || int64_t(c.rows) * c.pitch > (1 << 24)) throw std::runtime_error("bad frame size");
        c.pixels.resize(size_t(c.rows) * size_t(c.pitch));
        const size_t bytes = c.pixels.size() * sizeof(PixelYC);
        if (at + bytes > job.size()) throw std::runtime_error("job file too short");
        std::memcpy(c.pixels.data(), &job[at], bytes);
        at += bytes;
    }
    return cases;
}

int run_job(const Image& image, const char* job_path, const char* out_path) {
    const std::vector<FrameCase> cases = read_job(job_path);
    Plugin plugin(image);
    const uint32_t process = plugin.process_callback();
    std::FILE* out = std::fopen(out_path, "wb");
    if (!out) throw std::runtime_error(std::string("cannot write ") + out_path);
    unsigned calls = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string what = "ProcessFrame on frame " + std::to_string(i);
        std::vector<PixelYC> first;
        for (uint32_t offset = 0; offset < 4 * kOffsets; offset += 4, ++calls) {
            const std::vector<PixelYC> got = plugin.process(process, cases[i], offset, what.c_str());
            if (offset == 0) first = got;
            else if (std::memcmp(got.data(), first.data(), got.size() * sizeof(PixelYC)) != 0)
                fail("%s at esp offset %u: output differs from esp offset 0", what.c_str(), offset);
        }
        std::fwrite(first.data(), sizeof(PixelYC), first.size(), out);
    }
    std::fclose(out);
    std::printf("%u calls of ProcessFrame at %u stack offsets, %zu frames: %s\n", calls, kOffsets, cases.size(),
                failures ? "FAILED" : "every check passed");
    return failures ? 1 : 0;
}

// The benchmark's 1080p picture (bench/kernel_bench.cpp), once through the
// callback at a 4-byte-aligned stack offset.
int frame1080p(const Image& image) {
    const std::vector<int16_t> luma = bench::picture_1080p();
    FrameCase c{bench::kHeight, bench::kWidth, 24, 2, 5, std::vector<PixelYC>(luma.size())};
    for (size_t i = 0; i < luma.size(); ++i) c.pixels[i] = PixelYC{luma[i], 0, 0};
    Plugin plugin(image);
    const uint32_t process = plugin.process_callback();
    plugin.process(process, c, 4, "ProcessFrame on 1080p");
    std::printf("one 1080p frame through ProcessFrame: %s\n", failures ? "FAILED" : "every check passed");
    return failures ? 1 : 0;
}

// ---- the checks themselves ----------------------------------------------------

// Small functions, each breaking one rule (or keeping them all), run through
// the same calls; each must be caught exactly where it breaks its rule.
struct Snippet {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t args;
    bool (*broken_at)(uint32_t offset);  // where the call must be reported
    const char* report;                   // what the report must say
};

int self_test() {
    const std::vector<Snippet> snippets = {
        {"vmovapd ymm0, [esp+4]", {0xC5, 0xFD, 0x28, 0x44, 0x24, 0x04, 0xC3}, 0,
         [](uint32_t o) { return (o + 4) % 32 != 0; }, "signal 11"},
        {"movapd xmm0, [esp+4]", {0x66, 0x0F, 0x28, 0x44, 0x24, 0x04, 0xC3}, 0,
         [](uint32_t o) { return (o + 4) % 16 != 0; }, "signal 11"},
        // push ebp; mov ebp, esp; and esp, -32; sub esp, 32;
        // vmovapd [esp], ymm0; vmovapd ymm0, [esp]; mov esp, ebp; pop ebp; ret
        {"vmovapd on a realigned frame",
         {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xE0, 0x83, 0xEC, 0x20, 0xC5, 0xFD, 0x29, 0x04, 0x24, 0xC5, 0xFD, 0x28, 0x04,
          0x24, 0x89, 0xEC, 0x5D, 0xC3},
         0, [](uint32_t) { return false; }, ""},
        {"xor ebx, ebx", {0x31, 0xDB, 0xC3}, 0, [](uint32_t) { return true; }, "ebx not kept"},
        {"ret 4 (callee pops its argument)", {0xC2, 0x04, 0x00}, 1, [](uint32_t) { return true; }, "esp after return"},
        {"mov dword [esp+8], 0 (above its one argument)", {0xC7, 0x44, 0x24, 0x08, 0, 0, 0, 0, 0xC3}, 1,
         [](uint32_t) { return true; }, "caller's frame written"},
        {"std", {0xFD, 0xC3}, 0, [](uint32_t) { return true; }, "direction flag"},
        {"fld1 (leaves a value on the x87 stack)", {0xD9, 0xE8, 0xC3}, 0, [](uint32_t) { return true; }, "x87 register stack"},
    };
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("no memory for the snippets");
    GuestStack stack;
    for (const Snippet& s : snippets) {
        std::memcpy(page, s.code.data(), s.code.size());
        const uint32_t function = uint32_t(uintptr_t(page));
        unsigned reported = 0, expected = 0;
        for (uint32_t offset = 0; offset < 4 * kOffsets; offset += 4) {
            const Outcome o = stack.call(function, std::vector<uint32_t>(s.args, 0x0BADF00D), offset);
            const bool broken = s.broken_at(offset);
            expected += broken;
            bool said = false;
            for (const std::string& p : o.problems) said |= p.find(s.report) != std::string::npos;
            if (broken && !said)
                fail("%s at esp offset %u: not reported as %s", s.what, offset, s.report);
            else if (!broken && !o.problems.empty())
                fail("%s at esp offset %u: wrongly reported: %s", s.what, offset, o.problems.front().c_str());
            reported += !o.problems.empty();
        }
        std::printf("%-48s reported at %2u of %u stack offsets (expected %u)\n", s.what, reported, kOffsets, expected);
    }
    return failures ? 1 : 0;
}

int usage() {
    std::fputs("usage: pe_loader DLL run JOB OUT [--base ADDR]\n"
               "       pe_loader DLL frame1080p\n"
               "       pe_loader self-test\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    install_fault_handlers();
    describe_address = describe;
    try {
        if (argc == 2 && std::strcmp(argv[1], "self-test") == 0) return self_test();
        if (argc < 3) return usage();
        const std::string mode = argv[2];
        uint32_t base = 0;
        if (mode == "run" && argc == 7 && std::strcmp(argv[5], "--base") == 0)
            base = uint32_t(std::strtoul(argv[6], nullptr, 0));
        else if (!(mode == "run" && argc == 5) && !(mode == "frame1080p" && argc == 3))
            return usage();
        const Image image = load(argv[1], base);
        loaded = &image;
        std::printf("mapped at %s (image base %s), %zu imports, %zu function symbols\n", hex(image.base).c_str(),
                    hex(image.file.image_base).c_str(), import_names.size(), image.functions.size());
        if (base && image.base != base) {
            fail("could not map the image at %s", hex(base).c_str());
            return 1;
        }
        return mode == "run" ? run_job(image, argv[3], argv[4]) : frame1080p(image);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
}
