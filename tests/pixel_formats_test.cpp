// Pixel formats unpacked into planes and packed back: every format FFmpeg
// knows that destripe takes comes back sample for sample, the planes hold
// the components where a hand computation puts them, and the encoder gets
// a layout with the same samples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "destripe/io/ffmpeg/pixel_formats.h"
#include "test_seed.h"

namespace {

using destripe::Frame;
using namespace destripe::ffmpeg;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, FrameDeleter>;

Picture picture(AVPixelFormat format, int width, int height) {
    Picture p(av_frame_alloc());
    p->format = format;
    p->width = width;
    p->height = height;
    EXPECT_EQ(av_frame_get_buffer(p.get(), 0), 0);
    return p;
}

std::vector<uint32_t> samples(const destripe::PlaneView& p) {
    std::vector<uint32_t> out;
    for (int64_t y = 0; y < p.rows; ++y)
        for (int64_t x = 0; x < p.width; ++x) {
            const uint8_t* row = p.data + y * p.row_stride;
            out.push_back(p.bits > 8 ? uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8 : row[x]);
        }
    return out;
}

// Random bytes in, planes out, packed into a fresh picture and unpacked
// again: the same planes, and packing them once more gives the same bytes.
TEST(PixelFormats, EveryFormatComesBackSampleForSample) {
    const uint64_t seed = testing_seed::seed(23);
    SCOPED_TRACE(testing_seed::describe(seed));
    std::mt19937 rng{uint32_t(seed)};
    int taken = 0;
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
        const AVPixelFormat format = av_pix_fmt_desc_get_id(d);
        PlaneMap map;
        std::string error;
        if (!map_planes(format, map, error)) {
            EXPECT_NE(error.find(d->name), std::string::npos) << error;
            continue;
        }
        SCOPED_TRACE(d->name);
        ++taken;
        const int width = 37, height = 23;  // odd: subsampled planes round up
        Picture in = picture(format, width, height);
        size_t sizes[4] = {};
        ptrdiff_t linesizes[4] = {in->linesize[0], in->linesize[1], in->linesize[2], in->linesize[3]};
        ASSERT_GE(av_image_fill_plane_sizes(sizes, format, height, linesizes), 0);
        for (int p = 0; p < 4 && in->data[p]; ++p)
            for (size_t i = 0; i < sizes[p]; ++i) in->data[p][i] = uint8_t(rng());
        Frame first, second;
        take_planes(first, in.get(), map);
        ASSERT_EQ(first.plane_count, map.count);
        Picture packed = picture(format, width, height);
        pack_planes(first, packed.get());
        take_planes(second, packed.get(), map);
        for (int i = 0; i < map.count; ++i) EXPECT_EQ(samples(first.planes[i]), samples(second.planes[i])) << "plane " << i;
        Picture again = picture(format, width, height);
        pack_planes(second, again.get());
        for (int p = 0; p < 4 && packed->data[p]; ++p)
            for (int y = 0; y < height; ++y) {
                const int bytes = std::min(packed->linesize[p], av_image_get_linesize(format, width, p));
                const bool chroma_plane = (p == 1 || p == 2) && !map.rgb && map.chroma;
                if (y >= (chroma_plane ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height)) break;
                EXPECT_EQ(0, memcmp(packed->data[p] + y * packed->linesize[p], again->data[p] + y * again->linesize[p],
                                    size_t(bytes)))
                    << "plane " << p << " row " << y;
            }
    }
    EXPECT_GT(taken, 100);  // FFmpeg 5.1 has about 140 such formats
}

