// Output hashes of destripe on one fixed synthetic clip per layout, bit depth,
// arithmetic and view, in the manner of dav1d's md5 and zimg's hash tables:
// any change to what the program writes, in any of these corners, shows up
// here even where the other tests' models happen to agree with the change.
//
// The clip is built from integer arithmetic only (no library distributions),
// so it is the same on every platform. The hashes were taken from the
// program before the core took over the sample formats, and checked then
// against the independent layout model in destripe_cli_test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif

namespace {

struct Layout {
    const char* tag;
    int bits;
    int chroma_w_div, chroma_h_div, chroma_planes;  // chroma_planes 0 (mono), 2, or 3 (with alpha)
};

const Layout kLayouts[] = {
    {"C420jpeg", 8, 2, 2, 2}, {"C411", 8, 4, 1, 2},      {"C422", 8, 2, 1, 2},       {"C444", 8, 1, 1, 2},
    {"C444alpha", 8, 1, 1, 3}, {"Cmono", 8, 1, 1, 0},    {"C420p9", 9, 2, 2, 2},     {"C420p10", 10, 2, 2, 2},
    {"C422p10", 10, 2, 1, 2}, {"C444p12", 12, 1, 1, 2},  {"C420p14", 14, 2, 2, 2},   {"Cmono16", 16, 1, 1, 0},
    {"C444p16", 16, 1, 1, 2}, {"C420p16", 16, 2, 2, 2},
};

constexpr int kWidth = 203, kHeight = 6, kFrames = 3;  // five whole blocks and three samples over

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A gradient, a stripe of period 8 (index 10) and of period 3.8 (index 21),
// a little noise, and now and then a sample at the ends of the range.
std::string clip(const Layout& l) {
    const int bps = l.bits > 8 ? 2 : 1;
    const int top = (1 << l.bits) - 1;
    const int cw = (kWidth + l.chroma_w_div - 1) / l.chroma_w_div, ch = (kHeight + l.chroma_h_div - 1) / l.chroma_h_div;
    uint64_t state = uint64_t(l.bits) * 1000 + uint64_t(l.chroma_w_div * 10 + l.chroma_h_div);
    std::string s = std::string("YUV4MPEG2 W203 H6 F25:1 Ip A1:1 ") + l.tag + "\n";
    const auto put = [&](int v) {
        s += char(v & 0xFF);
        if (bps == 2) s += char(v >> 8);
    };
    for (int f = 0; f < kFrames; ++f) {
        s += "FRAME\n";
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // In units of 1/64 of an 8-bit level, then scaled to the depth.
                const int stripe10 = (x % 8 < 4 ? 192 : -192);
                const int stripe21 = int((x * 21 % 80) < 40 ? 96 : -96);
                const int noise = int(splitmix(state) % 129) - 64;
                long v = 64L * (60 + x / 2 + 9 * y + 7 * f) + stripe10 + stripe21 + noise;
                v = (v << l.bits) / (64L << 8);
                const uint64_t r = splitmix(state) % 97;
                if (r == 0) v = 0;
                if (r == 1) v = top;
                put(int(std::clamp<long>(v, 0, top)));
            }
        const int other = l.chroma_planes == 0 ? 0 : 2 * cw * ch + (l.chroma_planes == 3 ? kWidth * kHeight : 0);
        for (int i = 0; i < other; ++i) put(int(splitmix(state) % uint64_t(top + 1)));
    }
    return s;
}

std::string sha1(const std::string& data) {
    const runner::Result r = runner::run({"/usr/bin/sha1sum"}, data);
    if (r.status != 0 || r.out.size() < 40) throw std::runtime_error("sha1sum failed");
    return r.out.substr(0, 40);
}

struct View {
    const char* name;
    std::vector<std::string> args;
};

const View kViews[] = {
    {"compatible", {"--compatible", "--band", "10:3:6", "--band", "21:2:4"}},
    {"precise", {"--precise", "--band", "10:3:6", "--band", "21:2:4"}},
    {"compatible-removed", {"--compatible", "--band", "10:3:6", "--band", "21:2:4", "--show", "removed"}},
    {"precise-removed", {"--precise", "--band", "10:3:6", "--band", "21:2:4", "--show", "removed", "--amplify", "3"}},
};

struct Expected {
    const char* layout;
    const char* view;
    const char* sha1;
};

const Expected kExpected[] = {
#include "regression_hashes.inc"
};

TEST(RegressionHashes, EveryLayoutDepthArithmeticAndView) {
    int checked = 0;
    for (const Layout& l : kLayouts) {
        const std::string input = clip(l);
        for (const View& v : kViews) {
            std::vector<std::string> args = {DESTRIPE_PATH, "-q"};
            args.insert(args.end(), v.args.begin(), v.args.end());
            const runner::Result r = runner::run(args, input);
            ASSERT_EQ(r.status, 0) << l.tag << " " << v.name << ": " << r.err;
            ASSERT_EQ(r.out.size(), input.size()) << l.tag << " " << v.name;
            const std::string got = sha1(r.out);
            const char* want = nullptr;
            for (const Expected& e : kExpected)
                if (std::string(e.layout) == l.tag && std::string(e.view) == v.name) want = e.sha1;
            if (!want) {
                ADD_FAILURE() << "no hash for {\"" << l.tag << "\", \"" << v.name << "\", \"" << got << "\"},";
                continue;
            }
            EXPECT_EQ(got, want) << l.tag << " " << v.name;
            ++checked;
        }
    }
    EXPECT_EQ(checked, int(std::size(kLayouts) * std::size(kViews)));
}

}  // namespace
