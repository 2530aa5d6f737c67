/*
 * Builds the list of proof cases for one footage set. catalogue walks kinds() in order and, for
 * each kind, draws a number of cases, each from its own Random whose seed mixes the run seed, the
 * set, the kind and the index. A per-kind draw function fills the case's size, source (through
 * Footage, built from the set's sorted picture files), stripes, noise, codec and bit depth; clean
 * cases go through draw_clean instead. Each case then gets a name and a one-line text description
 * made from its stripes, noise, codec, depth, source and size.
 */
#include "catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "footage.h"
#include "random.h"

namespace proof {

const std::vector<Kind>& kinds() {
    // The order here is the order of cases in catalogue's output. Each name other than clean must
    // match a branch of draw_kind, or its cases are left as drawn by nobody: no size, source or
    // stripes.
    static const std::vector<Kind> k = {
        {"additive", "additive stripes of the kind the model was built for (control): cosine, square, harmonics, 3-60 px"},
        {"offsets", "sensor offset patterns every 2-16 columns or rows, any shape (an offset per phase)"},
        {"gain", "gain stripes: the pattern multiplies the picture above black; some with clipped highlights, some 10-bit"},
        {"bands", "long bands: mains flicker rolling under a rolling shutter, still bands every ~40 rows, wide column bands"},
        {"lines", "a 1-px line every 16-64 px (half of them every 32), 0.5-4 levels"},
        {"fade", "a stripe fading in over ~2 s, out, or both"},
        {"ramp", "a stripe whose strength changes across the picture (stronger on one side)"},
        {"noise", "stripes under sensor noise of 1-4 levels (Gaussian and shot noise)"},
        {"compressed", "x264 or x265 at CRF 18 or 23, 8 or 10 bits, the clean clip too; scored on column and row means"},
        {"10bit", "10-bit clips with additive or gain stripes"},
        {"chroma", "stripes in the chroma planes (and some in luma too); the model on every plane"},
        {"several", "two or three stripes at once, at least one in part of the frame or of the clip"},
        {"fpn", "fixed-pattern noise: non-periodic column or row offsets fixed to the sensor, the picture moving"},
        {"slanted", "straight stripes at 10-80 degrees, periods of a few pixels, drifting or still"},
        {"herringbone", "two slanted stripes at mirrored angles"},
        {"clean", "no stripe: hard textures (laid paper, roofs, fabrics, fences, text, zone plate), pictures, sources"},
    };
    return k;
}

namespace {

std::vector<std::string> files_in(const std::string& dir, bool (*keep)(const std::string&)) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form leaves the loop empty for a missing directory rather than throwing, so a
    // set without its footage installed still builds. Only the top level is listed, extensions are
    // matched case for case, and listing order is unspecified until set_pictures sorts.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string p = e.path().string();
        const std::string ext = e.path().extension().string();
        if ((ext == ".jpg" || ext == ".png" || ext == ".webp") && keep(p)) out.push_back(p);
    }
    return out;
}

bool any_file(const std::string&) { return true; }
// One of each picture of several sizes.
bool not_a_copy(const std::string& p) { return p.find("_3840x") == std::string::npos && p.find("_5640x") == std::string::npos; }
// lomiri's photographs are named "what_by_who".
bool lomiri(const std::string& p) { return p.find("_by_") != std::string::npos; }

Stripe additive(Random& r, double min_period, double max_period, double min_amp, double max_amp) {
    Stripe s;
    // Period is drawn on a log scale so short and long periods are equally likely per octave.
    s.period = r.log_uniform(min_period, max_period);
    s.amplitude = r.uniform(min_amp, max_amp);
    s.phase = r.uniform(0, 2 * M_PI);
    // A quarter get normal 90; the rest keep normal 0.
    s.normal = r.chance(0.25) ? 90 : 0;
    // About 35% square, 25% three harmonics, and the remaining 40% keep the Stripe's default
    // profile.
    const double u = r.unit();
    if (u < 0.35) {
        s.profile = Profile::Square;
    } else if (u < 0.6) {
        const double a2 = r.uniform(0.2, 0.7), a3 = r.uniform(0, 0.5);
        s.terms = {{1, 1, 0}, {2, a2, r.uniform(0, 6.3)}, {3, a3, r.uniform(0, 6.3)}};
        // Scaled so the three term amplitudes sum to 1: a2 0.5, a3 0.3 give 0.556, 0.278, 0.167.
        for (Term& t : s.terms) t.amplitude /= 1 + a2 + a3;
    }
    return s;
}

