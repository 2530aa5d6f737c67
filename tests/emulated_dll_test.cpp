// The shipped 32-bit plug-in DLL, executed instruction by instruction on an
// emulated i386 CPU (the build machines cannot run 32-bit code natively).
//
// The DLL's sections are mapped at its image base and its imports point at
// stubs that fail the test when called. The test calls GetFilterTable, reads
// the table at the editor's offsets, and calls the process callback the way
// the editor does (C calling convention) with the stack pointer at every
// 4-byte alignment, comparing the frames with the independent model. Every
// memory write during a callback must land on the stack or on a luma sample.
//
// The emulator does not fault on misaligned SSE operands as a real CPU does,
// so every instruction that needs an aligned operand is found with a
// disassembler and checked as it executes.
#include <capstone/capstone.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "pe_file.h"
#include "reference_filter.h"

#ifndef WIN32_PLUGIN_PATH
#error "WIN32_PLUGIN_PATH must name the 32-bit plug-in DLL"
#endif

namespace {

// ---- the file ----------------------------------------------------------------

bool is_system_dll(std::string dll) {
    // Lowercases the name in place so the match ignores case: "KERNEL32.DLL" becomes
    // "kernel32.dll" and passes. The parameter is a copy, so the caller's string is unchanged.
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
    return dll == "kernel32.dll" || dll == "msvcrt.dll" || dll == "ucrtbase.dll" ||
           dll.rfind("api-ms-win-crt-", 0) == 0;
}

// Parses the DLL on the first call only and gives every later caller the same parsed file, so each
// test and each Machine shares one read of the binary.
const pe::File& dll() {
    static const pe::File file = pe::read(WIN32_PLUGIN_PATH);
    return file;
}

// Reads the export directory by its standard PE offsets: name at 12, ordinal base at 16, function
// count at 20, name count at 24, function table at 28, name table at 32, ordinal table at 36.
TEST(Win32DllFile, IsA32BitDllExportingOnlyGetFilterTable) {
    const pe::File& pe = dll();
    EXPECT_EQ(pe.magic, 0x10b) << "PE32";
    EXPECT_EQ(pe.machine, 0x14c) << "i386";
    EXPECT_TRUE(pe.characteristics & 0x2000) << "DLL";
    ASSERT_NE(pe.export_rva, 0u);
    const size_t e = pe.offset_of(pe.export_rva);
    EXPECT_EQ(pe.text_at(pe.u32(e + 12)), "video_filter.dll");
    EXPECT_EQ(pe.u32(e + 16), 1u) << "ordinal base";
    ASSERT_EQ(pe.u32(e + 20), 1u) << "one function";
    ASSERT_EQ(pe.u32(e + 24), 1u) << "one name";
    EXPECT_EQ(pe.text_at(pe.u32(pe.offset_of(pe.u32(e + 32)))), "GetFilterTable");
    // The ordinal table stores ordinals minus the base. With base 1, the stored 0 means the only
    // name refers to ordinal 1, the only function.
    EXPECT_EQ(pe.u16(pe.offset_of(pe.u32(e + 36))), 0) << "the name maps to ordinal 1";
}

TEST(Win32DllFile, ImportsOnlyFromWindowsSystemDlls) {
    // Each import must come from a DLL accepted by is_system_dll. A failure prints it as
    // dll!function.
    for (const pe::Import& i : dll().imports()) EXPECT_TRUE(is_system_dll(i.dll)) << i.dll << "!" << i.name;
}

// ---- the emulated CPU ------------------------------------------------------

// Watches every instruction in some code that needs an aligned memory
// operand: legacy SSE instructions with a 16-byte operand (except the
// explicitly unaligned moves), and VEX/EVEX aligned moves.
class AlignmentChecker {
  public:
    // Holds the first misaligned operand only. on_site ignores later ones until someone clears the
    // field, as call() and the self-test do before each run.
    std::string fault;  // the first misaligned access, if any
    // The number of memory operands found that need more than 1-byte alignment.
    size_t watched = 0;

