/*
 * Draws a proof case's clean footage from a Random: any() picks among photographs, drawn textures,
 * text pages and lavfi sources, and the first three take a Camera from camera(). Pictures and text
 * fall back to a texture when the set has no pictures or no font is found. The heldout set draws
 * lavfi graphs from a pool of its own.
 */
#include "footage.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "ffmpeg_io.h"

namespace proof {

void draw_size(Random& r, int& width, int& height) {
    static const int sizes[][2] = {{320, 240}, {480, 270}, {640, 360}, {352, 288}, {400, 300}, {512, 288}};
    const auto& s = sizes[r.next() % 6];
    width = s[0];
    height = s[1];
}

Camera Footage::camera(Random& r, bool moving) const {
    Camera c;
    c.seed = r.next();
    const double u = r.unit();
    // When not moving, 30% of draws keep a still camera with only its seed set.
    if (!moving && u < 0.3) return c;  // still
    // Otherwise the rest of u is stretched back to [0, 1) so both cases share the thresholds
    // below: u = 0.51 gives m = 0.21 / 0.7 = 0.3, a Shake.
    const double m = moving ? u : (u - 0.3) / 0.7;
    if (m < 0.3) {
        c.motion = Motion::Pan;
    } else if (m < 0.6) {
        c.motion = Motion::Shake;
    } else if (m < 0.85) {
        c.motion = Motion::PanShake;
    } else {
        c.motion = Motion::Zoom;
        c.zoom = r.uniform(0.002, 0.006);
        return c;
    }
    // Pans mostly sideways, some diagonal; hand-held: a few pixels of wander.
    const double speed = r.log_uniform(0.3, 5), dir = r.chance(0.7) ? r.uniform(-0.25, 0.25) : r.uniform(-1.2, 1.2);
    // Seventy percent of directions lie within 0.25 rad of horizontal; the sign draw picks left or
    // right, and vy takes its sign from the angle.
    c.vx = r.sign() * speed * std::cos(dir);
    c.vy = speed * std::sin(dir);
    c.shake = r.uniform(0.8, 4);
    c.roll = r.uniform(0.03, 0.3);
    return c;
}

Source Footage::picture(Random& r, bool moving) const {
    if (pictures_.empty()) return texture(r, moving);
    Source s;
    s.type = Source::Type::Picture;
    s.path = r.pick(pictures_);
    // /a/Garden View.jpg is labelled Garden_View. With no slash or dot the name is kept whole,
    // since npos + 1 wraps to 0 and substr(0, npos) takes everything.
    std::string base = s.path.substr(s.path.rfind('/') + 1);
    base = base.substr(0, base.rfind('.'));
    for (char& ch : base)
        if (ch == ' ') ch = '_';
    s.label = base;
    s.camera = camera(r, moving);
    s.seed = r.next();
    return s;
}

Source Footage::texture(Random& r, bool moving) const {
    Source s;
    s.type = Source::Type::Texture;
    s.texture = r.pick(all_textures());
    // 40% of textures stay unrotated; the rest turn 3 to 60 degrees either way, rounded to whole
    // degrees in the label.
    s.texture_angle = r.chance(0.4) ? 0.0 : r.sign() * r.uniform(3, 60);
    char b[64];
    std::snprintf(b, sizeof b, "%s@%.0f", texture_name(s.texture), s.texture_angle);
    s.label = b;
    s.camera = camera(r, moving);
    s.seed = r.next();
    return s;
}

Source Footage::text(Random& r, bool moving) const {
    if (!have_text_font()) return texture(r, moving);
    Source s;
    s.type = Source::Type::Text;
    s.font_size = r.integer(9, 22);
    s.line_spacing = r.uniform(2, 10);
    s.label = "text" + std::to_string(s.font_size);
    s.camera = camera(r, moving);
    s.seed = r.next();
    return s;
}

// Soft gradients drifting slowly, linear or radial, drawn from `seed`
// (ffmpeg's own gradients source ignores its seed and differs from run to
// run).
static std::string gradients(const std::string& size, uint64_t seed, bool radial) {
    // Seed 12345 gives a = 40 + 45 = 85, b = 30 + 46 = 76 and s = 1 + 1 = 2, the drift in pixels
    // for each step of the frame number N.
    const double a = 40 + double(seed % 50), b = 30 + double((seed / 50) % 50), s = 1 + double((seed / 2500) % 3);
    char f[300];
    if (radial)
        std::snprintf(f, sizeof f, "cos(hypot(X-W/2-%g*N,Y-H/2)/%g)*70+128+20*sin(Y/%g)", s, a, b);
    else
        std::snprintf(f, sizeof f, "100+60*sin((X+%g*N)/%g)*cos((Y-N)/%g)+50*X/W", s, a, b);
    return "color=c=gray:" + size + ",format=gray,geq=lum='" + std::string(f) + "'";
}

Source Footage::synthetic(Random& r, int width, int height, bool moving) const {
    const std::string size = "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
    const std::string seed = std::to_string(r.next() % 100000);
    // Sources that change by themselves first: a moving case takes only those.
    std::vector<std::pair<std::string, std::string>> pool;
    if (!heldout()) {
        pool = {{"mandelbrot", "mandelbrot=" + size},
                {"cellauto", "cellauto=" + size + ":rule=110:seed=" + seed},
                {"life", "life=" + size + ":seed=" + seed + ":mold=10"},
                {"gradients", gradients(size, std::stoull(seed), false)},
                {"testsrc2", "testsrc2=" + size},
                {"smptehdbars", "smptehdbars=" + size}};
    } else {
        pool = {{"mandelbrot-deep", "mandelbrot=" + size +
                                        ":start_x=-0.743643887037158704752191506114774:start_y="
                                        "-0.131825904205311970493132056385139:start_scale=0.3"},
                {"cellauto30", "cellauto=" + size + ":rule=30:seed=" + seed},
                {"life-sparse", "life=" + size + ":seed=" + seed + ":mold=25:ratio=0.2"},
                {"gradients-radial", gradients(size, std::stoull(seed), true)},
                {"testsrc", "testsrc=" + size},
                {"sierpinski", "sierpinski=" + size + ":seed=" + seed}};
    }
    // Moving cases pick from the first four entries only: r.next() = 10 gives 10 % 4 = 2, which is
    // life in the tuning set.
    const auto& pick = pool[size_t(r.next() % (moving ? 4 : pool.size()))];
    Source s;
    s.type = Source::Type::Lavfi;
    s.label = pick.first;
    s.lavfi = pick.second;
    s.seed = r.next();
    return s;
}

Source Footage::any(Random& r, int width, int height, bool moving) const {
    const double u = r.unit();
    // The thresholds give about 50% pictures, 22% textures, 8% text and 20% lavfi sources, before
    // fallbacks turn pictures or text into textures.
    if (u < 0.5) return picture(r, moving);
    if (u < 0.72) return texture(r, moving);
    if (u < 0.8) return text(r, moving);
    return synthetic(r, width, height, moving);
}

}  // namespace proof