Stripe offsets(Random& r, uint64_t seed) {
    Stripe s;
    s.profile = Profile::Table;
    // 30% use the full 16 phases; otherwise 2-16, so 16 is also possible there.
    const int n = r.chance(0.3) ? 16 : r.integer(2, 16);
    s.period = n;
    s.table = random_table(n, seed);
    s.amplitude = r.log_uniform(0.5, 4);
    s.normal = r.chance(0.25) ? 90 : 0;
    // The phase is a whole number of table steps (n 4 allows 0, π/2, π, 3π/2), so the pattern is
    // only shifted by whole pixels.
    s.phase = 2 * M_PI * r.integer(0, n - 1) / n;
    return s;
}

void clip_shape(Random& r, ProofCase& c, const Footage& f, bool moving = false) {
    draw_size(r, c.width, c.height);
    c.source = f.any(r, c.width, c.height, moving);
}

// Flicker of lamps on the mains under a rolling shutter: the light swings at
// twice the mains frequency; row y starts its exposure y line times after
// row 0, so the bands' period in rows is 1 / (2 mains x line time) and
// they move by 2 mains / fps periods per frame (whole periods do not show).
Stripe flicker(Random& r, ProofCase& c) {
    static const double rates[] = {25, 30, 29.97, 24, 50, 60};
    // Lamp light swings at twice the mains frequency: 100 or 120 Hz.
    const double mains = r.chance(0.5) ? 50 : 60;
    // One of the six frame rates, chosen by the low bits of the next draw.
    c.fps = rates[r.next() % 6];
    // The sensor's rows are read in `readout` seconds and scaled to the
    // picture's: the line time in the picture's rows.
    const double readout = r.uniform(0.5, 0.95) / c.fps;
    // Depends on c.height, so clip_shape must have run first. Example: 25 fps, 1080 rows, readout
    // 0.8/25 = 0.032 s gives a line time of about 29.6 µs.
    const double line_time = readout / c.height;
    const double light = 2 * mains;
    Stripe s;
    s.effect = Effect::Gain;
    s.normal = 90;
    // Continuing the example: 1 / (100 × 29.6 µs) ≈ 338 rows per band.
    s.period = 1 / (light * line_time);
    double turns = light / c.fps;
    // Only the fraction of a period per frame shows, kept in [-0.5, 0.5]: 100 Hz at 25 fps is 4,
    // no drift; at 29.97 fps it is 3.337, so 0.337 of a turn per frame; 120 Hz at 25 fps is 4.8,
    // so -0.2.
    turns -= std::round(turns);
    s.drift = 2 * M_PI * turns;
    s.phase = r.uniform(0, 2 * M_PI);
    s.amplitude = r.uniform(0.015, 0.06);
    // The exposure averages the light: each harmonic shrinks by sinc.
    const double exposure = r.log_uniform(1.0 / 2000, 1.0 / (2.5 * light));
    const double a2 = r.uniform(0, 0.3);
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    // For 100 Hz and a 1/250 s exposure the fundamental keeps sinc(0.4) ≈ 0.76 of its strength.
    s.terms = {{1, sinc(light * exposure), 0}, {2, a2 * sinc(2 * light * exposure), r.uniform(0, 6.3)}};
    return s;
}

