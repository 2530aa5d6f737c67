// The shipped 32-bit plug-in DLL on emulated CPUs with and without AVX2.
//
// The 32-bit loader (tests/pe_loader) runs under qemu-i386 with a CPU model
// that decides which kernel the DLL picks, and with a QEMU plug-in that counts
// the instructions the DLL executes by encoding. QEMU faults on a misaligned
// operand of an aligned SSE or AVX access as hardware does, and the loader
// calls at every 4-byte stack offset mod 64, so a frame that is not realigned
// cannot pass. Each frame's output must equal the independent model, and the
// counts must show the kernel the CPU model calls for: 256-bit VEX
// instructions with AVX2, no VEX instruction at all without it.
//
// The frames are random with a fixed seed; QEMU_DLL_TEST_SEED changes it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "pe_file.h"
#include "process_runner.h"
#include "reference_filter.h"

#ifndef WIN32_PLUGIN_PATH
#error "WIN32_PLUGIN_PATH, QEMU_I386_PATH, PE_LOADER_PATH and COUNT_PLUGIN_PATH must be defined"
#endif

namespace {

struct FrameCase {
    std::string name;
    fixture::Frame frame;
    int centre, width, threshold;
};

uint64_t seed() {
    const char* text = std::getenv("QEMU_DLL_TEST_SEED");
    return text && *text ? std::strtoull(text, nullptr, 0) : 20261214;
}

std::vector<FrameCase> frame_cases() {
    std::mt19937_64 rng(seed());
    std::vector<FrameCase> cases;
    cases.push_back({"realistic 3x123", fixture::random_frame(rng, 3, 123, 0, 4096), 12, 2, 5});
    cases.push_back({"full range 2x80", fixture::random_frame(rng, 2, 80, -32768, 32767), 20, 10, 50});
    fixture::Frame alternating(1, 40);
    for (int r = 0; r < 40; ++r) alternating.at(0, r).y = int16_t(r % 2 ? -32767 : 32767);
    cases.push_back({"alternating full scale", alternating, 0, 0, 0});
    // Flat rows with one odd block: the repeated-block shortcut, and blocks
    // left pending at the end of the frame.
    fixture::Frame flat = fixture::random_frame(rng, 4, 200, 1000, 1000);
    for (int r = 0; r < 40; ++r) flat.at(2, 80 + r).y = int16_t(1000 + 30 * (r % 5));
    cases.push_back({"flat 4x200", flat, 5, 3, 10});
    // Stripes every 5 pixels on noise, an odd pitch.
    fixture::Frame striped = fixture::random_frame(rng, 7, 333, 1500, 2500);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 333; ++x) striped.at(y, x).y = int16_t(striped.at(y, x).y + (x % 5 < 2 ? 40 : -20));
    cases.push_back({"striped 7x333", striped, 16, 1, 3});
    cases.push_back({"narrower than a block", fixture::random_frame(rng, 2, 39, -32768, 32767), 12, 10, 50});
    return cases;
}

std::string job_file(const std::vector<FrameCase>& cases) {
    std::string job("BCFJOB1", 8);
    const auto word = [&](int32_t v) { job.append(reinterpret_cast<const char*>(&v), 4); };
    word(int32_t(cases.size()));
    for (const FrameCase& c : cases) {
        for (int32_t v : {c.frame.rows, c.frame.pitch, c.centre, c.width, c.threshold}) word(v);
        job.append(reinterpret_cast<const char*>(c.frame.pixels.data()), c.frame.pixels.size() * sizeof(PixelYC));
    }
    return job;
}

struct LoaderRun {
    runner::Result result;
    std::string output;                     // the loader's OUT file
    std::map<std::string, uint64_t> count;  // the plug-in's counts
};

