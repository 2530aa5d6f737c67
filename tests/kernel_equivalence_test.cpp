// Every kernel level this CPU can run against the scalar reference, bit for
// bit, in the manner of checkasm: seeded random and extreme inputs, every
// band and threshold shape, odd plane widths, both strides, and guard
// samples around the plane that must come back untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filter/block_cosine_filter.h"
#include "test_seed.h"

namespace {

// Every level this build carries and this CPU runs.
std::vector<int> levels_here() {
    std::vector<int> out;
    const uint32_t flags = bcf::detect_cpu_flags();
    for (int i = 0; i < bcf::level_count(); ++i)
        if (bcf::level_built(i) && bcf::best_level(flags & bcf::level_flags(i)) == i) out.push_back(i);
    return out;
}

constexpr int16_t kGuard = 0x5A5A;
constexpr int kGuardSamples = 64;

// A plane inside a larger buffer: guard samples before and after, and
// between rows (row_stride > width * sample_stride), all set to kGuard.
struct GuardedPlane {
    std::vector<int16_t> buffer;
    bcf::Plane plane;
    int width, rows, stride;

    GuardedPlane(int width_, int rows_, int stride_) : width(width_), rows(rows_), stride(stride_) {
        const ptrdiff_t row_stride = ptrdiff_t(width) * stride + 7;
        buffer.assign(size_t(2 * kGuardSamples + row_stride * rows), kGuard);
        plane.samples = buffer.data() + kGuardSamples;
        plane.rows = rows;
        plane.row_stride = row_stride;
        plane.sample_stride = stride;
        plane.width = width;
    }
    int16_t& at(int row, int x) { return plane.samples[row * plane.row_stride + x * stride]; }
};

enum class Content { Realistic, FullRange, Constant, Alternating, Repeated, SmallNoise };

void fill(GuardedPlane& g, Content content, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> realistic(0, 4095), full(-32768, 32767), noise(-3, 3);
    const int k = full(rng);
    for (int row = 0; row < g.rows; ++row)
        for (int x = 0; x < g.width; ++x) {
            int v = 0;
            switch (content) {
                case Content::Realistic: v = realistic(rng); break;
                case Content::FullRange: v = full(rng); break;
                case Content::Constant: v = k; break;
                case Content::Alternating: v = x % 2 ? -32768 + row % 2 : 32767 - row % 3; break;
                // Runs of identical blocks, broken now and then.
                case Content::Repeated: v = (x % 40) * 50 + (x / 40 % 5 == 3 ? 1 : 0); break;
                case Content::SmallNoise: v = 2048 + noise(rng); break;
            }
            g.at(row, x) = int16_t(v);
        }
}

class KernelLevel : public ::testing::TestWithParam<int> {};

TEST_P(KernelLevel, MatchesTheReferenceBitForBit) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    ASSERT_EQ(kernels.level, GetParam());

    const uint64_t seed = testing_seed::seed(0x5eed0001);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));

    const Content contents[] = {Content::Realistic, Content::FullRange, Content::Constant,
                                Content::Alternating, Content::Repeated, Content::SmallNoise};
    const int widths[] = {40, 41, 79, 80, 123, 200, 333, 1000};
    std::uniform_int_distribution<int> centre(-2, 45), band_width(0, 10), threshold(0, 50);
    int cases = 0;
    for (bcf::Mode mode : {bcf::Mode::Compatible, bcf::Mode::Precise}) {
        for (Content content : contents) {
            for (int stride : {1, 3}) {
                for (int round = 0; round < 12; ++round) {
                    const int width = widths[(round + int(content)) % 8];
                    const int rows = 1 + round % 3;
                    // Slider shapes: random, plus the edges (everything removed,
                    // nothing removed, band beyond the block).
                    bcf::Sliders s{centre(rng), band_width(rng), threshold(rng)};
                    if (round == 0) s = {20, 10, 50};
                    if (round == 1) s = {0, 0, 0};
                    if (round == 2) s = {60, 10, 50};
                    if (round == 3) s = {0, 1, 50};
                    bcf::Setup setup;
                    bcf::build_setup(setup, s, mode);

                    GuardedPlane want(width, rows, stride);
                    fill(want, content, rng);
                    GuardedPlane got = want;
                    got.plane.samples = got.buffer.data() + kGuardSamples;

                    bcf::filter_plane_reference(want.plane, setup);
                    bcf::filter_plane(got.plane, setup, kernels);
                    ++cases;
                    if (got.buffer != want.buffer) {
                        size_t i = 0;
                        while (got.buffer[i] == want.buffer[i]) ++i;
                        FAIL() << "first difference at buffer index " << i << ": got " << got.buffer[i]
                               << ", reference " << want.buffer[i] << "; content " << int(content) << ", width "
                               << width << ", rows " << rows << ", stride " << stride << ", sliders "
                               << s.frequency << "," << s.width << "," << s.threshold << ", mode " << int(mode);
                    }
                    // Guards and the samples between whole blocks and the row's end.
                    for (int i = 0; i < kGuardSamples; ++i) {
                        ASSERT_EQ(got.buffer[i], kGuard);
                        ASSERT_EQ(got.buffer[got.buffer.size() - 1 - i], kGuard);
                    }
                }
            }
        }
    }
    EXPECT_GT(cases, 0);
}

