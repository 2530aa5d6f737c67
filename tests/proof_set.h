// Clips for the stripe model's proof and golden tests: ffmpeg sources and
// photographs, each with stripes added in floating point and rounded to 8
// bits, the clean original kept; and the library run over a clip as a front
// end runs it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "stripe_model/stripe_model.h"

#ifndef FFMPEG_PATH
#error "FFMPEG_PATH must name ffmpeg"
#endif
#ifndef PHOTO_DIR
#error "PHOTO_DIR must name the folder of mate-backgrounds"
#endif

namespace proof_set {

struct Clip {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;  // luma only
};

// The luma of an ffmpeg source, scaled and converted as a 4:2:0 stream would carry it.
inline Clip generate(const std::string& input, const std::string& filters, int width, int height, int frames) {
    const std::string cmd = std::string(FFMPEG_PATH) + " -nostdin -v error " + input + " -frames:v " +
                            std::to_string(frames) + " -vf \"" + filters + (filters.empty() ? "" : ",") + "scale=" +
                            std::to_string(width) + ":" + std::to_string(height) +
                            ",format=yuv420p,extractplanes=y\" -f rawvideo -pix_fmt gray -";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run ffmpeg");
    Clip clip;
    clip.width = width;
    clip.height = height;
    std::vector<uint8_t> frame(size_t(width) * height);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) clip.frames.push_back(frame);
    if (pclose(pipe) != 0 || int(clip.frames.size()) != frames) throw std::runtime_error("ffmpeg failed: " + cmd);
    return clip;
}

// Fixed: an offset of its own for every column (row), not periodic, peak 1:
// a sensor's fixed pattern (the period is not used).
enum class Shape { Cosine, Square, Harmonics, Offsets, Fixed };

struct Stripe {
    bool horizontal = false;
    // Slanted: the stripes' normal at this many degrees from the x axis
    // (towards +y); the period is along it. NaN: a column or row pattern.
    double normal = NAN;
    Shape shape = Shape::Cosine;
    double period = 10;
    double amplitude = 2;   // peak deviation, 8-bit levels (gain: relative, 0.03 is 3%)
    bool gain = false;      // multiplies the picture above black (16) instead of adding
    double phase = 0.4;
    double drift = 0;        // radians per frame
    double fade = 0;         // strength varies by this fraction, once over the clip
    double swing = 0;        // strength swings by this fraction either side, once over the clip
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // region, as fractions of the picture
    double t0 = 0, t1 = 1;                    // frames, as fractions of the clip
    // Strength across the picture: this times the amplitude at the left
    // edge, running linearly to the amplitude at the right.
    double ramp_from = 1;
};

// The shape at phase a (radians), peak 1.
inline double shape_value(const Stripe& s, double a, const std::vector<double>& offsets) {
    switch (s.shape) {
        case Shape::Cosine:
            return std::cos(a);
        case Shape::Square:
            return std::cos(a) >= 0 ? 1.0 : -1.0;
        case Shape::Harmonics:
            return (std::cos(a) + 0.6 * std::cos(2 * a + 1.0) + 0.4 * std::cos(3 * a + 2.0)) / 1.62;
        case Shape::Offsets: {
            const double turns = a / (2 * M_PI);
            const double frac = turns - std::floor(turns);
            return offsets[size_t(frac * double(offsets.size())) % offsets.size()];
        }
        case Shape::Fixed:
            break;  // by position, in add_stripes
    }
    return 0;
}

// A zero-mean pattern of random offsets, one per column of a period, peak 1.
inline std::vector<double> offset_pattern(int period, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(static_cast<size_t>(period));
    double mean = 0;
    for (double& x : v) mean += (x = u(rng));
    mean /= period;
    double peak = 1e-9;
    for (double& x : v) peak = std::max(peak, std::fabs(x -= mean));
    for (double& x : v) x /= peak;
    return v;
}

