/*
 * Synthesises the frames a moving camera sees of a larger still scene. camera_path turns a Camera
 * into one Pose per frame (pan, smooth random shake and roll, or zoom) and returns the scene size
 * those poses need. shoot then renders one frame per pose by resampling each plane with a
 * normalised six-tap Lanczos-3 filter, sampled from a table built once. Every random draw comes
 * from one Random seeded by the camera, in a fixed order, so a seed always gives the same path.
 */
#include "camera.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace proof {

const char* motion_name(Motion m) {
    switch (m) {
        case Motion::Still: return "still";
        case Motion::Pan: return "pan";
        case Motion::Shake: return "handheld";
        case Motion::PanShake: return "pan+handheld";
        case Motion::Zoom: return "zoom";
    }
    // Reached only for a value outside the enum's five names.
    return "";
}

namespace {

// A smooth random walk: white noise through two first-order low-pass
// filters (about `tau` frames each), scaled to an RMS of `rms`.
std::vector<double> wander(Random& rng, int frames, double tau, double rms) {
    std::vector<double> v(static_cast<size_t>(frames));
    // One-pole coefficient per filter, e.g. tau 5 gives a = exp(-0.2) ≈ 0.819.
    const double a = std::exp(-1.0 / tau);
    double s1 = 0, s2 = 0;
    // Starting 4*tau frames early lets both filters forget their zero start, so frame 0 is not
    // quieter than the rest (tau 5 runs from i = -20).
    for (int i = -int(4 * tau); i < frames; ++i) {  // settle first
        s1 = a * s1 + (1 - a) * rng.normal();
        s2 = a * s2 + (1 - a) * s1;
        if (i >= 0) v[size_t(i)] = s2;
    }
    zero_mean_rms(v, rms);
    return v;
}

constexpr int kRadius = 3;
constexpr int kTableSteps = 1024;

// Lanczos-3 at t in [0, 3), tabulated.
const std::vector<double>& lanczos_table() {
    static const std::vector<double> table = [] {
        // Entries every 1/1024 over [0, 3], 3073 in all; built once on the first call and shared.
        std::vector<double> t(size_t(kRadius * kTableSteps + 1));
        for (size_t i = 0; i < t.size(); ++i) {
            const double x = double(i) / kTableSteps;
            // At x = 0 the formula is 0/0, so the limit 1 is stored.
            t[i] = x == 0 ? 1.0 : kRadius * std::sin(M_PI * x) * std::sin(M_PI * x / kRadius) / (M_PI * M_PI * x * x);
        }
        // The last entry lies at x = 3, where rounding leaves sin(3π) slightly off zero; setting
        // it to 0 makes the kernel end exactly.
        t.back() = 0;
        return t;
    }();
    return table;
}

double lanczos(double t) {
    t = std::fabs(t);
    if (t >= kRadius) return 0;
    // Nearest table entry, not interpolated; t just under 3 rounds to index 3072, the zeroed last
    // entry, so the index stays in range.
    return lanczos_table()[size_t(std::lround(t * kTableSteps))];
}

void weights(double pos, int& first, double w[2 * kRadius]) {
    // Six taps, floor(pos)-2 .. floor(pos)+3: for pos 10.3, first is 8 and the offsets are 2.3,
    // 1.3, 0.3, -0.7, -1.7, -2.7.
    first = int(std::floor(pos)) - kRadius + 1;
    double sum = 0;
    for (int k = 0; k < 2 * kRadius; ++k) sum += (w[k] = lanczos(pos - (first + k)));
    // Sampled Lanczos weights do not sum exactly to 1; dividing by their sum keeps a flat area at
    // its level.
    for (int k = 0; k < 2 * kRadius; ++k) w[k] /= sum;
}

// Resamples one plane: frame pixel centre (x + 0.5, y + 0.5) maps to the
// scene point centre + R(angle) * scale * (x + 0.5 - width / 2, ...).
void resample(const FloatPlane& scene, double cx, double cy, double scale, double angle, FloatPlane& out) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    // The -0.5 turns a pixel-centre coordinate into a sample index: scene width 100, cx 0 gives ox
    // 49.5.
    const double ox = scene.width / 2.0 + cx - 0.5, oy = scene.height / 2.0 + cy - 0.5;
    // The identity (a still camera on whole pixels) is a copy.
    const double sx0 = ox + c * (0.5 - out.width / 2.0) - s * (0.5 - out.height / 2.0);
    const double sy0 = oy + s * (0.5 - out.width / 2.0) + c * (0.5 - out.height / 2.0);
    // With even sizes and a still pose, output pixel 0 lands on scene index 45 for width 100 and
    // frame 10, a whole number, so this path is taken; it does not clamp, so the scene must hold
    // the whole frame.
    if (angle == 0 && scale == 1 && sx0 == std::floor(sx0) && sy0 == std::floor(sy0)) {
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.at(x, y) = scene.at(int(sx0) + x, int(sy0) + y);
        return;
    }
    double wx[2 * kRadius], wy[2 * kRadius];
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double dx = x + 0.5 - out.width / 2.0, dy = y + 0.5 - out.height / 2.0;
            const double px = ox + c * dx - s * dy, py = oy + s * dx + c * dy;
            int fx, fy;
            weights(px, fx, wx);
            weights(py, fy, wy);
            double acc = 0;
            for (int j = 0; j < 2 * kRadius; ++j) {
                // Taps beyond the scene repeat its edge sample.
                const int yy = std::clamp(fy + j, 0, scene.height - 1);
                const float* row = &scene.v[size_t(yy) * size_t(scene.width)];
                double r = 0;
                // Separable: each of the six rows is filtered across first, then the row sums are
                // weighted down.
                for (int i = 0; i < 2 * kRadius; ++i) r += wx[i] * row[std::clamp(fx + i, 0, scene.width - 1)];
                acc += wy[j] * r;
            }
            out.at(x, y) = float(acc);
        }
}

}  // namespace