    // Disassembles the code once, front to back, and keeps a Site for each memory operand that
    // needs alignment. It then hooks each site's address, so on_site runs just before that
    // instruction executes. `address` must be where `code` is mapped in the emulator, or the hooks
    // would watch the wrong instructions.
    void watch(uc_engine* uc, uint32_t address, const uint8_t* code, size_t size) {
        csh cs;
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) throw std::runtime_error("cs_open");
        cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
        // Skipdata keeps disassembly going past bytes that do not decode, so code after embedded
        // data is still scanned.
        cs_option(cs, CS_OPT_SKIPDATA, CS_OPT_ON);
        cs_insn* insns = nullptr;
        // A count of 0 asks for every instruction in the buffer.
        const size_t n = cs_disasm(cs, code, size, address, 0, &insns);
        for (size_t i = 0; i < n; ++i) {
            const cs_insn& in = insns[i];
            // Entries produced by skipdata carry no operand detail and are passed over.
            if (!in.detail) continue;
            const std::string mnemonic = in.mnemonic;
            for (int o = 0; o < in.detail->x86.op_count; ++o) {
                const cs_x86_op& op = in.detail->x86.operands[o];
                if (op.type != X86_OP_MEM) continue;
                const uint32_t align = required_alignment(mnemonic, op.size);
                if (align <= 1) continue;
                sites_.push_back({uint32_t(in.address), op.mem.base, op.mem.index, op.mem.scale,
                                  int32_t(op.mem.disp), align, mnemonic + " " + in.op_str});
            }
        }
        cs_free(insns, n);
        cs_close(&cs);
        // Each hook's range is a single address, so it fires only for that one instruction.
        for (size_t i = 0; i < sites_.size(); ++i) {
            uc_hook hook;
            uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_site), this, sites_[i].address,
                        sites_[i].address);
        }
        watched = sites_.size();
    }

  private:
    // Keeps the operand's registers, scale and displacement as disassembled, so the effective
    // address can be recomputed from live register values at run time.
    struct Site {
        uint32_t address;
        unsigned base, index;
        int scale;
        int32_t disp;
        uint32_t align;
        std::string text;
    };
    std::vector<Site> sites_;

    // Returns the alignment the memory operand needs, where 1 means none. Mnemonics starting with
    // 'v' need alignment only for the listed aligned moves, and then their full operand size: 32
    // for a ymm vmovaps. Other instructions need 16 only when the operand is 16 bytes and the
    // instruction is neither exempt nor scalar. So movapd with size 16 gives 16, addsd gives 1
    // because it ends in "sd", and cvtsd2si gives 1 because it contains "sd2".
    static uint32_t required_alignment(const std::string& m, int size) {
        static const char* const aligned_vex[] = {"vmovaps", "vmovapd", "vmovdqa", "vmovdqa32", "vmovdqa64",
                                                  "vmovntps", "vmovntpd", "vmovntdq", "vmovntdqa"};
        // Legacy SSE instructions whose memory operand is unaligned or only
        // 8 bytes wide (the disassembler reports some of those as 16).
        static const char* const exempt[] = {"movups", "movupd", "movdqu", "lddqu", "movlpd", "movhpd", "movlps",
                                             "movhps", "cvtps2pd", "cvtdq2pd", "movq", "movd", "movddup"};
        if (m[0] == 'v') {
            for (const char* a : aligned_vex)
                if (m == a) return uint32_t(size);
            return 1;
        }
        if (size != 16) return 1;
        for (const char* u : exempt)
            if (m == u) return 1;
        const auto ends_with = [&](const char* t) { return m.size() >= 2 && m.compare(m.size() - 2, 2, t) == 0; };
        if (ends_with("sd") || ends_with("ss") || m.find("sd2") != std::string::npos ||
            m.find("ss2") != std::string::npos)
            return 1;  // scalar
        return 16;
    }

    // Maps only the eight 32-bit general registers. An absent operand register or any other
    // register gives INVALID, which value() reads as 0, so it adds nothing to the address.
    static int uc_register(unsigned cs_reg) {
        switch (cs_reg) {
            case X86_REG_EAX: return UC_X86_REG_EAX;
            case X86_REG_EBX: return UC_X86_REG_EBX;
            case X86_REG_ECX: return UC_X86_REG_ECX;
            case X86_REG_EDX: return UC_X86_REG_EDX;
            case X86_REG_ESI: return UC_X86_REG_ESI;
            case X86_REG_EDI: return UC_X86_REG_EDI;
            case X86_REG_EBP: return UC_X86_REG_EBP;
            case X86_REG_ESP: return UC_X86_REG_ESP;
            default: return UC_X86_REG_INVALID;
        }
    }

    static uint32_t value(uc_engine* uc, unsigned cs_reg) {
        const int id = uc_register(cs_reg);
        uint32_t v = 0;
        if (id != UC_X86_REG_INVALID) uc_reg_read(uc, id, &v);
        return v;
    }

    // Runs before the instruction at a site. It computes base + index*scale + disp in 32-bit
    // arithmetic, wrapping like the CPU. For movapd [esp+4] with ESP 0x10100 the operand is at
    // 0x10104, and 0x10104 % 16 = 4, so the site is reported. Emulation stops before the
    // instruction runs.
    static void on_site(uc_engine* uc, uint64_t address, uint32_t, void* self) {
        auto* c = static_cast<AlignmentChecker*>(self);
        for (const Site& s : c->sites_) {
            if (s.address != address) continue;
            const uint32_t ea = value(uc, s.base) + value(uc, s.index) * uint32_t(s.scale) + uint32_t(s.disp);
            if (ea % s.align != 0 && c->fault.empty()) {
                char text[160];
                std::snprintf(text, sizeof text, "misaligned %s at 0x%x: operand at 0x%x", s.text.c_str(),
                              s.address, ea);
                c->fault = text;
                uc_emu_stop(uc);
            }
        }
    }
};

