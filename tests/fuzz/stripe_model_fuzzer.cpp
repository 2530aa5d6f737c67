// libFuzzer target: the stripe model's whole path, measure -> model ->
// apply, on arbitrary planes: sizes, depths, look-aheads and axes from the
// first bytes, a stripe of a strength and period from the next (random bytes
// alone seldom make one), the rest as the picture. Checks what every caller
// relies on: one model per frame, in order; samples in range; an empty model
// changes nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace {

constexpr size_t kHeader = 10;

uint32_t sample(const uint8_t* data, size_t size, size_t i) { return size ? data[i % size] : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const int64_t width = 1 + (data[0] | data[1] << 8) % 200, height = 1 + (data[2] | data[3] << 8) % 120;
    const int bits = (const int[]){8, 10, 12, 16}[data[4] % 4];
    stripe_model::Settings settings;
    settings.lookahead = data[5] % 6;
    settings.axes = stripe_model::Axes(data[6] % 3);
    const double strength = data[7] % 32 * 0.5;  // levels: faint, strong, and beyond the limit
    const double period = 2 + data[8] % 79;
    const int frames = 1 + data[9] % 12;
    const uint8_t* body = data + kHeader;
    const size_t body_size = size - kHeader;
    const uint32_t top = (1u << bits) - 1;
    const double level = std::ldexp(1.0, bits - 8);

    stripe_model::Layout layout(width, height, bits, settings);
    stripe_model::Model model(layout);
    std::vector<std::vector<uint16_t>> planes;
    std::vector<stripe_model::FrameModel> models;
    stripe_model::FrameModel m;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint16_t> p(size_t(width * height));
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const size_t i = size_t(f * width * height + y * width + x);
                const double v = (double(sample(body, body_size, i)) + strength * std::cos(2 * M_PI * x / period)) * level;
                p[size_t(y * width + x)] = uint16_t(std::clamp(std::lround(v), 0L, long(top)));
            }
        std::vector<uint8_t> bytes(p.begin(), p.end());
        const stripe_model::ConstPlane plane = bits == 8 ? stripe_model::ConstPlane{bytes.data(), width, height, width, bits}
                                                    : stripe_model::ConstPlane{p.data(), width, height, width, bits};
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, plane, stats, f);
        model.push(std::move(stats));
        while (model.next(m)) models.push_back(std::move(m));
        planes.push_back(std::move(p));
    }
    model.finish();
    while (model.next(m)) models.push_back(std::move(m));
    if (models.size() != size_t(frames)) std::abort();
    for (int f = 0; f < frames; ++f) {
        if (models[size_t(f)].frame != f) std::abort();
        std::vector<uint16_t>& p = planes[size_t(f)];
        std::vector<uint16_t> out(p.size());
        std::vector<uint8_t> in8(p.begin(), p.end()), out8(p.size());
        if (bits == 8) {
            stripe_model::apply(models[size_t(f)], stripe_model::ConstPlane{in8.data(), width, height, width, bits},
                           stripe_model::Plane{out8.data(), width, height, width, bits});
            out.assign(out8.begin(), out8.end());
        } else {
            stripe_model::apply(models[size_t(f)], stripe_model::ConstPlane{p.data(), width, height, width, bits},
                           stripe_model::Plane{out.data(), width, height, width, bits});
        }
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] > top) std::abort();
            if (models[size_t(f)].empty() && out[i] != p[i]) std::abort();
        }
    }
    (void)stripe_model::describe(model.report(), width, height);
    (void)stripe_model::describe_decisions_json(model.decisions());
    return 0;
}
