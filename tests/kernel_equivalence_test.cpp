// Every kernel level this CPU can run against the scalar reference, bit for
// bit, in the manner of checkasm: seeded random and extreme inputs, every
// band and threshold shape, odd plane widths, both strides, and guard
// samples around the plane that must come back untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// The forward coefficients of many blocks against the scalar forward of
// each block, bit for bit, from any sample alignment; nothing past the last
// block's coefficients is written.
TEST_P(KernelLevel, ForwardBlocksMatchTheScalarForward) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    ASSERT_NE(kernels.forward_blocks, nullptr);
    const uint64_t seed = testing_seed::seed(0x5eed0003);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::uniform_int_distribution<int> full(-32768, 32767), realistic(0, 4095);
    constexpr double kGuardValue = -12345.678;
    for (bcf::Mode mode : {bcf::Mode::Compatible, bcf::Mode::Precise}) {
        bcf::Setup setup;
        bcf::build_setup(setup, bcf::Sliders{7, 3, 20}, mode);
        for (int count : {0, 1, 2, 3, 5, 48}) {
            for (int offset : {0, 1, 3}) {
                std::vector<int16_t> samples(size_t(offset + count * bcf::kBlock));
                for (int16_t& v : samples) v = int16_t(count % 2 ? full(rng) : realistic(rng));
                if (count == 3) std::fill(samples.begin() + offset, samples.begin() + offset + 40, int16_t(-32768));
                std::vector<double> got(size_t((count + 1) * bcf::kBlock), kGuardValue);
                kernels.forward_blocks(samples.data() + offset, count, setup, got.data());
                for (int b = 0; b < count; ++b) {
                    double want[bcf::kBlock];
                    bcf::forward_coefficients(samples.data() + offset + b * bcf::kBlock, 1, setup, want);
                    ASSERT_EQ(std::memcmp(want, &got[size_t(b * bcf::kBlock)], sizeof want), 0)
                        << "block " << b << " of " << count << ", offset " << offset << ", mode " << int(mode);
                }
                for (size_t i = size_t(count * bcf::kBlock); i < got.size(); ++i)
                    ASSERT_EQ(got[i], kGuardValue) << "written past the last block, count " << count;
            }
        }
    }
}

// The sample rule as block_cosine_filter.h describes it, written out here
// in 64-bit arithmetic: n-bit v enters as min(v, top) << (12 - n) or >> (n - 12);
// x leaves as clamp((x + h) >> (12 - n), 0, top) or clamp(x, 0, 4095) << (n - 12),
// or in precise mode above 12 bits as clamp(v + (x - in) * 2^(n - 12), 0, top).
int64_t rule_in(int64_t v, int n) {
    const int64_t top = (int64_t{1} << n) - 1, c = std::min(v, top);
    return n <= 12 ? c * (int64_t{1} << (12 - n)) : c / (int64_t{1} << (n - 12));
}
int64_t rule_out(int64_t x, int n) {
    if (n > 12) return std::clamp<int64_t>(x, 0, 4095) * (int64_t{1} << (n - 12));
    const int64_t h = n < 12 ? int64_t{1} << (11 - n) : 0;
    return std::clamp<int64_t>((x + h) >> (12 - n), 0, (int64_t{1} << n) - 1);  // >> rounds toward minus infinity
}
int64_t rule_out_low_bits(int64_t x, int64_t v, int n) {
    return std::clamp<int64_t>(v + (x - rule_in(v, n)) * (int64_t{1} << (n - 12)), 0, (int64_t{1} << n) - 1);
}