// Several bands at once, as the command line allows.
TEST_P(KernelLevel, SeveralBandsMatchTheReference) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    const uint64_t seed = testing_seed::seed(0x5eed0002);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::uniform_int_distribution<int> centre(0, 39), width(0, 10), threshold(0, 50), count(1, bcf::kMaxBands);
    for (int round = 0; round < 20; ++round) {
        bcf::Band bands[bcf::kMaxBands];
        const int n = count(rng);
        for (int i = 0; i < n; ++i) bands[i] = {centre(rng), width(rng), threshold(rng)};
        bcf::Setup setup;
        bcf::build_setup(setup, bands, n, round % 2 ? bcf::Mode::Precise : bcf::Mode::Compatible);
        GuardedPlane want(400, 3, 1);
        fill(want, Content::Realistic, rng);
        GuardedPlane got = want;
        got.plane.samples = got.buffer.data() + kGuardSamples;
        bcf::filter_plane_reference(want.plane, setup);
        bcf::filter_plane(got.plane, setup, kernels);
        ASSERT_TRUE(got.buffer == want.buffer) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Here, KernelLevel, ::testing::ValuesIn(levels_here()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(bcf::level_name(info.param));
                         });

// The table of levels, whatever the architecture: names round-trip, each
// level asks for the flags of those below it, forcing a level by its flags
// gives exactly that level, and a level's own bit without the lower levels'
// is not trusted.
TEST(Dispatch, LevelsFollowTheFlags) {
    ASSERT_GE(bcf::level_count(), 1);
    EXPECT_STREQ(bcf::level_name(bcf::kReferenceLevel), "c");
    EXPECT_EQ(bcf::level_flags(bcf::kReferenceLevel), 0u);
    EXPECT_EQ(bcf::find_level("avx3"), -1);
    EXPECT_STREQ(bcf::level_name(bcf::level_count()), "?");
    for (int i = 0; i < bcf::level_count(); ++i) {
        SCOPED_TRACE(bcf::level_name(i));
        EXPECT_EQ(bcf::find_level(bcf::level_name(i)), i);
        EXPECT_NE(std::string(bcf::level_names()).find(bcf::level_name(i)), std::string::npos);
        if (i > 0) {
            const uint32_t below = bcf::level_flags(i - 1), own = bcf::level_flags(i);
            EXPECT_EQ(own & below, below) << "a level needs what the levels below it need";
            EXPECT_NE(own, below);
            if (below != 0) {
                bcf::Kernels k;
                bcf::init_kernels(k, own & ~below);
                EXPECT_LT(k.level, i - 1) << "a level's own flag without the lower levels' is not trusted";
            }
        }
        if (!bcf::level_built(i)) continue;
        bcf::Kernels k;
        bcf::init_kernels(k, bcf::level_flags(i));
        EXPECT_EQ(k.level, i);
        EXPECT_NE(k.filter_plane, nullptr);
    }
}

}  // namespace
