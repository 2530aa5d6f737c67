// destripe between two real ffmpeg processes: ffmpeg generates a clip with
// real structure and a faint stripe, destripe filters it in a pipe, ffmpeg
// decodes the result. The decoded frames must have the input's chroma and
// the core's luma.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "destripe/io/y4m.h"
#include "filter/block_cosine_filter.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif
#ifndef FFMPEG_PATH
#error "FFMPEG_PATH must name ffmpeg"
#endif

namespace {

struct Clip {
    const char* source;   // lavfi source
    const char* pix_fmt;
    int width, height;
    double stripe;        // amplitude in the format's own sample units
};

const Clip kClips[] = {
    {"testsrc2", "yuv420p", 333, 187, 3},      // odd size: chroma rounds up
    {"mandelbrot", "yuv422p", 250, 120, 2},
    {"testsrc2", "yuv444p", 161, 90, 4},
    {"mandelbrot", "yuv411p", 200, 64, 3},
    {"testsrc2", "gray", 121, 41, 2},
    // Needs -strict -1. The width is even: ffmpeg 5.1 writes odd-width
    // subsampled high-depth streams with chroma rows half a sample short.
    {"testsrc2", "yuv420p10le", 202, 101, 10},
    {"mandelbrot", "yuva444p", 120, 80, 3},
    {"testsrc2", "gray16le", 160, 90, 600},
};

using runner::sh;

TEST(FfmpegPipe, LumaFilteredChromaUntouchedEveryFrameThere) {
    const std::string dir = runner::temp_path("e2e");
    unlink(dir.c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const bcf::Sliders sliders{12, 2, 5};
    const int frames = 4;
    for (const Clip& c : kClips) {
        SCOPED_TRACE(std::string(c.source) + " " + c.pix_fmt);
        const std::string in = dir + "/in.y4m", in_raw = dir + "/in.raw", out_raw = dir + "/out.raw";
        const bool alpha = std::string(c.pix_fmt) == "yuva444p";
        const bool grey = std::string(c.pix_fmt).rfind("gray", 0) == 0;
        // A vertical stripe at coefficient index 12, plus the source.
        const std::string geq = std::string("geq=lum='lum(X,Y)+") + std::to_string(c.stripe) +
                                "*cos(2*PI*X*12/80)'" + (grey ? "" : ":cb='cb(X,Y)':cr='cr(X,Y)'") +
                                (alpha ? ":a='alpha(X,Y)'" : "");
        const std::string ff = std::string(FFMPEG_PATH) + " -nostdin -v error -y";
        ASSERT_EQ(sh(ff + " -f lavfi -i " + c.source + "=size=" + std::to_string(c.width + 1) + "x" +
                     std::to_string(c.height + 1) + ":rate=25 -frames:v " + std::to_string(frames) +
                     " -vf \"scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ",format=" +
                     c.pix_fmt + "," + geq + "\" -strict -1 -f yuv4mpegpipe " + in),
                  0);
        // The filter in a pipe between two ffmpeg processes.
        ASSERT_EQ(sh("cat " + in + " | " + DESTRIPE_PATH + " -q -f 12 -w 2 -t 5 | " + ff +
                     " -f yuv4mpegpipe -i - -f rawvideo -pix_fmt " + c.pix_fmt + " -strict -1 " + out_raw),
                  0);
        ASSERT_EQ(sh(ff + " -i " + in + " -f rawvideo -pix_fmt " + c.pix_fmt + " -strict -1 " + in_raw), 0);

        const std::string header = runner::slurp(in).substr(0, runner::slurp(in).find('\n'));
        y4m::StreamHeader h;
        std::string error;
        ASSERT_TRUE(y4m::parse_stream_header(header, h, error)) << error;
        const size_t frame_bytes = h.layout.frame_bytes(), luma_bytes = h.layout.luma_bytes();
        const std::string before = runner::slurp(in_raw), after = runner::slurp(out_raw);
        ASSERT_EQ(before.size(), frame_bytes * frames);
        ASSERT_EQ(after.size(), before.size()) << "frame count";

        bcf::Setup setup;
        bcf::build_setup(setup, sliders, bcf::Mode::Precise);  // destripe's default arithmetic
        bcf::Kernels kernels;
        bcf::init_kernels(kernels, bcf::detect_cpu_flags());
        std::vector<int16_t> scratch;
        size_t changed = 0;
        for (int f = 0; f < frames; ++f) {
            std::string expected = before.substr(f * frame_bytes, frame_bytes);
            const destripe::PlaneView luma = h.layout.plane(reinterpret_cast<uint8_t*>(expected.data()), 0);
            bcf::filter_samples({luma.data, luma.width, luma.rows, luma.row_stride, luma.bits}, setup, kernels,
                                &scratch);
            const std::string got = after.substr(f * frame_bytes, frame_bytes);
            EXPECT_TRUE(got.compare(0, luma_bytes, expected, 0, luma_bytes) == 0) << "luma of frame " << f;
            EXPECT_TRUE(got.compare(luma_bytes, std::string::npos, before, f * frame_bytes + luma_bytes,
                                    frame_bytes - luma_bytes) == 0)
                << "chroma of frame " << f;
            for (size_t i = 0; i < luma_bytes; ++i) changed += got[i] != before[f * frame_bytes + i];
        }
        EXPECT_GT(changed, 0u) << "the filter changed nothing";
    }
    sh("rm -rf " + dir);
}

}  // namespace