// Stored samples to the filter's scale and back at every depth, against the
// rule: random and extreme values (samples above the depth among them),
// every length around the vector widths, unaligned rows, and guard bytes
// after the row that must stay untouched.
TEST_P(KernelLevel, SampleConversionFollowsTheRule) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    ASSERT_NE(kernels.samples_in, nullptr);
    ASSERT_NE(kernels.samples_out, nullptr);
    const uint64_t seed = testing_seed::seed(0x5eed0004);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::uniform_int_distribution<int> word(0, 65535), filter_value(-32768, 32767), pick(0, 9);
    constexpr uint8_t kGuardByte = 0xA5;
    for (int bits = bcf::kMinSampleBits; bits <= bcf::kMaxSampleBits; ++bits) {
        const int bytes = bcf::bytes_per_sample(bits);
        const int top = (1 << bits) - 1;
        for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 1921}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", count " + std::to_string(count));
            const int offset = count % 3;
            std::vector<uint8_t> stored(size_t(offset + count * bytes + 64), kGuardByte);
            std::vector<int64_t> value(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                const int p = pick(rng);
                int v = p == 0 ? 0 : p == 1 ? top : p == 2 ? word(rng) % (1 << bytes * 8) : word(rng) % (top + 1);
                value[size_t(i)] = v;
                bcf::write_sample(stored.data() + offset, i, bits, uint32_t(v));
            }
            std::vector<int16_t> in(size_t(count) + 1, int16_t(0x5A5A));
            kernels.samples_in(stored.data() + offset, in.data(), count, bits);
            for (int i = 0; i < count; ++i) ASSERT_EQ(in[size_t(i)], rule_in(value[size_t(i)], bits)) << "in, sample " << i;
            ASSERT_EQ(in[size_t(count)], int16_t(0x5A5A));

            std::vector<int16_t> filtered(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                const int p = pick(rng);
                filtered[size_t(i)] = int16_t(p == 0 ? -32768 : p == 1 ? 32767 : p < 5 ? filter_value(rng)
                                                                                     : in[size_t(i)] + pick(rng) - 5);
            }
            for (bool keep_low_bits : {false, true}) {
                std::vector<uint8_t> out = stored;
                kernels.samples_out(filtered.data(), out.data() + offset, count, bits, keep_low_bits);
                for (int i = 0; i < count; ++i) {
                    const int64_t x = filtered[size_t(i)];
                    const int64_t want = keep_low_bits && bits > 12 ? rule_out_low_bits(x, value[size_t(i)], bits)
                                                                    : rule_out(x, bits);
                    ASSERT_EQ(bcf::read_sample(out.data() + offset, i, bits), uint64_t(want))
                        << "out, sample " << i << ", keep_low_bits " << keep_low_bits << ", x " << x;
                }
                for (int i = 0; i < offset; ++i) ASSERT_EQ(out[size_t(i)], kGuardByte);
                for (size_t i = size_t(offset + count * bytes); i < out.size(); ++i) ASSERT_EQ(out[i], kGuardByte);
            }
        }
    }
}

// A plane of any layout inside guard samples: row_stride may equal the
// width (one run of rows, as the sample path hands them over).
struct LaidOutPlane {
    std::vector<int16_t> buffer;
    bcf::Plane plane;
    LaidOutPlane(int width, int rows, int sample_stride, int row_gap) {
        const ptrdiff_t row_stride = ptrdiff_t(width) * sample_stride + row_gap;
        buffer.assign(size_t(2 * kGuardSamples + row_stride * rows), kGuard);
        plane = {buffer.data() + kGuardSamples, rows, row_stride, sample_stride, width};
    }
    int16_t& at(int row, int x) { return plane.samples[row * plane.row_stride + x * plane.sample_stride]; }
};

// The reference's removed part of one block, rounded: for checking that a
// case exercises what it is meant to.
void removed_parts(const bcf::Setup& s, const int16_t* block, int stride, double d[bcf::kBlock]) {
    double c[bcf::kBlock];
    bcf::forward_coefficients(block, stride, s, c);
    for (int r = 0; r < bcf::kBlock; ++r) {
        d[r] = 0.0;
        for (int q = 0; q < bcf::kBlock; ++q)
            if (s.limit[q] > 0 && -s.limit[q] < c[q] && c[q] <= s.limit[q]) d[r] = d[r] + c[q] * s.basis[q][r];
    }
}

void expect_precise_match(LaidOutPlane& want, const bcf::Setup& setup, const bcf::Kernels& kernels,
                          const std::string& what) {
    LaidOutPlane got = want;
    got.plane.samples = got.buffer.data() + (want.plane.samples - want.buffer.data());
    bcf::filter_plane_reference(want.plane, setup);
    bcf::filter_plane(got.plane, setup, kernels);
    if (got.buffer == want.buffer) return;
    size_t i = 0;
    while (got.buffer[i] == want.buffer[i]) ++i;
    ADD_FAILURE() << what << ": first difference at buffer index " << i << " (plane sample "
                  << ptrdiff_t(i) - kGuardSamples << "): got " << got.buffer[i] << ", reference " << want.buffer[i];
}