// Only movapd is watched because movups is exempt. ESP 0x10100 puts its operand at 0x10104, which
// is misaligned and reported. ESP 0x1010C puts it at 0x10110, which is aligned and passes.
TEST(AlignmentChecker, CatchesAMisalignedSseOperand) {
    uc_engine* uc = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), UC_ERR_OK);
    const uint8_t code[] = {0x66, 0x0F, 0x28, 0x44, 0x24, 0x04,  // movapd xmm0, [esp + 4]
                            0x0F, 0x10, 0x0C, 0x24};             // movups xmm1, [esp]
    // A code page at 0x1000, and a stack page at 0x10000 that holds both ESP values tried below.
    uc_mem_map(uc, 0x1000, 0x1000, UC_PROT_ALL);
    uc_mem_map(uc, 0x10000, 0x1000, UC_PROT_ALL);
    uc_mem_write(uc, 0x1000, code, sizeof code);
    AlignmentChecker checker;
    checker.watch(uc, 0x1000, code, sizeof code);
    EXPECT_EQ(checker.watched, 1u);
    for (uint32_t esp : {0x10100u, 0x1010Cu}) {
        checker.fault.clear();
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        // Ends at the address just past the last instruction, unless on_site stops it earlier.
        uc_emu_start(uc, 0x1000, 0x1000 + sizeof code, 0, 0);
        EXPECT_EQ(checker.fault.empty(), esp == 0x1010Cu) << std::hex << esp << ": " << checker.fault;
    }
    uc_close(uc);
}

// Fixed, non-overlapping regions. The 64 KiB stub area gives room for 4096 16-byte stubs. Reaching
// kReturn ends a call.
constexpr uint32_t kStubs = 0x00200000;        // one 16-byte stub per import
constexpr uint32_t kReturn = 0x00300000;       // the caller's return address
constexpr uint32_t kStackBase = 0x00400000;    // 1 MiB of stack below kStackTop
constexpr uint32_t kStackTop = 0x00500000;
constexpr uint32_t kData = 0x01000000;         // the editor's records and frames
constexpr uint32_t kDataSize = 0x01000000;

// One emulated CPU with the DLL mapped at its image base. call() runs an exported function as the
// editor would, and the hooks record any import reached, misaligned operand, or write outside the
// stack and luma samples.
struct Machine {
    uc_engine* uc = nullptr;
    AlignmentChecker alignment;
    std::map<uint32_t, std::string> stubs;
    std::string import_called;
    // Luma samples the callback may write: [begin, end) with a 6-byte pitch.
    uint32_t frame_begin = 0, frame_end = 0;
    // Only the first five stray writes are kept, to keep the failure message short.
    std::vector<std::string> stray_writes;
    // Off while GetFilterTable runs and while the test fills in records; on only around the
    // process callback.
    bool watch_writes = false;

