// The stripe model over a clip of 8-bit planes as a front end runs it:
// measure and push every frame, take the models as they come out, apply
// each to its frame.
#pragma once

#include <cstdint>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace model_run {

using Frames = std::vector<std::vector<uint8_t>>;

struct Result {
    Frames out;
    std::vector<stripe_model::FrameModel> models;  // one per frame, in order
    std::vector<stripe_model::StripeReport> report;
};

// The sum of squared differences of two clips' samples.
inline double squared_error(const Frames& a, const Frames& b) {
    double e = 0;
    for (size_t n = 0; n < a.size(); ++n)
        for (size_t i = 0; i < a[n].size(); ++i) {
            const double d = double(a[n][i]) - double(b[n][i]);
            e += d * d;
        }
    return e;
}

inline Result run(const Frames& in, int64_t w, int64_t h, const stripe_model::Settings& settings = {}) {
    stripe_model::Layout layout(w, h, 8, settings);
    stripe_model::Model model(layout);
    Result r;
    stripe_model::FrameModel m;
    for (size_t n = 0; n < in.size(); ++n) {
        stripe_model::FrameStats stats;
        stripe_model::measure(layout, stripe_model::ConstPlane{in[n].data(), w, h, w, 8}, stats, int64_t(n));
        model.push(std::move(stats));
        while (model.next(m)) r.models.push_back(m);
    }
    model.finish();
    while (model.next(m)) r.models.push_back(m);
    for (size_t n = 0; n < in.size(); ++n) {
        std::vector<uint8_t> f = in[n];
        stripe_model::apply(r.models.at(n), stripe_model::ConstPlane{f.data(), w, h, w, 8},
                            stripe_model::Plane{f.data(), w, h, w, 8});
        r.out.push_back(std::move(f));
    }
    r.report = model.report();
    return r;
}

}  // namespace model_run
