// `destripe analyze` on content nobody tuned it for: clean clips of several
// kinds from ffmpeg and a photograph, each with a faint stripe added. For
// every clip the settings around the stripe are searched exhaustively for the
// best possible score, and the analyzer's suggestion must come close to it;
// on the clean clips it must find no stripes.
//
// score = share of the stripe's energy removed (the filtered striped clip
// against the clean clip) minus the share changed in the clean clip by the
// same settings, both filtered with --precise. Where even the best setting
// scores under 10%, the analyzer may instead say that it found nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "destripe/io/stream.h"
#include "filter/block_cosine_filter.h"
#include "process_runner.h"

#ifndef DESTRIPE_PATH
#error "DESTRIPE_PATH must name the destripe binary"
#endif
#ifndef FFMPEG_PATH
#error "FFMPEG_PATH must name ffmpeg"
#endif
#ifndef PHOTO_DIR
#error "PHOTO_DIR must name a folder of photographs"
#endif

namespace {

constexpr int kWidth = 480, kHeight = 240, kFrames = 6;

struct Clip {
    std::string header;
    std::vector<std::vector<uint8_t>> frames;  // whole frames, 4:2:0
};

size_t luma_size() { return size_t(kWidth) * kHeight; }

Clip generate(const std::string& input) {
    const std::string path = runner::temp_path("clip");
    const std::string cmd = std::string(FFMPEG_PATH) + " -nostdin -v error -y " + input + " -frames:v " +
                            std::to_string(kFrames) + " -vf scale=" + std::to_string(kWidth) + ":" +
                            std::to_string(kHeight) + ",format=yuv420p -f yuv4mpegpipe " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
    const std::string data = runner::slurp(path);
    unlink(path.c_str());
    destripe::Input in = destripe::Input::from_memory(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    destripe::StreamReader reader(in);
    y4m::StreamHeader header;
    destripe::StreamError error;
    if (!reader.read_header(header, error)) throw std::runtime_error(error.to_string());
    Clip clip;
    clip.header = header.line;
    std::string line;
    destripe::Bytes frame;
    while (reader.read_frame(header, line, frame, error) == destripe::StreamReader::Frame::Ok)
        clip.frames.emplace_back(frame.begin(), frame.end());
    return clip;
}

struct Stripe {
    double index;      // the coefficient index it falls on: period 80 / index pixels
    double phase;      // radians
    double amplitude;  // 8-bit levels up and down
};

Clip add_stripe(Clip clip, const Stripe& s) {
    for (std::vector<uint8_t>& f : clip.frames)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t& v = f[size_t(y) * kWidth + x];
                const double shifted = v + s.amplitude * std::cos(2 * M_PI * x * s.index / 80 + s.phase);
                v = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, shifted))));
            }
    return clip;
}

std::string serialise(const Clip& clip) {
    std::string out = clip.header + "\n";
    for (const std::vector<uint8_t>& f : clip.frames) out += "FRAME\n" + std::string(f.begin(), f.end());
    return out;
}

// The analyzer's suggestion, through the command line and its JSON.
struct Suggested {
    bool found = false;
    int frequency = 0, width = 0, threshold = 0;
};

int json_int(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 4);
}

Suggested analyze(const Clip& clip) {
    const runner::Result r = runner::run({DESTRIPE_PATH, "analyze", "--json"}, serialise(clip));
    if (r.status != 0) throw std::runtime_error("analyze failed: " + r.err);
    Suggested s;
    const size_t at = r.out.find("\"suggestion\"");
    const std::string tail = r.out.substr(at);
    s.found = tail.find("\"found\": true") != std::string::npos;
    if (s.found) {
        s.frequency = json_int(tail, "frequency");
        s.width = json_int(tail, "width");
        s.threshold = json_int(tail, "threshold");
    }
    return s;
}

// Luma of every frame through the precise filter.
std::vector<std::vector<uint8_t>> filtered(const Clip& clip, const bcf::Sliders& sliders, const bcf::Kernels& k) {
    bcf::Setup setup;
    bcf::build_setup(setup, sliders, bcf::Mode::Precise);
    std::vector<int16_t> scratch;
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<uint8_t>& f : clip.frames) {
        std::vector<uint8_t> luma(f.begin(), f.begin() + long(luma_size()));
        bcf::filter_samples({luma.data(), kWidth, kHeight, kWidth, 8}, setup, k, &scratch);
        out.push_back(std::move(luma));
    }
    return out;
}

double energy(const std::vector<std::vector<uint8_t>>& a, const Clip& b) {
    double e = 0;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < luma_size(); ++i) {
            const double d = double(a[f][i]) - b.frames[f][i];
            e += d * d;
        }
    return e;
}

struct Score {
    double removed = 0, collateral = 0;
    double total() const { return removed - collateral; }
};

Score score(const Clip& clean, const Clip& striped, const bcf::Sliders& s, const bcf::Kernels& k) {
    std::vector<std::vector<uint8_t>> raw;
    for (const std::vector<uint8_t>& f : striped.frames) raw.emplace_back(f.begin(), f.begin() + long(luma_size()));
    const double stripe = energy(raw, clean);
    Score out;
    out.removed = 1.0 - energy(filtered(striped, s, k), clean) / stripe;
    out.collateral = energy(filtered(clean, s, k), clean) / stripe;
    return out;
}

