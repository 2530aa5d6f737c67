// Pictures whose own regular lines the model once took for stripes, built by
// the proof generator like the clips that came out worse than their input:
// a texture under a zoom followed by a drifting track (its two halves drift
// apart), a texture panned faster than any stripe drifts, lines of text
// drifting with a pan, and the aliased fourth harmonic of a drawn texture's
// grain. Each must come out no
// worse than it went in, and where the stripe itself is clear, mostly
// removed. Beside them, real stripes under the same cameras (a zoom, a pan
// with a stripe drifting on its own) must still be removed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "run_case.h"
#include "stripes.h"

namespace proof {
namespace {

const char* kWood = "/usr/share/backgrounds/gnome/wood-l.webp";
const char* kGarden = "/usr/share/backgrounds/mate/nature/Garden.jpg";

Source picture(const char* path, Camera cam) {
    Source s;
    s.type = Source::Type::Picture;
    s.path = path;
    s.label = path;
    s.camera = cam;
    s.seed = 7;
    return s;
}

Camera zoom(double rate) {
    Camera c;
    c.motion = Motion::Zoom;
    c.zoom = rate;
    return c;
}

Camera pan(double vx, double vy) {
    Camera c;
    c.motion = Motion::Pan;
    c.vx = vx, c.vy = vy;
    return c;
}

Stripe cosine(double normal, double period, double amplitude) {
    Stripe s;
    s.normal = normal;
    s.period = period;
    s.amplitude = amplitude;
    s.phase = 1.0;
    return s;
}

struct Row {
    const char* what;
    std::function<ProofCase()> make;
    double floor;  // the least share of the stripe removed
    const char* needs = nullptr;  // a picture file, where the case draws one
};

// A case of the catalogue, by its name.
ProofCase drawn(const std::string& set, uint64_t seed, const std::string& name) {
    CatalogueOptions o;
    o.seed = seed;
    o.count = 16;
    for (const ProofCase& c : catalogue(set, o))
        if (c.name == name) return c;
    return ProofCase{};
}

ProofCase base(int w, int h, int frames) {
    ProofCase c;
    c.kind = "additive";
    c.width = w, c.height = h, c.frames = frames;
    return c;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"the tuning set's ramp/t13 of seed 1: wood zoomed, a ramped stripe every 3.14 columns",
         [] { return drawn("tuning", 1, "ramp/t13"); }, 0.0, kWood},
        {"the tuning set's fpn/t00 of seed 1: a herringbone at -20 degrees panned 2.4 px a frame, offsets",
         [] { return drawn("tuning", 1, "fpn/t00"); }, 0.0},
        {"text panned 0.36 rows a frame, a gain table every 15 rows",
         [] {
             ProofCase c = base(320, 240, 40);
             c.source.type = Source::Type::Text;
             c.source.font_size = 17;
             c.source.line_spacing = 5;
             c.source.label = "text17";
             c.source.camera = pan(-1.6, 0.36);
             c.source.seed = 7;
             Stripe s;
             s.normal = 90;
             s.effect = Effect::Gain;
             s.profile = Profile::Table;
             s.period = 15;
             s.table = random_table(15, 5);
             s.amplitude = 0.019;
             c.stripes = {s};
             return c;
         },
         0.0},
        {"wood still, its grain's fourth harmonic folded back near 2.09 columns; rows every 6.22 fading out",
         [] {
             ProofCase c = base(352, 288, 100);
             c.source = picture(kWood, Camera{});
             Stripe s = cosine(90, 6.22, 3.1);
             s.fade_out[0] = 1.5, s.fade_out[1] = 3.7;
             c.stripes = {s};
             return c;
         },
         0.5, kWood},
        // Real stripes under the same cameras.
        {"a photograph zoomed 0.4% a frame, a still stripe every 9 columns",
         [] {
             ProofCase c = base(400, 300, 48);
             c.source = picture(kGarden, zoom(0.004));
             c.stripes = {cosine(0, 9, 2.5)};
             return c;
         },
         0.7, kGarden},
        {"a photograph panned 1.5 px a frame, a stripe every 7 rows drifting 0.4 rad a frame",
         [] {
             ProofCase c = base(400, 300, 48);
             c.source = picture(kGarden, pan(1.5, 0.2));
             Stripe s = cosine(90, 7, 2.5);
             s.drift = 0.4;
             c.stripes = {s};
             return c;
         },
         0.7, kGarden},
    };
    return table;
}

bool exists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

TEST(PictureLeft, NoClipComesOutWorseAndRealStripesStillGo) {
    for (const Row& row : rows()) {
        if (row.needs && !exists(row.needs)) {
            std::printf("skipped (no %s): %s\n", row.needs, row.what);
            continue;
        }
        ProofCase c = row.make();
        ASSERT_FALSE(c.stripes.empty()) << row.what;
        const CaseResult r = run_case(c, Filter::Model);
        ASSERT_TRUE(r.error.empty()) << row.what << ": " << r.error;
        const double removed = judged(c, r.score);
        std::string found;
        for (const std::string& f : r.found) found += "\n  found " + f;
        EXPECT_GE(removed, row.floor) << row.what << found;
    }
}

}  // namespace
}  // namespace proof