// Precise mode in the shapes its kernels cut planes into: one run of rows,
// rows apart, interleaved samples; block counts around every batch size and
// with tails; every band width; loud blocks whose removed parts may leave 16
// bits (taken in scalar code); and a table whose sums land on halves, so that
// rounding half away from zero is met both ways.
TEST_P(KernelLevel, PreciseMatchesTheReferenceInEveryShape) {
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    const uint64_t seed = testing_seed::seed(0x5eed0005);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::uniform_int_distribution<int> realistic(0, 4095), loud(-5000, 5000), full(-32768, 32767),
        centre(-2, 45), threshold(1, 50), extra(0, 39), pick(0, 2);
    struct Shape {
        int blocks, rows, sample_stride, row_gap;  // row_gap 0 with stride 1: one run
    };
    const Shape shapes[] = {{1, 1, 1, 0},  {3, 3, 1, 0},  {8, 1, 1, 0},  {8, 2, 1, 0},  {13, 5, 1, 0},
                            {48, 2, 1, 0}, {7, 3, 1, 5},  {16, 2, 1, 3}, {33, 2, 1, 1}, {49, 1, 1, 9},
                            {2, 2, 3, 0},  {17, 2, 3, 2}, {33, 1, 3, 0}};
    for (int band_width = 0; band_width <= 10; ++band_width) {
        for (const Shape& shape : shapes) {
            const int width = shape.blocks * bcf::kBlock + (shape.row_gap ? extra(rng) : 0);
            LaidOutPlane plane(width, shape.rows, shape.sample_stride, shape.row_gap);
            const int kind = pick(rng);
            for (int row = 0; row < shape.rows; ++row)
                for (int x = 0; x < width; ++x)
                    plane.at(row, x) = int16_t(kind == 0 ? realistic(rng) : kind == 1 ? loud(rng) : full(rng));
            bcf::Setup setup;
            const bcf::Sliders sliders{centre(rng), band_width, threshold(rng)};
            bcf::build_setup(setup, sliders, bcf::Mode::Precise);
            expect_precise_match(plane, setup, kernels,
                                 "band " + std::to_string(sliders.frequency) + ":" + std::to_string(band_width) + ":" +
                                     std::to_string(sliders.threshold) + ", " + std::to_string(shape.blocks) +
                                     " blocks x " + std::to_string(shape.rows) + " rows, sample stride " +
                                     std::to_string(shape.sample_stride) + ", row gap " +
                                     std::to_string(shape.row_gap) + ", content " + std::to_string(kind));
        }
    }

    // Long runs of blocks starting anywhere in a cache line (whole 16-byte
    // steps, and one sample off them): kernels may take the first blocks
    // apart to load the rest aligned.
    for (int shift : {0, 1, 8, 16, 24, 33}) {
        LaidOutPlane plane(40 * 150, 2, 1, 0);  // one run of 300 blocks
        plane.plane.samples += shift;           // into the guard after the plane
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 40 * 150; ++x) plane.at(row, x) = int16_t(shift == 33 ? full(rng) : realistic(rng));
        bcf::Setup setup;
        bcf::build_setup(setup, bcf::Sliders{centre(rng), 3, threshold(rng)}, bcf::Mode::Precise);
        expect_precise_match(plane, setup, kernels, "one run of 300 blocks, " + std::to_string(shift) + " samples on");
    }

    // Every index removable at the highest threshold, loud samples: the
    // removed parts of many blocks leave 16 bits.
    {
        bcf::Band bands[4] = {{4, 10, 50}, {14, 10, 50}, {24, 10, 50}, {34, 10, 50}};
        bcf::Setup setup;
        bcf::build_setup(setup, bands, 4, bcf::Mode::Precise);
        // Half the blocks noise, half every coefficient just inside the
        // threshold with one sign, so that their sum peaks near one edge.
        LaidOutPlane plane(40 * 40, 3, 1, 0);
        std::uniform_real_distribution<double> amplitude(700, 990);
        for (int row = 0; row < 3; ++row)
            for (int b = 0; b < 40; ++b) {
                const double a = amplitude(rng) * (b % 4 == 1 ? -1 : 1);
                for (int r = 0; r < bcf::kBlock; ++r) {
                    double v = 0;
                    for (int q = 1; q < bcf::kBlock; ++q) v += a * setup.basis[q][r];
                    plane.at(row, b * 40 + r) = int16_t(b % 2 ? std::lround(std::clamp(v, -32768.0, 32767.0)) : loud(rng));
                }
            }
        int wide = 0;
        for (int b = 0; b < 120; ++b) {
            double d[bcf::kBlock];
            removed_parts(setup, plane.plane.samples + b * bcf::kBlock, 1, d);
            for (double v : d) wide += std::abs(v) >= 16384;
        }
        EXPECT_GT(wide, 20) << "the loud case no longer reaches beyond 16 bits";
        expect_precise_match(plane, setup, kernels, "every index removable, loud samples");
    }

    // A table of -1, 0 and 1 and a scale of 1/4: removed parts fall on exact
    // halves, positive and negative.
    {
        bcf::Setup setup;
        bcf::build_setup(setup, bcf::Sliders{10, 6, 50}, bcf::Mode::Precise);
        for (int q = 0; q < bcf::kBlock; ++q) {
            setup.scale[q] = 0.25;
            for (int r = 0; r < bcf::kBlock; ++r) setup.basis[q][r] = setup.basis_t[r][q] = (q * 7 + r * 5) % 3 - 1;
        }
        std::uniform_int_distribution<int> small(-40, 40);
        LaidOutPlane plane(40 * 37, 2, 1, 0);
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 40 * 37; ++x) plane.at(row, x) = int16_t(small(rng));
        int up = 0, down = 0;
        for (int b = 0; b < 74; ++b) {
            double d[bcf::kBlock];
            removed_parts(setup, plane.plane.samples + b * bcf::kBlock, 1, d);
            for (double v : d) {
                up += v - std::floor(v) == 0.5 && v > 0;
                down += v - std::floor(v) == 0.5 && v < 0;
            }
        }
        EXPECT_GT(up, 50) << "too few positive halves to test";
        EXPECT_GT(down, 50) << "too few negative halves to test";
        expect_precise_match(plane, setup, kernels, "removed parts on halves");
    }
}