inline Clip add_stripes(const Clip& clean, const std::vector<Stripe>& stripes, uint32_t seed) {
    Clip out = clean;
    const int W = clean.width, H = clean.height, N = int(clean.frames.size());
    std::vector<double> field(size_t(W) * H), gains(size_t(W) * H);
    for (int f = 0; f < N; ++f) {
        std::fill(field.begin(), field.end(), 0.0);
        std::fill(gains.begin(), gains.end(), 1.0);
        for (size_t si = 0; si < stripes.size(); ++si) {
            const Stripe& s = stripes[si];
            if (f < s.t0 * N || f >= s.t1 * N) continue;
            const std::vector<double> offsets =
                s.shape == Shape::Offsets  ? offset_pattern(int(std::lround(s.period)), seed + uint32_t(si))
                : s.shape == Shape::Fixed ? offset_pattern(s.horizontal ? H : W, seed + uint32_t(si))
                                          : std::vector<double>{};
            const double strength = s.amplitude * (1 - s.fade * 0.5 * (1 - std::cos(2 * M_PI * f / N))) *
                                    (1 + s.swing * std::sin(2 * M_PI * f / N));
            const int xa = int(s.x0 * W), xb = int(s.x1 * W), ya = int(s.y0 * H), yb = int(s.y1 * H);
            for (int y = ya; y < yb; ++y)
                for (int x = xa; x < xb; ++x) {
                    const double t = std::isfinite(s.normal)
                                         ? x * std::cos(s.normal * M_PI / 180) + y * std::sin(s.normal * M_PI / 180)
                                         : s.horizontal ? y : x;
                    const double a = 2 * M_PI * t / s.period + s.phase + s.drift * f;
                    const double ramp = s.ramp_from + (1 - s.ramp_from) * (x + 0.5) / W;
                    const double v = strength * ramp *
                                     (s.shape == Shape::Fixed ? offsets[size_t(s.horizontal ? y : x)]
                                                              : shape_value(s, a, offsets));
                    if (s.gain)
                        gains[size_t(y) * W + x] *= 1 + v;
                    else
                        field[size_t(y) * W + x] += v;
                }
        }
        for (size_t i = 0; i < field.size(); ++i) {
            // A gain multiplies what is above black, as a sensor's does.
            const double v = 16 + (double(clean.frames[size_t(f)][i]) - 16) * gains[i] + field[i];
            out.frames[size_t(f)][i] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return out;
}

// The library as a front end runs it: measure on workers, model in order,
// apply on workers.
inline Clip remove_stripes(const Clip& in, const stripe_model::Settings& settings,
                           std::vector<stripe_model::Decision>* decisions = nullptr) {
    stripe_model::Layout layout(in.width, in.height, 8, settings);
    const size_t n = in.frames.size();
    std::vector<stripe_model::FrameStats> stats(n);
    auto plane_of = [&](const std::vector<uint8_t>& f) {
        return stripe_model::ConstPlane{f.data(), in.width, in.height, in.width, 8};
    };
    for (size_t i = 0; i < n; ++i) stripe_model::measure(layout, plane_of(in.frames[i]), stats[i], int64_t(i));
    stripe_model::Model model(layout);
    std::vector<stripe_model::FrameModel> models;
    stripe_model::FrameModel m;
    for (size_t i = 0; i < n; ++i) {
        model.push(std::move(stats[i]));
        while (model.next(m)) models.push_back(std::move(m));
    }
    model.finish();
    while (model.next(m)) models.push_back(std::move(m));
    if (models.size() != n) throw std::runtime_error("model count differs from frame count");
    if (decisions) *decisions = model.decisions();
    Clip out = in;
    for (size_t i = 0; i < n; ++i) {
        if (models[i].frame != int64_t(i)) throw std::runtime_error("models out of order");
        stripe_model::Plane p{out.frames[i].data(), in.width, in.height, in.width, 8};
        stripe_model::apply(models[i], plane_of(in.frames[i]), p);
    }
    return out;
}

inline double distance2(const Clip& a, const Clip& b) {
    double e = 0;
    for (size_t f = 0; f < a.frames.size(); ++f)
        for (size_t i = 0; i < a.frames[f].size(); ++i) {
            const double d = double(a.frames[f][i]) - b.frames[f][i];
            e += d * d;
        }
    return e;
}

inline double identical_share(const Clip& a, const Clip& b) {
    size_t same = 0, total = 0;
    for (size_t f = 0; f < a.frames.size(); ++f)
        for (size_t i = 0; i < a.frames[f].size(); ++i) {
            same += a.frames[f][i] == b.frames[f][i];
            ++total;
        }
    return double(same) / double(total);
}

// A clip to add stripes to. Ffmpeg sources run as given; a still is one
// picture repeated; a pan crops a moving window out of a larger picture; grain
// adds temporal noise (levels, standard deviation) to any of them.
struct Source {
    std::string input, filters;
    int width = 320, height = 240, frames = 40;
    enum class Kind { Ffmpeg, Still, Pan } kind = Kind::Ffmpeg;
    double vx = 0, vy = 0;  // pan: pixels per frame
    double grain = 0;
};

inline Clip make_clip(const Source& s, uint32_t seed) {
    Clip clip;
    if (s.kind == Source::Kind::Ffmpeg) {
        clip = generate(s.input, s.filters, s.width, s.height, s.frames);
    } else {
        // The picture once, large enough for the pan.
        const int pw = s.kind == Source::Kind::Pan ? s.width + int(std::ceil(std::fabs(s.vx) * s.frames)) + 2 : s.width;
        const int ph = s.kind == Source::Kind::Pan ? s.height + int(std::ceil(std::fabs(s.vy) * s.frames)) + 2 : s.height;
        const Clip still = generate("-i " + s.input, "", pw, ph, 1);
        clip.width = s.width;
        clip.height = s.height;
        for (int f = 0; f < s.frames; ++f) {
            const int x0 = int(std::floor((s.vx < 0 ? pw - s.width - 1 : 0) + s.vx * f));
            const int y0 = int(std::floor((s.vy < 0 ? ph - s.height - 1 : 0) + s.vy * f));
            std::vector<uint8_t> frame(size_t(s.width) * s.height);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) frame[size_t(y) * s.width + x] = still.frames[0][size_t(y0 + y) * pw + x0 + x];
            clip.frames.push_back(std::move(frame));
        }
    }
    if (s.grain > 0) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, s.grain);
        for (std::vector<uint8_t>& f : clip.frames)
            for (uint8_t& v : f) v = uint8_t(std::lround(std::clamp(v + noise(rng), 0.0, 255.0)));
    }
    return clip;
}