    explicit Machine(int cpu_model) {
        if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) throw std::runtime_error("uc_open");
        uc_ctl_set_cpu_model(uc, cpu_model);
        const pe::File& pe = dll();
        // Rounds the image size up to whole 4 KiB pages, e.g. 0x5234 becomes 0x6000, as mapping
        // requires.
        const uint32_t size = (pe.image_size + 0xFFF) & ~0xFFFu;
        uc_mem_map(uc, pe.image_base, size, UC_PROT_ALL);
        uc_mem_write(uc, pe.image_base, pe.bytes.data(), pe.headers_size);
        for (const pe::Section& s : pe.sections)
            uc_mem_write(uc, pe.image_base + s.rva, &pe.bytes[s.raw_offset], std::min(s.raw_size, s.virtual_size));
        uc_mem_map(uc, kStubs, 0x10000, UC_PROT_ALL);
        uc_mem_map(uc, kReturn, 0x1000, UC_PROT_ALL);
        // Stack and data are mapped without execute permission, so a jump into them ends emulation
        // with an error.
        uc_mem_map(uc, kStackBase, kStackTop - kStackBase, UC_PROT_READ | UC_PROT_WRITE);
        uc_mem_map(uc, kData, kDataSize, UC_PROT_READ | UC_PROT_WRITE);
        uint32_t next = kStubs;
        for (const pe::Import& i : pe.imports()) {
            stubs[next] = i.dll + "!" + i.name;
            // Overwrites the import slot with the stub's address, so any call through the import
            // table lands in the stub area, where on_stub names the import.
            uc_mem_write(uc, pe.image_base + i.slot_rva, &next, 4);
            next += 16;
        }
        // Only executable sections are disassembled for alignment sites.
        for (const pe::Section& s : pe.sections)
            if (s.characteristics & 0x20000000u)  // executable
                alignment.watch(uc, pe.image_base + s.rva, &pe.bytes[s.raw_offset], std::min(s.raw_size, s.virtual_size));
        uc_hook hook;
        uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_stub), this, kStubs, kStubs + 0xFFFF);
        // A begin of 1 and an end of 0 makes the write hook cover the whole address space.
        uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, 1, 0);
    }
    ~Machine() { uc_close(uc); }

    // Stops at the stub before it runs and records which import it stands for, so call() reports
    // the import instead of executing garbage.
    static void on_stub(uc_engine* uc, uint64_t address, uint32_t, void* self) {
        auto* m = static_cast<Machine*>(self);
        m->import_called = m->stubs.count(uint32_t(address)) ? m->stubs[uint32_t(address)] : "unknown stub";
        uc_emu_stop(uc);
    }
    // A write passes if it lies wholly in the stack, or if it is at most 2 bytes inside the frame
    // at an offset that is a multiple of 6, which is a luma sample. With pixels at P, a 2-byte
    // write at P+12 passes; one at P+14 is stray.
    static void on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
        auto* m = static_cast<Machine*>(self);
        if (!m->watch_writes) return;
        if (address >= kStackBase && address + size <= kStackTop) return;
        if (address >= m->frame_begin && address + size <= m->frame_end && (address - m->frame_begin) % 6 == 0 &&
            size <= 2)
            return;
        if (m->stray_writes.size() < 5) {
            char text[64];
            std::snprintf(text, sizeof text, "%d bytes at 0x%llx", size, (unsigned long long)address);
            m->stray_writes.push_back(text);
        }
    }

    uint32_t reg(int id) {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void set_reg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
    void write(uint32_t at, const void* data, size_t n) { uc_mem_write(uc, at, data, n); }
    void read(uint32_t at, void* data, size_t n) { uc_mem_read(uc, at, data, n); }
    uint32_t u32(uint32_t at) {
        uint32_t v = 0;
        read(at, &v, 4);
        return v;
    }
    std::string text(uint32_t at) {
        std::string s;
        // Reads one byte at a time up to the terminating NUL, for strings whose addresses the
        // table holds.
        for (char c; read(at++, &c, 1), c;) s += c;
        return s;
    }

    // Calls `function` with the C calling convention; `esp_offset` moves the
    // stack pointer off 64-byte alignment. Returns EAX.
    uint32_t call(uint32_t function, const std::vector<uint32_t>& args, uint32_t esp_offset) {
        // Starts 4 KiB below the stack top, minus the offset, and pushes arguments last to first
        // as the C convention does. With two arguments and offset 4: sp starts at 0x4FEFFC, the
        // first argument ends at 0x4FEFF4, the second at 0x4FEFF8, and the return address at
        // 0x4FEFF0.
        uint32_t sp = kStackTop - 0x1000 - esp_offset;
        for (auto a = args.rbegin(); a != args.rend(); ++a) {
            sp -= 4;
            write(sp, &*a, 4);
        }
        const uint32_t sp_after_args = sp;
        sp -= 4;
        write(sp, &kReturn, 4);
        set_reg(UC_X86_REG_ESP, sp);
        // Callee-saved registers get known values, so the checks after the run show whether the
        // function restored them.
        const uint32_t saved[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
        set_reg(UC_X86_REG_EBX, saved[0]);
        set_reg(UC_X86_REG_ESI, saved[1]);
        set_reg(UC_X86_REG_EDI, saved[2]);
        set_reg(UC_X86_REG_EBP, saved[3]);
        import_called.clear();
        alignment.fault.clear();
        // A ret to the pushed return address ends emulation at kReturn. A stop from a hook ends it
        // elsewhere, which the EIP check then reports.
        const uc_err err = uc_emu_start(uc, function, kReturn, 0, 0);
        EXPECT_EQ(err, UC_ERR_OK) << uc_strerror(err) << " at eip 0x" << std::hex << reg(UC_X86_REG_EIP);
        EXPECT_EQ(import_called, "") << "the DLL called an import";
        EXPECT_EQ(alignment.fault, "");
        EXPECT_EQ(reg(UC_X86_REG_EIP), kReturn) << "returned to the caller";
        // The callee's ret pops only the return address, and the caller removes the arguments, so
        // ESP must end at sp_after_args.
        EXPECT_EQ(reg(UC_X86_REG_ESP), sp_after_args) << "the callee pops only the return address";
        EXPECT_EQ(reg(UC_X86_REG_EBX), saved[0]);
        EXPECT_EQ(reg(UC_X86_REG_ESI), saved[1]);
        EXPECT_EQ(reg(UC_X86_REG_EDI), saved[2]);
        EXPECT_EQ(reg(UC_X86_REG_EBP), saved[3]);
        return reg(UC_X86_REG_EAX);
    }
};

uint32_t export_address() {
    const pe::File& pe = dll();
    const size_t e = pe.offset_of(pe.export_rva);
    // The export address table's RVA is at offset 28. Its first entry is the only function,
    // ordinal 1.
    return pe.image_base + pe.u32(pe.offset_of(pe.u32(e + 28)));
}

// Reads the returned table at fixed offsets and compares its strings byte for byte. The second
// call, with ESP offset 4, must return the same pointer.
TEST(Win32DllEmulated, TableAtTheEditorsOffsets) {
    Machine m(UC_CPU_X86_CORE2DUO);
    const uint32_t table = m.call(export_address(), {}, 0);
    ASSERT_NE(table, 0u);
    EXPECT_EQ(m.call(export_address(), {}, 4), table) << "same address from a second call";
    EXPECT_EQ(m.u32(table + 0), 0x00040000u);
    EXPECT_EQ(m.u32(table + 4), 0u);
    EXPECT_EQ(m.u32(table + 8), 0u);
    EXPECT_EQ(m.text(m.u32(table + 12)), "\x83\x7A\x83\x8B\x83\x6C");
    EXPECT_EQ(m.u32(table + 16), 3u);
    const char* labels[3] = {"\x8E\xFC\x94\x67\x90\x94\x31", "\x83\x4A\x83\x62\x83\x67\x95\x9D\x31",
                             "\x82\xB5\x82\xAB\x82\xA2\x92\x6C"};
    const uint32_t maximums[3] = {60, 10, 50};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.text(m.u32(m.u32(table + 20) + 4 * i)), labels[i]);
        EXPECT_EQ(m.u32(m.u32(table + 24) + 4 * i), 0u) << "default " << i;
        EXPECT_EQ(m.u32(m.u32(table + 28) + 4 * i), 0u) << "minimum " << i;
        EXPECT_EQ(m.u32(m.u32(table + 32) + 4 * i), maximums[i]) << "maximum " << i;
    }
    EXPECT_EQ(m.u32(table + 36), 0u);
    EXPECT_EQ(m.text(m.u32(m.u32(table + 40))), "check0");
    EXPECT_EQ(m.u32(m.u32(table + 44)), 0u);
    const pe::File& pe = dll();
    const uint32_t process = m.u32(table + 48);
    // The process callback must point inside the mapped image.
    EXPECT_TRUE(process > pe.image_base && process < pe.image_base + pe.image_size);
    for (uint32_t off = 52; off <= 80; off += 4) EXPECT_EQ(m.u32(table + off), 0u) << "offset " << off;
    EXPECT_EQ(m.text(m.u32(table + 84)), "\x83\x7A\x83\x8B\x83\x6C by zemu");
    for (uint32_t off = 88; off < 88 + 4 * 32; off += 4) EXPECT_EQ(m.u32(table + off), 0u) << "offset " << off;
}