// Stored samples of every depth through the whole precise path (to the
// filter's scale, filtered, back, low bits kept above 12 bits): every level
// against the reference level, byte for byte.
TEST_P(KernelLevel, PreciseSamplesMatchTheReferenceAtEveryDepth) {
    bcf::Kernels kernels, reference;
    bcf::init_kernels(kernels, bcf::level_flags(GetParam()));
    bcf::init_kernels(reference, bcf::level_flags(bcf::kReferenceLevel));
    const uint64_t seed = testing_seed::seed(0x5eed0006);
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::uniform_int_distribution<int> word(0, 65535), centre(0, 39), band_width(1, 10), threshold(1, 50);
    for (int bits = bcf::kMinSampleBits; bits <= bcf::kMaxSampleBits; ++bits) {
        const int width = 1000 + bits, rows = 5, bytes = bcf::bytes_per_sample(bits);
        const ptrdiff_t row_stride = ptrdiff_t(width) * bytes + 3;
        std::vector<uint8_t> want(size_t(row_stride * rows));
        for (uint8_t& b : want) b = uint8_t(word(rng));
        std::vector<uint8_t> got = want;
        bcf::Setup setup;
        bcf::build_setup(setup, bcf::Sliders{centre(rng), band_width(rng), threshold(rng)}, bcf::Mode::Precise);
        bcf::filter_samples({want.data(), width, rows, row_stride, bits}, setup, reference);
        bcf::filter_samples({got.data(), width, rows, row_stride, bits}, setup, kernels);
        ASSERT_TRUE(got == want) << "bits " << bits;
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
        EXPECT_NE(k.forward_blocks, nullptr);
        EXPECT_NE(k.samples_in, nullptr);
        EXPECT_NE(k.samples_out, nullptr);
    }
}

}  // namespace
