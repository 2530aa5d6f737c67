// The model step's state and its steps, shared by model.cpp (frames in and
// out, one frame's model), model_detection.cpp (candidates judged and made
// tracks) and model_tracks.cpp (a track's time, region and emission).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "stripe_model/arbiter/arbiter.h"
#include "stripe_model/bands/bands.h"
#include "stripe_model/detect/detect.h"
#include "stripe_model/fit/fit.h"
#include "stripe_model/fixed/fixed_pattern.h"
#include "stripe_model/measure/motion.h"
#include "stripe_model/oblique/oblique_model.h"
#include "stripe_model/region/region.h"
#include "stripe_model/time/time.h"
#include "stripe_model/trace.h"

namespace stripe_model {

struct Model::Impl {
    const Layout& layout;
    const Layout::Impl& L;
    const Parameters& P;
    Window win;
    int64_t pushed = 0, next_to_model = 0;
    bool finished = false;
    std::deque<FrameModel> ready;
    std::vector<Track> tracks, retired;
    int next_track_id = 1, version_counter = 0;
    Design design[2];
    Refusals refusals;
    int64_t avg_at = INT64_MIN / 2;
    int64_t comb_at = INT64_MIN / 2;  // the last search for whole-pixel periods
    DriftSearch drift;
    ShiftFinder shifts[2];
    std::vector<double> motion_weights[2];  // what the picture's shifts are found from
    int64_t motion_from[2] = {-1, -1};  // the last frame with motion spectra
    Trace trace;
    // Slanted stripes, where the layout has tiles.
    std::unique_ptr<ObliqueModel> oblique;
    // Rolling bands of light flicker.
    std::unique_ptr<RollingBands> bands;
    // Offsets of each column or row fixed to the sensor.
    std::unique_ptr<FixedPattern> fixed;
    // Statistics of frames that left the window, for recycle().
    static constexpr size_t kSpare = 4;
    std::vector<FrameStats> spare;

    explicit Impl(const Layout& l)
        : layout(l), L(l.impl()), P(l.impl().params()), drift(l.impl().settings.lookahead),
          shifts{ShiftFinder(l.impl().axis[0]), ShiftFinder(l.impl().axis[1])} {
        for (int o = 0; o < 2; ++o)
            if (L.axis[o].enabled) motion_weights[o] = shifts[o].weights({}, P);
        if (L.tiles.enabled) oblique = std::make_unique<ObliqueModel>(l, next_track_id, trace);
        if (P.band_search_every > 0) bands = std::make_unique<RollingBands>(l, next_track_id, trace);
        if (P.fixed_pattern) fixed = std::make_unique<FixedPattern>(l, next_track_id, trace);
    }

    // The last frame a refusal made at `now` holds: a whole window on.
    int64_t horizon(int64_t now) const { return now + 2 * L.settings.lookahead + 2; }
    void refuse(int o, double f, int64_t now) { refusals.add(RefusalKind::Frequency, o, f, horizon(now)); }
    bool refused(int o, double f, int64_t now) const { return refusals.refused(o, f, now, L.axis[o].length, P); }

    void rebuild(int o) {
        rebuild_design(design[o], ++version_counter, o, L.axis[o], tracks, P);
        design[o].black = L.settings.black;
    }

    // Records a verdict in the trace.
    void note(int64_t now, int o, double f, int track_id, const char* stage, const Verdict& v, double strength = 0,
              bool strength_alone = false);

    // The window's spectra a candidate is judged on: its source's.
    struct Spectra {
        const AxisGeometry* g;
        const std::vector<double>*cross, *power;
        double count;
    };

    Track* track(int id) {
        for (Track& t : tracks)
            if (t.id == id) return &t;
        return nullptr;
    }

    // The track a frequency belongs to: its fundamental or one of its harmonics.
    Track* owner(int o, double f) {
        const double tol = P.owner_tolerance / double(L.axis[o].length);
        for (Track& t : tracks) {
            if (int(t.o) != o) continue;
            for (int k : t.orders)
                if (std::fabs(alias(k * t.f) - f) < tol) return &t;
        }
        return nullptr;
    }

    // Frames in (their sums into the window, every track's correlations with
    // them) and models out; finish() models the frames left.
    void push(FrameStats&& stats);
    void finish();
    // Frames that no longer fall in any frame's window leave it.
    void trim();

    // ---- detection (model_detection.cpp)
    Spectra texture_spectra(int o, const Candidate& c) const;
    // A candidate's strength and frequency, before anything else is looked at.
    CandidateEvidence candidate_evidence(int o, const Candidate& c) const;
    // The texture lines at its frequency, in its source's spectra.
    void add_texture(int o, const Candidate& c, CandidateEvidence& e) const;

    // The texture cues at f's fundamental and second harmonic (higher terms
    // of a faint stripe are too weak to compare; `every`: at every order, for
    // a comb whose lines are all faint alike), against the stripe's own line
    // over as many frames as the cues hold.
    void add_cues(int o, double f, const std::vector<int>& orders, CandidateEvidence& e, bool every = false) const;
    // Whether the pattern moves with the picture, judged at frame `now`.
    void add_motion(int o, const Candidate& c, double f, const std::vector<int>& orders, int64_t now,
                    CandidateEvidence& e) const;

    // Whether a candidate refused for its strength would have been taken as
    // a stripe by every other rule.
    bool strength_alone(int o, const Candidate& c, const CandidateEvidence& strong, int64_t now) const;

    // The refusal a candidate's verdict calls for.
    void act(int o, const Candidate& c, double f, const Verdict& v, int64_t now);

    // Every candidate of the frame judged: refused, owned by a track, or a
    // new track.
    void run_detection(int64_t now);
    void new_track(int o, const Candidate& c, CandidateEvidence e, int64_t now);
    void drop_track(int id);

    // ---- tracks (model_tracks.cpp)
    // Every frame's estimates of the track.
    Series series(const Track& t);

    // The series, its drift and its on/off gating.
    double follow(const Track& t, Series& s, int64_t now);

    // The pattern where the stripe is on nearest to frame ci (it may start or
    // end within the window), turned to it.
    std::vector<cd> nearest_pattern(const Track& t, const Series& s, size_t ci, double omega, int64_t now);

    // Where the stripe is, and whether it is one additive pattern there.
    bool update_region(Track& t, const Series& s, double omega, int64_t now, const std::vector<cd>& pattern);

    // One frame's model: detection, then every track fitted and judged.
    void model_frame(int64_t now);

    // Whether the pattern a track drifting by omega follows is one rigid
    // pattern a stripe can be.
    bool rigid(const Track& t, double omega, int64_t now);

    // The track's emission evidence at frame ci; its shrunk harmonics in `out`.
    EmissionEvidence emission(const Track& t, const Smoothed& sm, int64_t now, Component& out) const;

    // The track's component on frame `now`, if it is emitted.
    bool fit_track(Track& t, int64_t now, Component& out);
    // The report's record of an emitted frame.
    void record(Track& t, int64_t index, double peak, double omega, const std::vector<Rect>& region);
};

}  // namespace stripe_model