void draw_bands(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    c.frames = 60;
    const double u = r.unit();
    // 60% flicker, 25% still bands (u 0.6-0.85), 15% wide bands.
    if (u < 0.6) {
        c.stripes = {flicker(r, c)};
        return;
    }
    Stripe s;
    s.phase = r.uniform(0, 2 * M_PI);
    if (u < 0.85) {  // still bands every ~40 rows
        s.normal = 90;
        s.period = r.uniform(38, 42);
    } else {  // wide bands across the picture
        s.normal = 0;
        s.period = r.uniform(100, 400);
    }
    if (r.chance(0.5)) {
        // Gain amplitudes are fractions of the picture, not levels, hence the much smaller range
        // than the additive 1.5-5.
        s.effect = Effect::Gain;
        s.amplitude = r.uniform(0.015, 0.05);
    } else {
        s.amplitude = r.uniform(1.5, 5);
    }
    c.stripes = {s};
}

void draw_gain(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    // The additive draw is made with amplitude range 1-1 because the amplitude is replaced two
    // lines down; only its period, phase, normal and profile are kept.
    Stripe s = r.chance(0.25) ? offsets(r, r.next()) : additive(r, 3, 60, 1, 1);
    s.effect = Effect::Gain;
    s.amplitude = r.uniform(0.01, 0.06);
    c.stripes = {s};
    if (r.chance(0.4)) c.source.exposure = r.uniform(1.1, 1.5);
    // A quarter of the gain cases are rendered at 10 bits.
    if (r.chance(0.25)) c.bits = 10;
}

void draw_lines(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    Stripe s;
    s.profile = Profile::Line;
    // Half are fixed at 32; the other half draw 16-64, which can also give 32.
    s.period = r.chance(0.5) ? 32 : r.integer(16, 64);
    s.amplitude = r.sign() * r.log_uniform(0.5, 4);
    s.normal = r.chance(0.3) ? 90 : 0;
    s.phase = 2 * M_PI * r.integer(0, int(s.period) - 1) / s.period;
    c.stripes = {s};
}

// Fades in over `len` seconds from 0.3 s, out ending 0.3 s before the end
// of the 4 s clip, or both (each over half as long).
void draw_fade(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    // 100 frames, the 4 s clip the fade times assume.
    c.frames = 100;
    Stripe s = additive(r, 3, 60, 1.5, 4);
    const double u = r.unit(), len = r.uniform(1.5, 2.5);
    // u below 0.5 fades in only, 0.5-0.8 fades out only, 0.8 and up both. With len 2: in 0.3-2.3
    // s, out 1.7-3.7 s; for both, the next line shortens them to 0.3-1.3 s and 2.7-3.7 s.
    if (u < 0.5 || u >= 0.8) s.fade_in[0] = 0.3, s.fade_in[1] = 0.3 + len;
    if (u >= 0.5) s.fade_out[0] = 3.7 - len, s.fade_out[1] = 3.7;
    if (u >= 0.8) s.fade_in[1] = 0.3 + len / 2, s.fade_out[0] = 3.7 - len / 2;
    c.stripes = {s};
}

void draw_ramp(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    Stripe s = additive(r, 3, 60, 1.5, 4);
    // 60% start weak (0-0.4), 40% start at 2-4.
    s.ramp_from = r.chance(0.6) ? r.uniform(0, 0.4) : r.uniform(2, 4);
    // Keeps amplitude × ramp_from at the drawn value: amplitude 3 with ramp_from 2.5 becomes 1.2,
    // and 1.2 × 2.5 = 3.
    if (s.ramp_from > 1) s.amplitude /= s.ramp_from;
    c.stripes = {s};
}

void draw_noise(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    // The shortest period here is 2.5 px, shorter than the 3 px of most kinds.
    c.stripes = {r.chance(0.3) ? offsets(r, r.next()) : additive(r, 2.5, 60, 1, 4)};
    c.noise.read = r.uniform(1, 4);
    // 60% add shot noise; the others have read noise only.
    c.noise.shot = r.chance(0.6) ? r.uniform(0.005, 0.05) : 0;
}

