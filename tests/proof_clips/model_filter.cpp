/*
 * Runs the stripe model over a clip one plane at a time. Every frame is measured and its
 * statistics pushed in order, and the per-frame models are drained as the model releases them and
 * again after finish(). Each model is then applied in place. run_model works on a full copy of the
 * input, so planes it skips keep their samples, and it gathers report lines tagged Y, U or V.
 */
#include "model_filter.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace proof {

namespace {

// A plane in the layout the model reads: bytes at 8 bits, else 16-bit samples.
struct PlaneBuffer {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    int width = 0, height = 0, bits = 8;

    // Samples are narrowed to bytes at 8 bits and kept as 16-bit words otherwise; plane() passes
    // width as the stride, so rows are packed.
    PlaneBuffer(const std::vector<uint16_t>& v, int w, int h, int b) : width(w), height(h), bits(b) {
        if (b == 8) bytes.assign(v.begin(), v.end());
        else words = v;
    }
    void* data() { return bits == 8 ? static_cast<void*>(bytes.data()) : static_cast<void*>(words.data()); }
    stripe_model::Plane plane() { return {data(), width, height, width, bits}; }
    std::vector<uint16_t> samples() const {
        return bits == 8 ? std::vector<uint16_t>(bytes.begin(), bytes.end()) : words;
    }
};

void run_plane(Clip& clip, int p, const stripe_model::Settings& settings, std::vector<std::string>& found) {
    const int w = clip.plane_width(p), h = clip.plane_height(p);
    // Chroma planes run with chroma_settings of the caller's settings.
    const stripe_model::Layout layout(w, h, clip.bits, p == 0 ? settings : stripe_model::chroma_settings(settings));
    stripe_model::Model model(layout);
    const size_t n = clip.frames.size();
    std::vector<stripe_model::FrameModel> models;
    models.reserve(n);
    stripe_model::FrameModel m;
    for (size_t i = 0; i < n; ++i) {
        PlaneBuffer in(clip.frames[i][size_t(p)], w, h, clip.bits);
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, in.plane(), stats, int64_t(i));
        // The model may hold frames back, so ready models are drained after each push; the count
        // and the frame order are checked before any model is applied.
        model.push(std::move(stats));
        while (model.next(m)) models.push_back(std::move(m));
    }
    model.finish();
    while (model.next(m)) models.push_back(std::move(m));
    if (models.size() != n) throw std::runtime_error("the model emitted a different number of frames");
    for (size_t i = 0; i < n; ++i) {
        if (models[i].frame != int64_t(i)) throw std::runtime_error("the model's frames are out of order");
        // An empty model leaves that frame's plane untouched.
        if (models[i].empty()) continue;
        PlaneBuffer buf(clip.frames[i][size_t(p)], w, h, clip.bits);
        // The same buffer is source and destination, and the result is widened back into the clip.
        stripe_model::apply(models[i], buf.plane(), buf.plane());
        clip.frames[i][size_t(p)] = buf.samples();
    }
    const char* names[] = {"Y", "U", "V"};
    // PROOF_DECISIONS=TEXT: the model's decisions whose line holds TEXT
    // (for example "slanted"), with what it found (--found).
    if (const char* want = std::getenv("PROOF_DECISIONS")) {
        std::istringstream lines(stripe_model::describe_decisions(model.decisions()));
        for (std::string line; std::getline(lines, line);)
            if (line.find(want) != std::string::npos) found.push_back(std::string(names[p]) + " why: " + line);
    }
    const std::vector<stripe_model::StripeReport> report = model.report();
    if (report.empty()) return;
    std::istringstream lines(stripe_model::describe(report, w, h));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) found.push_back(std::string(names[p]) + ": " + line);
}

}  // namespace

ModelRun run_model(const Clip& in, bool all_planes, const stripe_model::Settings& settings) {
    ModelRun r;
    r.out = in;
    for (int p = 0; p < (all_planes ? 3 : 1); ++p) run_plane(r.out, p, settings, r.found);
    return r;
}

}  // namespace proof
