// The stripe model's output frozen: for synthetic clips and clips of the
// proof set, every stripe of every frame (orientation, frequency, harmonics
// and their amplitudes, region, track) and the clip's report (period,
// strength, drift, region, frames) as text, compared with the dumps under
// tests/golden/. Numbers are printed to 17 significant digits: a change of
// the model's arithmetic shows, a change of its code alone does not.
//
//   MODEL_GOLDEN_UPDATE=1   write the dumps instead of comparing (after a
//                           deliberate change of behaviour; say which and why)
//   MODEL_GOLDEN_FILTER=text  only the clips whose name contains text
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proof_set.h"
#include "stripe_model/stripe_model.h"

#ifndef GOLDEN_DIR
#error "GOLDEN_DIR must name the folder of the dumps"
#endif

namespace {

using namespace proof_set;

// A mixing hash: the synthetic clips are the same on every platform.
uint64_t mix(uint64_t x) {
    // Unsigned 64-bit arithmetic wraps modulo 2^64 by the language's rules, so each step is
    // defined and the result depends on x alone.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Soft shapes moving a little, fine texture and noise of about two levels.
Clip synthetic(int width, int height, int frames, uint64_t seed) {
    Clip c;
    c.width = width;
    c.height = height;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> f(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The seed, the frame shifted 40 bits, the row shifted 20 and the column give
                // every pixel of every frame its own input while x and y stay below 2^20 and n
                // below 2^24.
                const uint64_t h = mix(seed ^ (uint64_t(n) << 40) ^ (uint64_t(y) << 20) ^ uint64_t(x));
                // Two 16-bit fields of the hash, each 0..65535, summed and divided by 65536, minus
                // 1, give a value in [-1, 1) that peaks at 0; it is scaled by 3 below.
                const double noise = (double(h & 0xFFFF) + double((h >> 16) & 0xFFFF)) / 65536.0 - 1.0;
                // The x + 2n term shifts the broad shapes 2 pixels per frame, while the second
                // term is a fixed texture; at x = y = n = 0, v is 110 + 3 * noise.
                const double v = 110 + 40 * std::sin((x + 2 * n) * 0.031) * std::cos(y * 0.043) +
                                 12 * std::sin(x * 0.21 + y * 0.17) * std::cos(y * 0.011) + 3 * noise;
                // The value is clamped and rounded before narrowing, so it fits a byte without
                // wrapping.
                f[size_t(y) * size_t(width) + size_t(x)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        c.frames.push_back(std::move(f));
    }
    return c;
}

// width, height and frames are used only by synthetic cases; proof cases pass 0 and take their
// size from the proof set's clip.
struct Golden {
    std::string name;
    enum Kind { Synthetic, Proof } kind;
    std::string source;  // proof: a source of the proof set
    int width = 320, height = 240, frames = 48;
    std::vector<Stripe> stripes;
};

std::vector<Golden> cases() {
    using S = Shape;
    // These short aliases keep each row of the table on one line.
    const Golden::Kind Sy = Golden::Synthetic, Pr = Golden::Proof;
    return {
        {"synthetic-cosine", Sy, "", 320, 240, 48, {cosine(9.3, 3)}},
        {"synthetic-square", Sy, "", 320, 240, 48, {with_shape(cosine(16, 2.5), S::Square)}},
        {"synthetic-drift", Sy, "", 320, 240, 48, {drifting(cosine(12, 3), -0.3)}},
        {"synthetic-horizontal", Sy, "", 320, 240, 48, {horizontal(cosine(6, 2))}},
        {"synthetic-quarter", Sy, "", 512, 288, 48, {region(cosine(7.3, 3), 0, 0.5, 0.5, 1)}},
        {"synthetic-part-of-clip", Sy, "", 320, 240, 80, {frames(cosine(11, 2.5), 0.25, 0.75)}},
        {"synthetic-two", Sy, "", 320, 240, 48, {cosine(6.3, 2), phased(cosine(29, 1.5), 2)}},
        {"synthetic-offsets", Sy, "", 320, 240, 48, {with_shape(cosine(8, 2), S::Offsets)}},
        {"synthetic-harmonics-fade", Sy, "", 352, 288, 64, {drifting(with_shape(cosine(21, 3), S::Harmonics), 0.05, 0.6)}},
        {"synthetic-strong", Sy, "", 320, 240, 40, {cosine(7, 12)}},
        {"synthetic-clean", Sy, "", 320, 240, 40, {}},
        {"synthetic-onset-50", Sy, "", 320, 240, 100, {frames(cosine(7, 3), 0.5, 1)}},
        {"proof-garden-faint", Pr, "garden", 0, 0, 0, {cosine(7.3, 0.8)}},
        {"proof-mandelbrot-drift", Pr, "mandelbrot", 0, 0, 0, {drifting(cosine(12, 3), 0.15)}},
        {"proof-testsrc2-quarter", Pr, "testsrc2", 0, 0, 0, {region(cosine(7.3, 3), 0, 0, 0.5, 0.5)}},
        {"proof-storm-horizontal", Pr, "storm", 0, 0, 0, {horizontal(cosine(27.3, 3))}},
        {"proof-pan-half", Pr, "pan", 0, 0, 0, {frames(cosine(33, 3), 0.5, 1)}},
        {"proof-clean-lit-ribs", Pr, "lit-ribs", 0, 0, 0, {}},
    };
}

// With %.17g, every double prints with enough digits to tell it from its neighbours, so any change
// of arithmetic shows in the dump; 64 bytes holds the longest such output.
void print(std::ostringstream& out, const char* format, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    out << buf;
}

// The models and the report of a clip, as text.
std::string dump(const Clip& clip) {
    // The Layout gets the default settings, so every case is fitted the same way.
    stripe_model::Layout layout(clip.width, clip.height, 8);
    stripe_model::Model model(layout);
    std::vector<stripe_model::FrameModel> models;
    stripe_model::FrameModel m;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, stripe_model::ConstPlane{clip.frames[i].data(), clip.width, clip.height, clip.width, 8},
                         stats, int64_t(i));
        model.push(std::move(stats));
        while (model.next(m)) models.push_back(std::move(m));
    }
    // finish, then one last drain, lets out the models still held after the last push.
    model.finish();
    while (model.next(m)) models.push_back(std::move(m));
    std::ostringstream out;
    out << clip.width << "x" << clip.height << ", " << clip.frames.size() << " frames\n";
    for (const stripe_model::FrameModel& fm : models) {
        out << "frame " << fm.frame << ":";
        // " -" marks a frame with no stripes, so every frame still gets a line of its own.
        if (fm.components.empty()) out << " -";
        out << "\n";
        for (const stripe_model::Component& c : fm.components) {
            out << "  " << (c.orientation == stripe_model::Orientation::Vertical ? "vertical" : "horizontal") << " track "
                << c.track << " frequency ";
            print(out, "%.17g", c.frequency);
            for (const stripe_model::Rect& r : c.region)
                out << " region " << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1;
            out << "\n";
            for (const stripe_model::Harmonic& h : c.harmonics) {
                out << "    " << h.order << ": ";
                print(out, "%.17g", h.c);
                out << " ";
                print(out, "%.17g", h.s);
                out << "\n";
            }
        }
    }
    out << "report:\n";
    // The report is read after finish, once every frame has been pushed.
    for (const stripe_model::StripeReport& r : model.report()) {
        out << "  " << (r.orientation == stripe_model::Orientation::Vertical ? "vertical" : "horizontal") << " period ";
        print(out, "%.17g", r.period);
        out << " harmonics " << r.harmonics << " strength ";
        print(out, "%.17g", r.strength);
        out << " drift ";
        print(out, "%.17g", r.drift);
        out << " region " << r.region.x0 << "," << r.region.y0 << "-" << r.region.x1 << "," << r.region.y1
            << " frames";
        // Each frame range prints as first-last, separated by spaces.
        for (const auto& [a, b] : r.frames) out << " " << a << "-" << b;
        out << "\n";
    }
    return out.str();
}

TEST(ModelGolden, EveryStripeOfEveryFrameAsFrozen) {
    // Any value, even an empty one, turns on update mode.
    const bool update = std::getenv("MODEL_GOLDEN_UPDATE") != nullptr;
    const char* filter = std::getenv("MODEL_GOLDEN_FILTER");
    const std::map<std::string, Source> src = sources();
    for (const Golden& g : cases()) {
        // Without the variable, every case runs; with it, only names containing the text run.
        if (filter && g.name.find(filter) == std::string::npos) continue;
        SCOPED_TRACE(g.name);
        // Synthetic clips use seed 7; proof clips come from the named source, so a missing name
        // throws from at.
        const Clip clean = g.kind == Golden::Synthetic ? synthetic(g.width, g.height, g.frames, 7)
                                                       : make_clip(src.at(g.source), 1);
        const std::string text = dump(add_stripes(clean, g.stripes, 1));
        const std::string path = std::string(GOLDEN_DIR) + "/" + g.name + ".txt";
        if (update) {
            // Written in binary mode so the bytes are the same on every platform; continue skips
            // the comparison.
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << "no dump " << path << " (MODEL_GOLDEN_UPDATE=1 writes it)";
        std::stringstream want;
        want << in.rdbuf();
        // An exact match needs no line search.
        if (want.str() == text) continue;
        // The first line that differs, to say where.
        std::istringstream a(want.str()), b(text);
        std::string la, lb;
        int line = 0;
        while (true) {
            ++line;
            // Both streams are read on each pass, and the loop stops only when both have run out.
            const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
            if (!ga && !gb) break;
            // A difference is either a changed line or one dump ending sooner, which ga != gb
            // catches; only the first is reported.
            if (la != lb || ga != gb) {
                ADD_FAILURE() << path << " differs at line " << line << ":\n  frozen: " << la << "\n  now:    " << lb;
                break;
            }
        }
    }
}

}  // namespace