inline Stripe cosine(double period, double amplitude) {
    Stripe s;
    s.period = period;
    s.amplitude = amplitude;
    return s;
}
inline Stripe with_shape(Stripe s, Shape shape) {
    s.shape = shape;
    return s;
}
inline Stripe drifting(Stripe s, double drift, double fade = 0) {
    s.drift = drift;
    s.fade = fade;
    return s;
}
inline Stripe region(Stripe s, double x0, double y0, double x1, double y1) {
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
    return s;
}
inline Stripe frames(Stripe s, double t0, double t1) {
    s.t0 = t0, s.t1 = t1;
    return s;
}
inline Stripe swinging(Stripe s, double swing) {
    s.swing = swing;
    return s;
}
inline Stripe ramped(Stripe s, double from) {
    s.ramp_from = from;
    return s;
}
inline Stripe multiplying(Stripe s) {
    s.gain = true;
    return s;
}
inline Stripe horizontal(Stripe s) {
    s.horizontal = true;
    return s;
}
inline Stripe slanted(Stripe s, double degrees) {
    s.normal = degrees;
    return s;
}
inline Stripe phased(Stripe s, double phase) {
    s.phase = phase;
    return s;
}

// A truchet tiling of glowing quarter arcs, tiles of `size` pixels turned at
// random (a hash of the tile's position).
inline std::string truchet(int size) {
    const std::string t = std::to_string(size), h = std::to_string(size / 2);
    return "format=gray,geq=lum='st(0\\,floor(X/" + t + "));st(1\\,floor(Y/" + t + "));st(2\\,mod(X\\," + t +
           "));st(3\\,mod(Y\\," + t +
           "));st(4\\,gt(mod(sin(ld(0)*12.9898+ld(1)*78.233)*43758.5\\,1)\\,0.5));"
           "st(5\\,if(ld(4)\\,hypot(ld(2)\\,ld(3))\\,hypot(" + t + "-ld(2)\\,ld(3))));"
           "st(6\\,if(ld(4)\\,hypot(" + t + "-ld(2)\\," + t + "-ld(3))\\,hypot(ld(2)\\," + t + "-ld(3))));"
           "40+40*Y/H+140*(exp(-pow(ld(5)-" + h + "\\,2)/3)+exp(-pow(ld(6)-" + h + "\\,2)/3))'";
}

