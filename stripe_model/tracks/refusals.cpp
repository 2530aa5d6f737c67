// Tracks: the refused frequencies.
#include "stripe_model/tracks/refusals.h"

#include <algorithm>
#include <cmath>

#include "stripe_model/linalg.h"

namespace stripe_model {

void Refusals::expire(int64_t now) {
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const Refusal& r) { return r.until < now; }),
                list_.end());
}

bool Refusals::refused(int o, double f, int64_t now, int64_t length, const Parameters& p) const {
    const double tol = p.refusal_tolerance / double(length);
    for (const Refusal& r : list_)
        if (r.kind == RefusalKind::Frequency && r.o == o && r.until >= now && std::fabs(r.f - f) < tol) return true;
    return picture_harmonic(o, f, now, length, p);
}

bool Refusals::picture_harmonic(int o, double f, int64_t now, int64_t length, const Parameters& p) const {
    for (const Refusal& r : list_) {
        if (r.kind != RefusalKind::PictureLine || r.o != o || r.until < now) continue;
        for (int k = 1; k <= p.picture_harmonic_orders && k * r.f <= p.picture_harmonic_fold + 1.0 / double(length); ++k) {
            // The allowance grows with the order; once it nears the line's
            // own spacing every frequency would be a harmonic.
            const double allowance = (p.picture_harmonic_base + p.picture_harmonic_step * k) / double(length);
            if (k > 1 && allowance > r.f * p.picture_harmonic_share) break;
            // A folded harmonic can land on a subharmonic of the line (the
            // 7th of a line every 22/3 px at 1/22): that is the line's
            // fundamental, judged on its own and its harmonics refused with
            // it, not a harmonic of it.
            if (k * r.f > 0.5 + 1.0 / double(length)) {
                const double m = std::round(r.f / f);
                if (m >= 2 && std::fabs(m * f - r.f) < allowance) continue;
            }
            if (std::fabs(alias(k * r.f) - f) < allowance) return true;
        }
    }
    return false;
}

bool Refusals::quarter_refused(int o, double f, double tolerance) const {
    for (const Refusal& r : list_)
        if (r.kind == RefusalKind::Quarter && r.o == o && std::fabs(r.f - f) < tolerance) return true;
    return false;
}

}  // namespace stripe_model