struct FrameCase {
    const char* name;
    fixture::Frame frame;
    int centre, width, threshold;
};

// The fixed seed makes the random frames the same on every run.
std::vector<FrameCase> frame_cases() {
    std::mt19937_64 rng(99);
    std::vector<FrameCase> cases;
    cases.push_back({"realistic 3x123", fixture::random_frame(rng, 3, 123, 0, 4096), 12, 2, 5});
    cases.push_back({"full range 2x80", fixture::random_frame(rng, 2, 80, -32768, 32767), 20, 10, 50});
    fixture::Frame alternating(1, 40);
    // Each sample's luma alternates between the two extremes 32767 and -32767, and all three
    // sliders are 0.
    for (int r = 0; r < 40; ++r) alternating.at(0, r).y = int16_t(r % 2 ? -32767 : 32767);
    cases.push_back({"alternating full scale", alternating, 0, 0, 0});
    return cases;
}

TEST(Win32DllEmulated, ProcessFrameMatchesTheModelAtEveryStackAlignment) {
    // A CPU with SSE2 as its best, and a Skylake server: this emulator runs
    // no AVX and reports none usable, so both take the SSE2 kernel. The
    // AVX2 kernel runs under qemu-i386 in qemu_dll_test.
    for (int model : {UC_CPU_X86_CORE2DUO, UC_CPU_X86_SKYLAKE_SERVER}) {
        // Each model runs 3 frames at 16 ESP offsets, from 0 to 60 in steps of 4: 48 calls, each
        // on fresh records.
        Machine m(model);
        const uint32_t table = m.call(export_address(), {}, 0);
        const uint32_t process = m.u32(table + 48);
        for (const FrameCase& c : frame_cases()) {
            for (uint32_t esp_offset = 0; esp_offset < 64; esp_offset += 4) {
                SCOPED_TRACE(std::string(c.name) + ", cpu model " + std::to_string(model) + ", esp offset " +
                             std::to_string(esp_offset));
                // The editor's own record of the table's layout, and the frame record.
                const uint32_t record = kData, sliders = kData + 0x400, info = kData + 0x800, pixels = kData + 0x1000;
                std::vector<uint8_t> zeros(88 + 4 * 32, 0);
                m.write(record, zeros.data(), zeros.size());
                // The zeroed record gets only the pointer to the three slider values, at offset
                // 68.
                m.write(record + 68, &sliders, 4);
                const int32_t values[3] = {c.centre, c.width, c.threshold};
                m.write(sliders, values, sizeof values);
                // Word 1 is the pixel pointer, word 4 the rows and word 5 the pitch. The other
                // words are filler values.
                const uint32_t words[6] = {0xDEADBEEF, pixels, 0x12345678, 0x9ABCDEF0, uint32_t(c.frame.rows),
                                           uint32_t(c.frame.pitch)};
                m.write(info, words, sizeof words);
                const size_t bytes = c.frame.pixels.size() * sizeof(PixelYC);
                m.write(pixels, c.frame.pixels.data(), bytes);

                m.frame_begin = pixels;
                m.frame_end = pixels + uint32_t(bytes);
                m.watch_writes = true;
                // The callback must return 1.
                EXPECT_EQ(m.call(process, {record, info}, esp_offset), 1u);
                m.watch_writes = false;
                EXPECT_TRUE(m.stray_writes.empty()) << "first stray write: " << m.stray_writes.front();

                fixture::Frame got = c.frame, want = c.frame;
                m.read(pixels, got.pixels.data(), bytes);
                // The expected frame comes from the reference model run on a copy of the same
                // input. Comparing whole frames also catches any change outside luma.
                ref::process(want.pixels.data(), want.rows, want.pitch, c.centre, c.width, c.threshold);
                ASSERT_TRUE(got == want);
            }
        }
    }
}

}  // namespace