// Round dots of radius r on a grid of `spacing` pixels (every other row
// shifted by half when `hex`), their brightness varying over the picture.
inline std::string dot_grid(double spacing, double r, bool hex) {
    char e[600];
    std::snprintf(e, sizeof e,
                  "format=gray,geq=lum='st(0\\,%s);60+(90+60*sin(X/70)*cos(Y/50))*"
                  "lt(hypot(mod(X+ld(0)\\,%g)-%g\\,mod(Y\\,%g)-%g)\\,%g)'",
                  hex ? ("mod(floor(Y/" + std::to_string(spacing) + ")\\,2)*" + std::to_string(spacing / 2)).c_str()
                      : "0",
                  spacing, spacing / 2, spacing, spacing / 2, r);
    return e;
}

// A bright object of radius about `radius` in the middle of a dark picture,
// mirror-symmetric, with ridges `ridge` pixels apart (in radians of x) of
// relative depth `depth`.
inline std::string ridged_object(double radius, double ridge, double depth) {
    char e[400];
    std::snprintf(e, sizeof e,
                  "format=gray,geq=lum='st(0\\,X-W/2);st(1\\,Y-H/2+10);18+150*exp(-(ld(0)*ld(0)+ld(1)*ld(1))/"
                  "(2*%g*%g))*(%g+%g*cos(abs(ld(0))/%g+0.3*ld(1)/9))'",
                  radius, radius, 1 - depth, depth, ridge);
    return e;
}

