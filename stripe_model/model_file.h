// A saved stripe model: what the stripe model found in a clip, frame
// by frame, so that it can be applied later (to the whole clip, to any range
// of its frames, or by another program such as the MLT filter) without
// fitting again. Applying frame n's saved model gives exactly what the run
// that fitted it gave for frame n.
//
// The file is text, one record a line, words separated by single spaces,
// numbers in C notation (doubles in the shortest form that reads back to the
// same bits, whatever the locale):
//
//   destripe-model 1                      format name and version
//   clip WIDTH HEIGHT BITS CHROMA FRAMES  luma size, bits per sample, chroma
//                                         layout (e.g. 420, 422, 444, gray),
//                                         frame count
//   settings AXES LOOKAHEAD MAX_STRENGTH MIN_PERIOD MAX_PERIOD
//                                         the fit's settings (AXES: both,
//                                         columns or rows)
//   span FIRST COUNT                      the frames fitted: FIRST to
//                                         FIRST + COUNT - 1 (all of them
//                                         when destripe fits; an editor may
//                                         fit a stretch of a clip)
//   plane INDEX WIDTH HEIGHT              one line per plane fitted, luma (0)
//                                         first, then chroma (1 Cb, 2 Cr)
//   frame N                               frames FIRST .. in order, each
//   stripe P O F T K (ORDER C S)xK R (X0 Y0 X1 Y1)xR
//                                         followed by its stripes: plane P,
//                                         orientation O (vertical or
//                                         horizontal), frequency F (cycles per
//                                         pixel), track T, K harmonics, R
//                                         rectangles [X0, X1) x [Y0, Y1)
//   end                                   the last line
//
// A stripe's value at position t (column or row) is the sum over its
// harmonics of C cos(2 pi ORDER F t) + S sin(2 pi ORDER F t), in sample units
// of the plane; it is subtracted inside its rectangles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace stripe_model {

inline constexpr int kModelFileVersion = 1;

// One plane the model was fitted on.
struct SavedPlane {
    int index = 0;  // in the frame: 0 luma, 1 and 2 chroma
    int64_t width = 0, height = 0;
};

// A whole clip's model, as saved.
struct SavedModel {
    int64_t width = 0, height = 0;  // luma
    int bits = 8;
    std::string chroma = "420";  // the layout the clip had: a word, compared as it is
    int64_t frames = 0;  // in the clip
    int64_t first = 0;   // the first frame fitted; models.size() frames were
    Settings settings;
    std::vector<SavedPlane> planes;
    // models[frame - first][i] is planes[i]'s model of that frame.
    std::vector<std::vector<FrameModel>> models;

    // The index into planes[] of frame plane `index`, or -1.
    int find_plane(int index) const;
    // Whether frame `n` of the clip was fitted.
    bool covers(int64_t n) const { return n >= first && n - first < int64_t(models.size()); }
};

// Writes `model` to `path` (through a temporary file beside it, renamed at
// the end, so that a failed write leaves no half file). False with a
// one-line `error` on failure.
bool save_model_file(const std::string& path, const SavedModel& model, std::string& error);

// Reads and checks a model file: the version, the records, every number in
// range, every rectangle inside its plane, every frame present once and in
// order. False with a one-line `error` ("FILE line N: ...") otherwise.
bool load_model_file(const std::string& path, SavedModel& model, std::string& error);
bool parse_model(const std::string& text, const std::string& name, SavedModel& model, std::string& error);
std::string format_model(const SavedModel& model);

// The clip a model is applied to, as far as it is known.
struct ClipShape {
    int64_t width = 0, height = 0;
    int bits = 8;
    std::vector<SavedPlane> planes;  // every plane of the frame, index order
    int64_t frames = -1;             // -1: not known yet
};

// Whether `model` fits `clip`: the same luma size and depth, every fitted
// plane present with the same size, the same frame count where known. False
// with a one-line `error` naming the difference.
bool check_model_fits(const SavedModel& model, const ClipShape& clip, std::string& error);

}  // namespace stripe_model