// Where the samples of a few layouts go, worked out by hand from their
// definitions.
TEST(PixelFormats, PlanesHoldTheComponentsWhereTheLayoutPutsThem) {
    struct Case {
        AVPixelFormat format;
        int width;
        std::vector<std::vector<uint8_t>> bytes;         // the picture's first row per plane
        std::vector<std::vector<uint32_t>> planes;       // the filter's planes' first row
    };
    const Case cases[] = {
        // R G B: green first, then blue, then red.
        {AV_PIX_FMT_RGB24, 2, {{10, 20, 30, 11, 21, 31}}, {{20, 21}, {30, 31}, {10, 11}}},
        {AV_PIX_FMT_BGRA, 1, {{30, 20, 10, 99}}, {{20}, {30}, {10}, {99}}},
        // Y0 U Y1 V.
        {AV_PIX_FMT_YUYV422, 2, {{1, 2, 3, 4}}, {{1, 3}, {2}, {4}}},
        {AV_PIX_FMT_UYVY422, 2, {{2, 1, 4, 3}}, {{1, 3}, {2}, {4}}},
        // Luma, then U and V interleaved (V first in NV21).
        {AV_PIX_FMT_NV12, 2, {{5, 6}, {7, 8}}, {{5, 6}, {7}, {8}}},
        {AV_PIX_FMT_NV21, 2, {{5, 6}, {8, 7}}, {{5, 6}, {7}, {8}}},
        // 10 bits in the top of little-endian words: 1023 and 1.
        {AV_PIX_FMT_P010LE, 2, {{0xc0, 0xff, 0x40, 0x00}, {0x80, 0x00, 0xc0, 0x00}}, {{1023, 1}, {2}, {3}}},
        // Big-endian words.
        {AV_PIX_FMT_GRAY16BE, 2, {{0x12, 0x34, 0xab, 0xcd}}, {{0x1234, 0xabcd}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        PlaneMap map;
        std::string error;
        ASSERT_TRUE(map_planes(c.format, map, error)) << error;
        EXPECT_FALSE(map.direct);
        Picture in = picture(c.format, c.width, 2);
        for (size_t p = 0; p < c.bytes.size(); ++p) std::copy(c.bytes[p].begin(), c.bytes[p].end(), in->data[p]);
        Frame frame;
        take_planes(frame, in.get(), map);
        ASSERT_EQ(size_t(frame.plane_count), c.planes.size());
        for (size_t i = 0; i < c.planes.size(); ++i) {
            std::vector<uint32_t> row = samples(frame.planes[i]);
            row.resize(c.planes[i].size());
            EXPECT_EQ(row, c.planes[i]) << "plane " << i;
        }
    }
}

// Planar formats are filtered where they lie; the rest are refused by name.
TEST(PixelFormats, PlanarIsDirectAndOthersAreRefused) {
    PlaneMap map;
    std::string error;
    for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_GBRP,
                            AV_PIX_FMT_GBRAP16LE, AV_PIX_FMT_GRAY8}) {
        ASSERT_TRUE(map_planes(f, map, error)) << av_get_pix_fmt_name(f);
        EXPECT_TRUE(map.direct) << av_get_pix_fmt_name(f);
    }
    for (AVPixelFormat f : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_GRAYF32LE,
                            AV_PIX_FMT_BAYER_RGGB8, AV_PIX_FMT_XYZ12LE, AV_PIX_FMT_RGB4, AV_PIX_FMT_UYYVYY411}) {
        EXPECT_FALSE(map_planes(f, map, error)) << av_get_pix_fmt_name(f);
        EXPECT_NE(error.find(av_get_pix_fmt_name(f)), std::string::npos) << error;
    }
}

// The encoder gets the picture's own layout when it takes it, else one
// with the same samples, never a conversion.
TEST(PixelFormats, EncodersGetTheSameSamples) {
    struct Case {
        const char* encoder;
        AVPixelFormat picture, expected;
    };
    const Case cases[] = {
        {"ffv1", AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0},      {"ffv1", AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA},
        {"ffv1", AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},    {"ffv1", AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_YUV420P10LE},
        {"libx264", AV_PIX_FMT_NV21, AV_PIX_FMT_NV21},    {"libx264", AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P},
        {"libx264", AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {"libx264", AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_NONE},
        {"png", AV_PIX_FMT_GBRP, AV_PIX_FMT_RGB24},
    };
    for (const Case& c : cases) {
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        if (!codec) continue;
        EXPECT_EQ(same_components_format(codec, c.picture), c.expected)
            << c.encoder << " " << av_get_pix_fmt_name(c.picture);
    }
}

}  // namespace
