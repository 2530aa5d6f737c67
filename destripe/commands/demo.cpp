/*
 * Builds a synthetic greyscale landscape, adds a known vertical cosine stripe and measures how
 * well three filters remove it: the stripe model and the block filter in two modes. Each filter
 * runs on both the striped and the clean picture. The difference between its two results counts as
 * stripe left over, and the clean result's difference from the original counts as collateral
 * change. The three figures are printed per filter, and then the striped picture, the model's
 * result and the amplified difference are saved as PNGs through the usual output checks.
 */
#include "destripe/commands/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "destripe/commands/program.h"
#include "destripe/io/output_file.h"
#include "destripe/io/png_writer.h"
#include "stripe_model/stripe_model.h"

namespace destripe {

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr int kStripeIndex = 12;        // a pattern repeating every 80/12 = 6.7 pixels
constexpr double kStripeLevels = 3.0;   // 8-bit levels up and down
const bcf::Sliders kSettings{kStripeIndex, 1, 5};
constexpr int kClipFrames = 8;          // the still clip --auto sees

// Mixes all 32 bits, so neighbouring lattice coordinates give unrelated values.
uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Smooth value noise in [0, 1).
double noise(double x, double y, uint32_t seed) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    // A lattice point's value is the hash's low 16 bits divided by 65536, which lies in [0, 1).
    const auto at = [&](int i, int j) { return (hash(uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ seed) & 0xFFFF) / 65536.0; };
    // The smoothstep weight 3f²−2f³ has zero slope at lattice points, so the interpolated noise
    // has no visible creases there.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
    const double bottom = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
    return top + (bottom - top) * sy;
}

// A landscape: sky, sun, two ranges of hills, a textured field and a fence.
std::vector<double> scene() {
    // Layers overwrite one another in order (sky, sun, far hills, near hills, fence), so later
    // layers sit in front.
    std::vector<double> p(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double v = 200 - 0.25 * y + 8 * noise(x / 90.0, y / 40.0, 1);  // sky
            const double sun = std::hypot(x - 470.0, y - 80.0);
            if (sun < 38) v = 250 - 0.02 * sun * sun;
            const double far = 170 + 25 * std::sin(x / 70.0) + 18 * noise(x / 25.0, 0, 2) * 2;
            const double near = 230 + 30 * std::sin(x / 110.0 + 1.3) + 12 * noise(x / 15.0, 0, 3);
            if (y > far) v = 120 + 20 * noise(x / 12.0, y / 12.0, 4) - 0.1 * (y - far);
            if (y > near) v = 70 + 45 * noise(x / 16.0, y / 5.0, 5) + 15 * noise(x / 30.0, y / 30.0, 6);
            if (y > 280 && y < 330 && (x % 53 < 4 || (y > 292 && y < 297) || (y > 312 && y < 317))) v = 35;  // fence
            // Every pixel is clamped to 16…235 before conversion.
            p[size_t(y) * kWidth + x] = std::fmin(std::fmax(v, 16.0), 235.0);
        }
    return p;
}

std::vector<uint8_t> to_bytes(const std::vector<double>& p) {
    std::vector<uint8_t> out(p.size());
    // Rounded and clamped so that added stripes cannot wrap around a byte.
    for (size_t i = 0; i < p.size(); ++i) out[i] = uint8_t(std::lround(std::fmin(std::fmax(p[i], 0.0), 255.0)));
    return out;
}

// The luma is taken by value and filtered in place, so the caller's picture stays unchanged. The
// stride equals the width because samples are 8-bit.
std::vector<uint8_t> filtered(std::vector<uint8_t> luma, bcf::Mode mode, const bcf::Kernels& kernels) {
    bcf::Setup setup;
    bcf::build_setup(setup, kSettings, mode);
    bcf::SamplePlane plane;
    plane.data = luma.data();
    plane.width = kWidth;
    plane.rows = kHeight;
    plane.row_stride = kWidth;
    plane.bits = 8;
    bcf::filter_samples(plane, setup, kernels);
    return luma;
}

// The stripe model (destripe's default) on a short still clip of
// the picture: the first frame's result.
std::vector<uint8_t> model_filtered(std::vector<uint8_t> luma) {
    // The same picture is pushed as kClipFrames frames with indices 0…7. After finish, the first
    // model that next returns is applied to the picture.
    const stripe_model::Layout layout(kWidth, kHeight, 8);
    stripe_model::Model model(layout);
    const stripe_model::ConstPlane in{luma.data(), kWidth, kHeight, kWidth, 8};
    for (int frame = 0; frame < kClipFrames; ++frame) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, in, stats, frame);
        model.push(std::move(stats));
    }
    model.finish();
    stripe_model::FrameModel first;
    model.next(first);
    stripe_model::apply(first, in, stripe_model::Plane{luma.data(), kWidth, kHeight, kWidth, 8});
    return luma;
}

// The sum of squared differences between two pictures of equal size.
double energy(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i) e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return e;
}

