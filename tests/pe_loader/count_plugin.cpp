// A QEMU TCG plug-in that counts the guest instructions executed inside one
// address range (the loaded DLL), by encoding:
//
//   instructions  every instruction
//   vex           VEX-encoded (AVX and AVX2) instructions
//   vex256        VEX-encoded with L = 1: operations on 256-bit registers
//   evex          EVEX-encoded (AVX-512) instructions
//   sse2_pd       legacy-encoded (SSE2) packed-double add, subtract,
//                 multiply, minimum and maximum
//
// Each instruction is classified once, when QEMU translates its block; the
// block then adds its totals to the counters every time it runs (an inline
// add, no call per instruction). The counts go to a file when the guest exits.
//
//   qemu-i386 -plugin ./libcount_plugin.so,lo=0x70dc0000,hi=0x70de0000,out=FILE PROGRAM ...
//
// QEMU ships no header for its plug-in interface in Debian, so the few entry
// points used here are declared below (interface version 1, QEMU 4.2 to 8.1).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
using qemu_plugin_id_t = uint64_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
struct qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };
using tb_trans_cb = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using exit_cb = void (*)(qemu_plugin_id_t, void*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, exit_cb cb, void* userdata);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
qemu_plugin_insn* qemu_plugin_tb_get_insn(const qemu_plugin_tb* tb, size_t index);
const void* qemu_plugin_insn_data(const qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const qemu_plugin_insn* insn);

extern __attribute__((visibility("default"))) const int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv);
}

namespace {

enum Counter { kInstructions, kVex, kVex256, kEvex, kSse2Pd, kCounters };
const char* const kNames[kCounters] = {"instructions", "vex", "vex256", "evex", "sse2_pd"};

uint64_t counts[kCounters];
uint64_t range_lo = 0, range_hi = 0;
std::string out_path;

// The encoding of one 32-bit mode instruction: its legacy prefixes skipped,
// C5 and C4 start a VEX prefix (in 32-bit code only when the next byte has
// its top two bits set; otherwise they are LDS and LES), 62 likewise EVEX.
// Packed-double SSE2 arithmetic is 66 0F 58/59/5C/5D/5F without F2 or F3.
void classify(const uint8_t* code, size_t size, uint64_t totals[kCounters]) {
    ++totals[kInstructions];
    size_t i = 0;
    bool operand_size = false, rep = false;
    for (; i < size; ++i) {
        const uint8_t b = code[i];
        if (b == 0x66) operand_size = true;
        else if (b == 0xF2 || b == 0xF3) rep = true;
        else if (!(b == 0x67 || b == 0xF0 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65))
            break;
    }
    if (i + 2 >= size) return;
    const uint8_t op = code[i + 1];
    if (code[i] == 0x0F) {
        if (operand_size && !rep && (op == 0x58 || op == 0x59 || op == 0x5C || op == 0x5D || op == 0x5F))
            ++totals[kSse2Pd];
        return;
    }
    if ((op & 0xC0) != 0xC0) return;
    if (code[i] == 0xC5) {
        ++totals[kVex];
        if (op & 0x04) ++totals[kVex256];
    } else if (code[i] == 0xC4 && i + 3 < size) {
        ++totals[kVex];
        if (code[i + 2] & 0x04) ++totals[kVex256];
    } else if (code[i] == 0x62) {
        ++totals[kEvex];
    }
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    uint64_t totals[kCounters] = {};
    for (size_t n = qemu_plugin_tb_n_insns(tb), i = 0; i < n; ++i) {
        const qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint64_t at = qemu_plugin_insn_vaddr(insn);
        if (at < range_lo || at >= range_hi) continue;
        classify(static_cast<const uint8_t*>(qemu_plugin_insn_data(insn)), qemu_plugin_insn_size(insn), totals);
    }
    for (int c = 0; c < kCounters; ++c)
        if (totals[c]) qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counts[c], totals[c]);
}

void on_exit(qemu_plugin_id_t, void*) {
    FILE* f = std::fopen(out_path.c_str(), "w");
    if (!f) return;
    for (int c = 0; c < kCounters; ++c) std::fprintf(f, "%s %" PRIu64 "\n", kNames[c], counts[c]);
    std::fclose(f);
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("lo=", 0) == 0) range_lo = std::strtoull(a.c_str() + 3, nullptr, 0);
        else if (a.rfind("hi=", 0) == 0) range_hi = std::strtoull(a.c_str() + 3, nullptr, 0);
        else if (a.rfind("out=", 0) == 0) out_path = a.substr(4);
        else {
            std::fprintf(stderr, "count_plugin: unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    if (out_path.empty() || range_hi <= range_lo) {
        std::fprintf(stderr, "count_plugin: needs lo=, hi= and out=\n");
        return 1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