struct Best {
    Score score;
    bcf::Sliders sliders;
};

// Every centre within 2 of the stripe's index, every width and threshold.
Best best_possible(const Clip& clean, const Clip& striped, double index, const bcf::Kernels& k) {
    std::vector<bcf::Sliders> settings;
    const int centre = int(std::lround(index));
    for (int c = std::max(0, centre - 2); c <= centre + 2; ++c)
        for (int w = 1; w <= 10; ++w)
            for (int t = 1; t <= 50; ++t) settings.push_back({c, w, t});
    std::vector<Score> scores(settings.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        pool.emplace_back([&] {
            for (size_t j; (j = next++) < settings.size();) scores[j] = score(clean, striped, settings[j], k);
        });
    for (std::thread& t : pool) t.join();
    Best best{scores[0], settings[0]};
    for (size_t j = 1; j < settings.size(); ++j)
        if (scores[j].total() > best.score.total()) best = {scores[j], settings[j]};
    return best;
}

struct Case {
    const char* name;
    std::string input;  // ffmpeg input arguments
    std::vector<Stripe> stripes;  // empty: the clean clip alone
};

TEST(AnalyzeProof, SuggestionsReachMostOfTheBestPossibleScore) {
    const std::string photo = std::string(PHOTO_DIR);
    const std::string testsrc2 = "-f lavfi -i testsrc2=size=480x240:rate=25";
    const std::string mandelbrot = "-f lavfi -i mandelbrot=size=480x240:rate=25";
    const std::string cellauto = "-f lavfi -i cellauto=size=480x240:rate=25:rule=110:seed=7";
    const std::string garden = "-loop 1 -i " + photo + "/Garden.jpg";
    const std::string storm = "-loop 1 -i " + photo + "/Storm.jpg";
    const Case cases[] = {
        {"testsrc2", testsrc2, {}},
        {"mandelbrot", mandelbrot, {}},
        {"cellauto", cellauto, {}},
        {"photo (garden)", garden, {}},
        {"photo (storm)", storm, {}},
        {"testsrc2", testsrc2, {{12, 0, 3}}},
        {"testsrc2", testsrc2, {{23.5, 1.0, 2}}},
        {"mandelbrot", mandelbrot, {{7.3, 1.0, 2}}},
        {"mandelbrot", mandelbrot, {{30, 2.0, 4}}},
        {"cellauto", cellauto, {{20, 0.5, 4}}},
        {"photo (garden)", garden, {{5, 0.3, 2}}},
        {"photo (garden)", garden, {{16, 2.5, 6}}},
        {"photo (storm)", storm, {{38, 0, 1}}},
        {"photo (storm)", storm, {{9.6, 4.0, 3}}},
    };
    bcf::Kernels kernels;
    bcf::init_kernels(kernels, bcf::detect_cpu_flags());

    std::printf("%-16s %-22s %-12s %8s %10s %7s  %s\n", "clip", "stripe", "suggestion", "removed", "collateral",
                "score", "best possible");
    std::map<std::string, Clip> clean_clips;
    for (const Case& c : cases) {
        if (!clean_clips.count(c.name)) clean_clips[c.name] = generate(c.input);
        const Clip& clean = clean_clips[c.name];
        Clip striped = clean;
        char stripe_text[64] = "none";
        for (const Stripe& s : c.stripes) {
            striped = add_stripe(striped, s);
            std::snprintf(stripe_text, sizeof stripe_text, "k=%.1f phase %.1f %.1f lv", s.index, s.phase,
                          s.amplitude);
        }
        const Suggested sug = analyze(striped);
        char sug_text[32] = "no stripes";
        if (sug.found) std::snprintf(sug_text, sizeof sug_text, "%d/%d/%d", sug.frequency, sug.width, sug.threshold);

        if (c.stripes.empty()) {
            std::printf("%-16s %-22s %-12s\n", c.name, stripe_text, sug_text);
            EXPECT_FALSE(sug.found) << c.name << ": stripes reported on a clean clip: " << sug_text;
            continue;
        }
        const Best best = best_possible(clean, striped, c.stripes[0].index, kernels);
        Score got;
        if (sug.found) got = score(clean, striped, {sug.frequency, sug.width, sug.threshold}, kernels);
        std::printf("%-16s %-22s %-12s %7.1f%% %9.1f%% %6.1f%%  %.1f%% at %d/%d/%d\n", c.name, stripe_text, sug_text,
                    100 * got.removed, 100 * got.collateral, 100 * got.total(), 100 * best.score.total(),
                    best.sliders.frequency, best.sliders.width, best.sliders.threshold);
        // Where no setting gets a tenth of the stripe out net of the damage,
        // "no stripes" (nothing worth doing) is as good an answer as any.
        if (best.score.total() >= 0.1 || sug.found) {
            EXPECT_GE(got.total(), 0.8 * best.score.total())
                << c.name << " " << stripe_text << ": suggestion " << sug_text << " scores " << got.total()
                << ", best possible " << best.score.total();
        }
    }
}

}  // namespace