// The signed mean difference, so a uniform darkening shows as a negative number.
double mean_change(const std::vector<uint8_t>& after, const std::vector<uint8_t>& before) {
    double s = 0;
    for (size_t i = 0; i < after.size(); ++i) s += double(after[i]) - before[i];
    return s / double(after.size());
}

// The demo's pictures are its own: they replace what an earlier demo left,
// through the same checks and temporary files as every output.
int write_pictures(const std::vector<std::pair<std::string, const uint8_t*>>& pictures) {
    std::vector<RunFile> written;
    for (const auto& [path, pixels] : pictures) written.push_back(run_file("picture", path));
    std::string error;
    // There is no input to clash with, only the pictures with each other.
    if (!check_distinct({}, written, error)) return fail(error);
    for (const auto& [path, pixels] : pictures) {
        OutputFile out;
        if (!out.create(path, error)) return fail(error);
        // The descriptor is closed because write_grey_png writes by path to the temporary file,
        // which commit then puts in place.
        out.close_descriptor();
        if (!write_grey_png(out.writing_path(), kWidth, kHeight, pixels, error))
            return fail("writing " + path + " failed: " + error);
        if (!out.commit(error)) return fail(error);
    }
    return 0;
}

}  // namespace

int run_demo(const std::string& dir, const bcf::Kernels& kernels) {
    // The folder first: a report followed by a failure to save it helps nobody.
    std::error_code ec;
    // The folder is created before any report is printed.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create the folder " + dir + ": " + ec.message());
    const std::vector<double> clean_scene = scene();
    std::vector<double> striped_scene = clean_scene;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            striped_scene[size_t(y) * kWidth + x] += kStripeLevels * std::cos((2 * x + 1) * kStripeIndex * M_PI / 80);
    const std::vector<uint8_t> clean = to_bytes(clean_scene), striped = to_bytes(striped_scene);

    // The baseline is measured after rounding to bytes, on the same pictures the filters see.
    const double stripe = energy(striped, clean);
    std::printf("destripe demo: a %dx%d landscape with faint vertical stripes (%.0f levels up and down,\n"
                "one every %.1f pixels), filtered by destripe as it is (it finds the stripes itself) and by\n"
                "the block filter with --frequency %d --width %d --threshold %d\n\n",
                kWidth, kHeight, kStripeLevels, 80.0 / kStripeIndex, kSettings.frequency, kSettings.width,
                kSettings.threshold);

    // Computed once, then reused for the model's row and for the removed picture.
    const std::vector<uint8_t> after = model_filtered(striped);
    struct Row {
        const char* name;
        bool fitted;
        bcf::Mode mode;
    };
    for (const Row& row : {Row{"destripe (the stripe model, the default)", true, bcf::Mode::Precise},
                           Row{"the block filter (--precise)", false, bcf::Mode::Precise},
                           Row{"the block filter with the plug-in's arithmetic (--compatible)", false,
                               bcf::Mode::Compatible}}) {
        const std::vector<uint8_t> f_striped = row.fitted ? after : filtered(striped, row.mode, kernels);
        const std::vector<uint8_t> f_clean = row.fitted ? model_filtered(clean) : filtered(clean, row.mode, kernels);
        // Judge the stripes against the clean picture through the same
        // filter, so that what the filter does to any picture (the plug-in
        // arithmetic's slight darkening) is not counted as stripe left over.
        const double left = energy(f_striped, f_clean);
        const double collateral = energy(f_clean, clean);
        std::printf("%s:\n", row.name);
        // The share of the stripe's energy that is gone. For example, left = 0.1·stripe prints
        // 90.0%.
        std::printf("  stripe energy removed:           %5.1f%%\n", 100.0 * (1.0 - left / stripe));
        std::printf("  clean picture changed by:        %5.1f%% of the stripe energy (RMS %.2f levels)\n",
                    100.0 * collateral / stripe, std::sqrt(collateral / double(clean.size())));
        std::printf("  mean luma change:                %+5.2f levels\n", mean_change(f_striped, striped));
    }

    // What the filter takes away, eight times amplified around mid-grey.
    std::vector<uint8_t> removed(striped.size());
    for (size_t i = 0; i < removed.size(); ++i)
        removed[i] = uint8_t(std::clamp(128 + 8 * (int(striped[i]) - int(after[i])), 0, 255));

    const std::string before_path = dir + "/demo-before.png", after_path = dir + "/demo-after.png",
                      removed_path = dir + "/demo-removed.png";
    // The first failing picture's status ends the demo before the summary is printed.
    if (const int status = write_pictures({{before_path, striped.data()}, {after_path, after.data()},
                                           {removed_path, removed.data()}}))
        return status;
    std::printf("\nwrote %s (striped), %s (filtered by destripe)\nand %s (what it "
                "removes, x8 around mid-grey)\n",
                before_path.c_str(), after_path.c_str(), removed_path.c_str());
    return 0;
}

}  // namespace destripe