// Runs the loader under qemu-i386 with `cpu` and the counting plug-in
// watching the DLL where it is mapped.
LoaderRun run_loader(const std::string& cpu, const std::vector<std::string>& args, uint32_t base = 0) {
    static const pe::File dll = pe::read(WIN32_PLUGIN_PATH);
    const uint32_t lo = base ? base : dll.image_base;
    const std::string counts = runner::temp_path("counts");
    std::ostringstream plugin;
    plugin << COUNT_PLUGIN_PATH << ",lo=" << lo << ",hi=" << lo + dll.image_size << ",out=" << counts;
    std::vector<std::string> argv = {QEMU_I386_PATH, "-cpu", cpu, "-plugin", plugin.str(), PE_LOADER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    LoaderRun run;
    run.result = runner::run(argv, "");
    std::istringstream in(runner::slurp(counts));
    std::string name;
    uint64_t value;
    while (in >> name >> value) run.count[name] = value;
    unlink(counts.c_str());
    return run;
}

std::string show(const LoaderRun& run) {
    std::ostringstream s;
    s << "exit status " << run.result.status << "\n" << run.result.out << run.result.err << "counts:";
    for (const auto& [name, value] : run.count) s << " " << name << " " << value;
    return s.str();
}

// Filters the fixture frames on `cpu` and compares every one with the model.
LoaderRun filter_frames(const std::string& cpu, uint32_t base = 0) {
    const std::vector<FrameCase> cases = frame_cases();
    const std::string job = runner::temp_path("job"), out = runner::temp_path("out");
    runner::spit(job, job_file(cases));
    std::vector<std::string> args = {WIN32_PLUGIN_PATH, "run", job, out};
    if (base) args.insert(args.end(), {"--base", std::to_string(base)});
    LoaderRun run = run_loader(cpu, args, base);
    run.output = runner::slurp(out);
    unlink(job.c_str());
    unlink(out.c_str());
    SCOPED_TRACE("seed " + std::to_string(seed()) + " (QEMU_DLL_TEST_SEED)");
    EXPECT_EQ(run.result.status, 0) << show(run);
    size_t at = 0;
    for (const FrameCase& c : cases) {
        fixture::Frame want = c.frame;
        ref::process(want.pixels.data(), want.rows, want.pitch, c.centre, c.width, c.threshold);
        const size_t bytes = want.pixels.size() * sizeof(PixelYC);
        if (run.output.size() < at + bytes) {
            ADD_FAILURE() << "no output for " << c.name;
            break;
        }
        fixture::Frame got = c.frame;
        std::memcpy(got.pixels.data(), run.output.data() + at, bytes);
        at += bytes;
        EXPECT_TRUE(got == want) << c.name << ": differs from the model";
    }
    EXPECT_GT(run.count["instructions"], 0u) << "the plug-in counted nothing in the DLL";
    EXPECT_EQ(run.count["evex"], 0u) << "AVX-512 in the 32-bit DLL";
    return run;
}

struct Model {
    const char* cpu;
    bool avx2;  // whether the DLL must take its AVX2 kernel
    const char* why;
};

void PrintTo(const Model& m, std::ostream* out) { *out << "-cpu " << m.cpu; }

class QemuDll : public testing::TestWithParam<Model> {};

// Blocks the filter must transform: those that differ from the block before
// them in scan order (an equal one may reuse the last result), at every
// stack offset the loader calls at.
uint64_t transformed_blocks_at_least() {
    uint64_t blocks = 0;
    for (const FrameCase& c : frame_cases()) {
        const PixelYC* last = nullptr;
        for (int y = 0; y < c.frame.rows; ++y)
            for (int x = 0; x + 40 <= c.frame.pitch; x += 40) {
                const PixelYC* block = &c.frame.pixels[size_t(y) * c.frame.pitch + x];
                bool same = last != nullptr;
                for (int r = 0; same && r < 40; ++r) same = block[r].y == last[r].y;
                blocks += !same;
                last = block;
            }
    }
    return blocks * 16;
}

TEST_P(QemuDll, MatchesTheModelAtEveryStackOffsetWithTheKernelTheCpuAllows) {
    const Model& m = GetParam();
    SCOPED_TRACE(std::string("-cpu ") + m.cpu + ": " + m.why);
    const LoaderRun run = filter_frames(m.cpu);
    // The forward transform of one block alone is 1600 products and sums:
    // 800 instructions on four doubles (AVX2), or on two (SSE2) 800 of each.
    const uint64_t vectorised_ops = 800 * transformed_blocks_at_least();
    const uint64_t vex = run.count.at("vex"), wide = run.count.at("vex256"), sse2 = run.count.at("sse2_pd");
    if (m.avx2) {
        EXPECT_GE(wide, vectorised_ops) << "the AVX2 kernel did not run\n" << show(run);
    } else {
        EXPECT_EQ(vex, 0u) << "AVX on a CPU without usable AVX2\n" << show(run);
        EXPECT_GE(sse2, vectorised_ops) << "the SSE2 kernel did not run\n" << show(run);
    }
    std::printf("-cpu %s: %llu instructions in the DLL, %llu VEX (%llu on 256 bits), %llu SSE2 packed-double\n",
                m.cpu, (unsigned long long)run.count.at("instructions"), (unsigned long long)vex,
                (unsigned long long)wide, (unsigned long long)sse2);
}

INSTANTIATE_TEST_SUITE_P(
    CpuModels, QemuDll,
    testing::Values(Model{"max", true, "AVX2, XCR0 with YMM state"},
                    Model{"Haswell", true, "the first AVX2 generation"},
                    Model{"Nehalem", false, "SSE4.2, no AVX"},
                    Model{"max,-xsave", false, "AVX2 in CPUID, but no OSXSAVE: the OS saves no YMM state"},
                    Model{"max,-avx", false, "AVX2 in CPUID, but no AVX and XCR0 without YMM state"}),
    [](const testing::TestParamInfo<Model>& info) {
        std::string name = info.param.cpu;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(QemuDllLoader, RelocatesTheImageAwayFromItsBase) {
    const LoaderRun run = filter_frames("max", 0x20000000);
    EXPECT_NE(run.result.out.find("mapped at 0x20000000"), std::string::npos) << show(run);
    EXPECT_GE(run.count.at("vex256"), 800 * transformed_blocks_at_least()) << show(run);
}

// The checks themselves: misaligned aligned-access instructions fault at the
// stack offsets where they are misaligned and nowhere else, and broken
// calling conventions are reported.
TEST(QemuDllLoader, SelfTestCatchesMisalignedAccessesAndBrokenConventions) {
    const LoaderRun run = run_loader("max", {"self-test"});
    EXPECT_EQ(run.result.status, 0) << show(run);
    EXPECT_NE(run.result.out.find("vmovapd ymm0, [esp+4]"), std::string::npos) << show(run);
    std::printf("%s", run.result.out.c_str());
}

}  // namespace