void draw_compressed(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    Stripe s = r.chance(0.3) ? offsets(r, r.next()) : additive(r, 3, 60, 1.5, 4);
    s.amplitude = std::max(s.amplitude, 1.2);  // fainter ones the codec often flattens whole
    // A gain stripe replaces the floored amplitude with a gain fraction, so the 1.2 floor applies
    // to additive and offset stripes only.
    if (r.chance(0.3)) s.effect = Effect::Gain, s.amplitude = r.uniform(0.015, 0.05);
    c.stripes = {s};
    c.codec = r.chance(0.6) ? "libx264" : "libx265";
    c.crf = r.chance(0.5) ? 18 : 23;
    c.bits = r.chance(0.35) ? 10 : 8;
    if (r.chance(0.5)) c.noise.read = r.uniform(0.5, 1.5);
}

void draw_10bit(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    Stripe s = r.chance(0.3) ? offsets(r, r.next()) : additive(r, 3, 60, 1, 4);
    if (r.chance(0.3)) s.effect = Effect::Gain, s.amplitude = r.uniform(0.01, 0.05);
    c.stripes = {s};
    c.bits = 10;
}

// U, V or both (in its own phase and strength), and in some clips the same
// pattern on luma at luma's scale.
void draw_chroma(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    c.all_planes = true;
    Stripe s = additive(r, 3, 40, 1, 4);
    // Used as a bit mask: 1 puts the stripe on plane 1 only, 2 on plane 2 only, 3 on both.
    const int planes = r.integer(1, 3);
    for (int p = 1; p <= 2; ++p)
        if (planes & p) {
            Stripe q = s;
            q.plane = p;
            // When both planes carry it, plane 2 gets its own phase shift and a strength 0.5-1.2
            // times plane 1's.
            if (p == 2 && planes == 3) q.phase += r.uniform(0, 6.3), q.amplitude *= r.uniform(0.5, 1.2);
            c.stripes.push_back(q);
        }
    if (r.chance(0.4)) {
        // Doubled because luma has twice the chroma resolution, so the luma copy lines up with the
        // chroma one in the picture; it keeps plane 1's phase and amplitude and its plane is left
        // as the Stripe default.
        s.period *= 2;
        c.stripes.push_back(s);
    }
}

// Two or three at once; the first always in part of the frame (a quarter or
// half) or of the clip (half of it), the others sometimes.
void draw_several(Random& r, ProofCase& c, const Footage& f) {
    clip_shape(r, c, f);
    const int n = r.integer(2, 3);
    for (int i = 0; i < n; ++i) {
        Stripe s = r.chance(0.25) ? offsets(r, r.next()) : additive(r, 3, 60, 1, 4);
        // Short-circuit: the first stripe draws no r.unit(), so later stripes consume a different
        // number of draws than the first, and reordering this test changes every case.
        if (i == 0 || r.unit() < 0.4) {
            if (r.chance(0.5)) {
                const double qx = r.chance(0.5) ? 0.5 : 0, qy = r.chance(0.5) ? 0.5 : 0;
                const bool half = r.chance(0.4);
                // Quarter: x and y each start at 0 or 0.5 with a span of 0.5. Half (40%): full
                // width, top or bottom half.
                s.x0 = half ? 0 : qx, s.x1 = half ? 1 : qx + 0.5, s.y0 = qy, s.y1 = qy + 0.5;
            } else {
                // Half of the clip starting at 0, a quarter or halfway.
                const double a = r.pick(std::vector<double>{0, 0.25, 0.5});
                s.t0 = a, s.t1 = a + 0.5;
            }
        }
        c.stripes.push_back(s);
    }
}

// Columns, rows or both, under a moving camera (where the picture is still
// the pattern cannot be told from it).
void draw_fpn(Random& r, ProofCase& c, const Footage& f) {
    draw_size(r, c.width, c.height);
    // Draws a size and a moving source directly instead of through clip_shape, so only pictures
    // and textures are used.
    c.source = r.chance(0.6) ? f.picture(r, true) : f.texture(r, true);
    // 0 columns (60%), 1 rows (20%), 2 both (20%); the loop runs o 0 then 1 and skips the
    // orientation not drawn.
    const int what = r.chance(0.6) ? 0 : r.chance(0.5) ? 1 : 2;
    for (int o = 0; o < 2; ++o) {
        if (what != 2 && what != o) continue;
        Stripe s;
        s.profile = Profile::FixedPattern;
        s.normal = o == 0 ? 0 : 90;
        // The table covers one entry per column (normal 0) or per row (normal 90).
        s.table = fixed_pattern(o == 0 ? c.width : c.height, r.chance(0.5) ? r.uniform(2, 20) : 0.01, r.next());
        s.amplitude = r.uniform(0.7, 2.5);
        c.stripes.push_back(s);
    }
}