std::vector<Pose> camera_path(const Camera& camera, int frames, int width, int height, int& scene_width,
                              int& scene_height) {
    Random rng(camera.seed);
    std::vector<Pose> path(static_cast<size_t>(frames));
    const bool shaking = camera.motion == Motion::Shake || camera.motion == Motion::PanShake;
    std::vector<double> wx, wy, wr;
    if (shaking) {
        // The tau draws happen before each wander call consumes its own draws; reordering any of
        // these calls changes every shaken path for a seed.
        wx = wander(rng, frames, rng.uniform(3, 8), camera.shake);
        wy = wander(rng, frames, rng.uniform(3, 8), camera.shake);
        wr = wander(rng, frames, rng.uniform(4, 10), camera.roll * M_PI / 180);
    }
    const bool panning = camera.motion == Motion::Pan || camera.motion == Motion::PanShake;
    for (int f = 0; f < frames; ++f) {
        Pose& p = path[size_t(f)];
        if (panning) {
            // Centred on the middle frame so the pan is symmetric about the scene centre: 25
            // frames at vx 2 run from cx -24 to +24.
            p.cx = camera.vx * (f - (frames - 1) / 2.0);
            p.cy = camera.vy * (f - (frames - 1) / 2.0);
        }
        if (shaking) {
            p.cx += wx[size_t(f)];
            p.cy += wy[size_t(f)];
            p.angle = wr[size_t(f)];
        }
        // Zoom 0.004 at frame 25 gives scale 1/1.1 ≈ 0.909, i.e. 10% more magnification; other
        // motions keep scale 1.
        if (camera.motion == Motion::Zoom) p.scale = 1.0 / (1.0 + camera.zoom * f);
    }
    // The scene must hold every frame's corners and the filter's reach.
    double rx = width / 2.0, ry = height / 2.0;
    for (const Pose& p : path)
        for (double sx : {-1.0, 1.0})
            for (double sy : {-1.0, 1.0}) {
                const double dx = sx * width / 2.0 * p.scale, dy = sy * height / 2.0 * p.scale;
                // Each frame corner is scaled, rotated by the roll and moved by the centre; rx
                // keeps the largest reach, never less than half the frame.
                rx = std::max(rx, std::fabs(p.cx + dx * std::cos(p.angle) - dy * std::sin(p.angle)));
                ry = std::max(ry, std::fabs(p.cy + dx * std::sin(p.angle) + dy * std::cos(p.angle)));
            }
    const bool still = camera.motion == Motion::Still;
    // Three taps of filter margin plus two spare pixels, doubled so the scene is even and centred:
    // width 640 panning 2 px over 60 frames reaches 320 + 59 = 379, giving 2 * (379 + 5) = 768. A
    // still camera gets the frame size, which takes the copy path.
    scene_width = still ? width : 2 * (int(std::ceil(rx)) + kRadius + 2);
    scene_height = still ? height : 2 * (int(std::ceil(ry)) + kRadius + 2);
    return path;
}

FloatFrame shoot(const FloatFrame& scene, const Pose& pose, int width, int height) {
    FloatFrame out = make_float_frame(width, height);
    resample(scene.planes[0], pose.cx, pose.cy, pose.scale, pose.angle, out.planes[0]);
    for (int p = 1; p < 3; ++p)
        resample(scene.planes[size_t(p)], pose.cx / 2, pose.cy / 2, pose.scale, pose.angle, out.planes[size_t(p)]);
    return out;
}

}  // namespace proof