inline std::map<std::string, Source> sources() {
    const std::string photo = PHOTO_DIR;
    std::map<std::string, Source> s;
    auto lavfi = [](const std::string& what) { return "-f lavfi -i " + what; };
    s["testsrc2"] = {lavfi("testsrc2=size=320x240:rate=25"), ""};
    s["mandelbrot"] = {lavfi("mandelbrot=size=320x240:rate=25"), ""};
    s["cellauto"] = {lavfi("cellauto=size=320x240:rate=25:rule=110:seed=7"), ""};
    s["smptehdbars"] = {lavfi("smptehdbars=size=320x240:rate=25"), ""};
    s["life"] = {lavfi("life=size=320x240:rate=25:seed=3:mold=10"), ""};
    // (ffmpeg's own gradients source differs from run to run: the same kind of
    // picture from a formula.)
    s["gradients"] = {lavfi("color=c=gray:size=320x240:rate=25"),
                      "format=gray,geq=lum='100+60*sin((X+3*N)/70)*cos((Y-2*N)/55)+50*X/W'"};
    s["grain"] = {lavfi("testsrc2=size=320x240:rate=25"), "noise=alls=12:allf=t+u"};
    s["pan"] = {"-loop 1 -i " + photo + "/nature/Garden.jpg", "scale=960:-2,crop=480:360:x='20+n*6':y='30+n*2'"};
    s["pan-storm"] = {"-loop 1 -i " + photo + "/nature/Storm.jpg", "scale=1200:-2,crop=640:360:x='n*9':y='40+n*3'",
                      480, 270};
    s["garden"] = {"-loop 1 -i " + photo + "/nature/Garden.jpg", ""};
    // Sensor noise of 1.5 to 3 levels (standard deviation), new in every frame.
    auto noisy = [](Source n, double levels) {
        n.grain = levels;
        return n;
    };
    s["mandelbrot-n3"] = noisy(s["mandelbrot"], 3);
    s["testsrc2-n2"] = noisy(s["testsrc2"], 2);
    s["garden-n3"] = noisy(s["garden"], 3);
    s["pan-n2"] = noisy(s["pan"], 2);
    s["storm"] = {"-loop 1 -i " + photo + "/nature/Storm.jpg", ""};
    s["flower"] = {"-loop 1 -i " + photo + "/nature/FreshFlower.jpg", "", 480, 270};
    s["ladybird"] = {"-loop 1 -i " + photo + "/nature/LadyBird.jpg", ""};
    s["raindrops"] = {"-loop 1 -i " + photo + "/nature/RainDrops.jpg", "", 640, 360};
    s["wood"] = {"-loop 1 -i " + photo + "/nature/Wood.jpg", ""};
    s["leaf"] = {"-loop 1 -i " + photo + "/nature/Blinds.jpg", ""};
    s["desk-stripes"] = {"-loop 1 -i " + photo + "/desktop/Stripes.png", ""};
    s["mate-stripes"] = {"-loop 1 -i " + photo + "/desktop/MATE-Stripes-Light.png", ""};
    s["blinds"] = {lavfi("color=c=gray:size=320x240:rate=25"),
                   "format=gray,geq=lum='70+110*lt(mod(X\\,14)\\,7)*(0.6+0.4*Y/H)'"};
    s["corrugated"] = {lavfi("color=c=gray:size=320x240:rate=25"),
                       "format=gray,geq=lum='120+(30+40*X/W)*sin(2*PI*X/9.5)*(0.7+0.3*sin(Y/40))'"};
    s["bricks"] = {lavfi("color=c=gray:size=320x240:rate=25"),
                   "format=gray,geq=lum='150-60*lt(mod(Y\\,16)\\,3)-60*lt(mod(X+8*mod(floor(Y/16)\\,2)\\,32)\\,3)'"};
    s["flat"] = {lavfi("color=c=gray:size=320x240:rate=25"), ""};
    // Pages of text (dark on paper, lines 18 and 22 rows apart), still and
    // panned diagonally: the lines are the picture's.
    auto page = [](int size, int spacing) {
        return std::string("drawtext=fontfile=" TEXT_FONT ":textfile=" TEXT_FILE ":fontsize=") + std::to_string(size) +
               ":line_spacing=" + std::to_string(spacing) + ":x=6:y=4:fontcolor=0x282020";
    };
    s["text"] = {lavfi("color=c=0xE6E0D0:size=480x270:rate=25"), page(13, 5), 480, 270};
    s["text-pan"] = {lavfi("color=c=0xE6E0D0:size=800x600:rate=25"), page(16, 6) + ",crop=480:270:x='20+n*1.4':y='10+n*0.6'",
                     480, 270};
    // Regular pictures that hold a periodic pattern whose strength follows the
    // picture: tiles of arcs, a grid of dots of varying brightness, one
    // symmetric object with fine ridges on a dark ground.
    s["tiles"] = {lavfi("color=c=gray:size=400x300:rate=25"), truchet(22), 400, 300};
    s["dots"] = {lavfi("color=c=gray:size=400x300:rate=25"), dot_grid(7.4, 2.6, true), 400, 300};
    s["object"] = {lavfi("color=c=gray:size=400x300:rate=25"), ridged_object(34, 2.4, 0.15), 400, 300};
    s["bars"] = {lavfi("smptebars=size=352x288:rate=25"), "", 352, 288};
    s["faint-bars"] = {lavfi("color=c=gray:size=320x240:rate=25"),
                       "format=gray,geq=lum='110+14*lt(mod(X\\,12)\\,5)*(0.5+0.5*Y/H)'"};
    // Stills of regular textures that were once taken for stripes: ribs under
    // a spotlight (nearly additive, strength following the light), tiles of
    // glowing arcs, and a grid of dots too fine for the picture's size.
    const std::string gnome = "/usr/share/backgrounds/gnome/";
    s["lit-ribs"] = {"-loop 1 -i " + gnome + "wood-d.webp", "", 640, 360};
    s["arc-tiles"] = {"-loop 1 -i " + gnome + "truchet-d.webp", "", 480, 270};
    s["fine-dots"] = {"-loop 1 -i " + gnome + "grid-l.webp", "", 480, 270};
    // Wood grain and other fine textures whose own lines lie where a short
    // period's harmonics fold back below half a cycle per pixel.
    s["wood-light"] = {"-loop 1 -i " + gnome + "wood-l.webp", "", 480, 270};
    s["licorice"] = {"-loop 1 -i " + gnome + "licorice-d.webp", "", 480, 270};
    s["pixels"] = {"-loop 1 -i " + gnome + "pixels-l.webp", "", 320, 240};
    s["silk"] = {"-loop 1 -i " + photo + "/abstract/Silk.png", "", 480, 270};
    s["wood-d480"] = {"-loop 1 -i " + gnome + "wood-d.webp", "", 480, 270};
    s["wood-l320"] = {"-loop 1 -i " + gnome + "wood-l.webp", "", 320, 240};
    // The arcs again, larger and panning: the rows' pattern follows the arcs
    // across each tile.
    s["arc-tiles-pan"] = {"-loop 1 -i " + gnome + "truchet-d.webp", "scale=1280:-2,crop=640:360:'2*n':'(ih-360)/2'",
                          640, 360, 24};
    return s;
}
}  // namespace proof_set