void draw_slanted(Random& r, ProofCase& c, const Footage& f, bool herringbone) {
    draw_size(r, c.width, c.height);
    c.source = r.chance(0.5) ? f.picture(r) : f.any(r, c.width, c.height);
    // Half of them still or panning, the rest any camera.
    Camera& cam = c.source.camera;
    // Lavfi sources keep whatever camera Footage gave them; the others get a still or panning
    // camera half the time.
    if (c.source.type != Source::Type::Lavfi && r.chance(0.5)) {
        cam.motion = r.chance(0.5) ? Motion::Still : Motion::Pan;
        cam.vx = cam.motion == Motion::Pan ? r.sign() * r.log_uniform(0.3, 4) : 0.0;
        cam.vy = cam.motion == Motion::Pan ? r.uniform(-0.5, 0.5) : 0.0;
    }
    Stripe s;
    s.normal = r.sign() * r.uniform(10, 80);
    s.period = r.log_uniform(2.5, 12);
    // Each stripe of a herringbone pair is 1.4 times weaker than a single slanted stripe.
    s.amplitude = r.uniform(1.5, 3.5) / (herringbone ? 1.4 : 1.0);
    s.phase = r.uniform(0, 2 * M_PI);
    s.drift = r.chance(0.5) ? 0.0 : r.sign() * r.uniform(0.05, 0.5);
    if (r.chance(0.3)) s.terms = {{1, 0.8, 0}, {2, 0.2, r.uniform(0, 6.3)}};
    c.stripes = {s};
    if (herringbone) {
        Stripe m = s;  // mirrored about the vertical
        // Mirror about the vertical, keeping the sign: 30 becomes 150, -30 becomes -150.
        m.normal = s.normal > 0 ? 180 - s.normal : -180 - s.normal;
        m.phase = r.uniform(0, 2 * M_PI);
        if (r.chance(0.5)) m.drift = -s.drift;
        c.stripes.push_back(m);
    }
}

// Clean cases are handled by draw_clean, not here; an unknown kind leaves the case unchanged.
void draw_kind(const std::string& kind, Random& r, ProofCase& c, const Footage& f) {
    if (kind == "additive") {
        clip_shape(r, c, f);
        c.stripes = {additive(r, 3, 60, 1, 4)};
    } else if (kind == "offsets") {
        clip_shape(r, c, f);
        c.stripes = {offsets(r, r.next())};
    } else if (kind == "gain") {
        draw_gain(r, c, f);
    } else if (kind == "bands") {
        draw_bands(r, c, f);
    } else if (kind == "lines") {
        draw_lines(r, c, f);
    } else if (kind == "fade") {
        draw_fade(r, c, f);
    } else if (kind == "ramp") {
        draw_ramp(r, c, f);
    } else if (kind == "noise") {
        draw_noise(r, c, f);
    } else if (kind == "compressed") {
        draw_compressed(r, c, f);
    } else if (kind == "10bit") {
        draw_10bit(r, c, f);
    } else if (kind == "chroma") {
        draw_chroma(r, c, f);
    } else if (kind == "several") {
        draw_several(r, c, f);
    } else if (kind == "fpn") {
        draw_fpn(r, c, f);
    } else if (kind == "slanted" || kind == "herringbone") {
        draw_slanted(r, c, f, kind == "herringbone");
    }
}

void draw_clean(int index, Random& r, ProofCase& c, const Footage& f) {
    draw_size(r, c.width, c.height);
    // Every texture once, laid paper still and panning, then text, pictures and sources.
    const std::vector<Texture>& t = all_textures();
    // Indices 0..T-1 give each texture once, still; index T gives laid paper again with a moving
    // camera. With T textures, clean cases beyond T+1 come from the rotation below; if the clean
    // count does not exceed T+1, that rotation is never reached.
    if (index < int(t.size()) + 1) {
        c.source = f.texture(r, index == int(t.size()));
        c.source.texture = index < int(t.size()) ? t[size_t(index)] : Texture::LaidPaper;
        // Laid paper is always drawn at angle 0, still or moving.
        if (c.source.texture == Texture::LaidPaper) c.source.texture_angle = 0;
        char b[64];
        std::snprintf(b, sizeof b, "%s@%.0f", texture_name(c.source.texture), c.source.texture_angle);
        c.source.label = b;
    } else {
        // Cycles text, picture, picture, texture, synthetic: index T+1 is text, T+5 synthetic, T+6
        // text again.
        const int k = (index - int(t.size()) - 1) % 5;
        c.source = k == 0   ? f.text(r)
                   : k == 4 ? f.synthetic(r, c.width, c.height)
                   : k == 3 ? f.texture(r)
                            : f.picture(r);
    }
}

}  // namespace

std::vector<std::string> set_pictures(const std::string& set) {
    std::vector<std::string> p;
    auto add = [&](std::vector<std::string> more) { p.insert(p.end(), more.begin(), more.end()); };
    // Any set name other than "tuning" gets the held-out footage.
    if (set == "tuning") {
        for (const char* d : {"abstract", "desktop", "nature"})
            add(files_in(std::string("/usr/share/backgrounds/mate/") + d, not_a_copy));
        add(files_in("/usr/share/backgrounds/gnome", any_file));
    } else {
        // Only the top level of /usr/share/backgrounds is listed, so the mate and gnome
        // subdirectories used for tuning are not read here.
        add(files_in("/usr/share/backgrounds", lomiri));
        add(files_in("/usr/share/mypaint/backgrounds/ramon", any_file));
        add(files_in("/usr/share/mypaint/backgrounds/mrmamurk", any_file));
    }
    // Sorted so the same seed picks the same files whatever order the directories list them in.
    std::sort(p.begin(), p.end());
    return p;
}

std::vector<ProofCase> catalogue(const std::string& set, const CatalogueOptions& options) {
    const Footage footage(set, set_pictures(set));
    const char letter = set == "tuning" ? 't' : 'h';
    std::vector<ProofCase> out;
    for (const Kind& k : kinds()) {
        const std::string kind = k.name;
        // Count 8 gives 20 clean cases; count 3 gives 16/2 = 8.
        const int n = kind == "clean" ? (options.count * 5 + 1) / 2 : options.count;
        for (int i = 0; i < n; ++i) {
            ProofCase c;
            char name[64];
            // For example "gain/t03"; two digits, more only from index 100.
            std::snprintf(name, sizeof name, "%s/%c%02d", kind.c_str(), letter, i);
            c.name = name;
            c.kind = kind;
            c.set = set;
            // Mixing the kind and index in means adding kinds or cases leaves every other case's
            // clip unchanged for the same seed.
            c.seed = Random::mix({options.seed, Random::hash(set), Random::hash(kind), uint64_t(i)});
            Random r(c.seed);
            if (kind == "clean") draw_clean(i, r, c, footage);
            else draw_kind(kind, r, c, footage);
            std::string d;
            for (const Stripe& s : c.stripes) d += (d.empty() ? "" : " + ") + s.describe();
            // Read noise is shown rounded to whole levels: 2.6 gives " noise3".
            if (c.noise.read > 0) d += " noise" + std::to_string(int(std::lround(c.noise.read)));
            if (c.compressed()) d += " " + c.codec + " crf" + std::to_string(c.crf);
            if (c.bits != 8) d += " " + std::to_string(c.bits) + "bit";
            // Stripes, noise, codec and depth come before " | "; a case with none of them starts
            // with the source, e.g. "<source> 640x360".
            c.description = (d.empty() ? "" : d + " | ") + c.source.describe() + " " + std::to_string(c.width) + "x" +
                            std::to_string(c.height);
            out.push_back(std::move(c));
        }
    }
    return out;
}

}  // namespace proof
