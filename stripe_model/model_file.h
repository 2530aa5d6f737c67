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
//   destripe-model 3                      format name and version (the
//                                         lowest that holds the model: 1
//                                         when it has neither slanted nor
//                                         gain stripes, 2 when no stripe's
//                                         strength changes across the
//                                         picture; older files are read
//                                         alike)
//   clip WIDTH HEIGHT BITS CHROMA FRAMES  luma size, bits per sample, chroma
//                                         layout (e.g. 420, 422, 444, gray),
//                                         frame count
//   settings AXES LOOKAHEAD MAX_STRENGTH MIN_PERIOD MAX_PERIOD
//                                         the fit's settings (AXES: both,
//                                         columns, rows or any)
//   span FIRST COUNT                      the frames fitted: FIRST to
//                                         FIRST + COUNT - 1 (all of them
//                                         when destripe fits; an editor may
//                                         fit a stretch of a clip)
//   plane INDEX WIDTH HEIGHT              one line per plane fitted, luma (0)
//                                         first, then chroma (1 Cb, 2 Cr)
//   frame N                               frames FIRST .. in order, each
//   stripe P O E B F T K (ORDER C S)xK R (X0 Y0 X1 Y1)xR
//                                         followed by its stripes: plane P,
//                                         orientation O (vertical or
//                                         horizontal), effect E (additive or
//                                         gain) and black B (sample units;
//                                         what a gain multiplies above),
//                                         frequency F (cycles per
//                                         pixel), track T, K harmonics, R
//                                         rectangles [X0, X1) x [Y0, Y1)
//   stripe P slanted E B FX FY T K (ORDER C S)xK R (X0 Y0 X1 Y1)xR
//                                         a slanted stripe (version 2): its
//                                         frequency along x and along y
//   ... envelope X1 X2 Y1 Y2              (version 3, rows and columns only,
//                                         at the end of a stripe line) its
//                                         strength across the picture
//                                         (Envelope in stripe_model.h);
//                                         none: the same everywhere
//   ... table N V1 .. VN                  (version 4, rows and columns only,
//                                         at the end of a stripe line, after
//                                         any envelope) a fixed pattern: an
//                                         additive stripe of no harmonics
//                                         (frequency 0) whose value at
//                                         position t is V(t+1), sample units;
//                                         N is the plane's width (vertical)
//                                         or height (horizontal)
//   end                                   the last line
//
// A stripe's value at position t (column or row) is the sum over its
// harmonics of C cos(2 pi ORDER F t) + S sin(2 pi ORDER F t): an additive
// stripe's in sample units of the plane, subtracted inside its rectangles; a
// gain stripe's relative (0.03: 3%), divided out of what is above black
// there. A slanted stripe's value at (x, y) is the same with F t = FX x +
// FY y. Version 1 files have no E and B (every stripe additive) and no
// slanted stripes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/stripe_model.h"

namespace stripe_model {

// The newest version written and read.
inline constexpr int kModelFileVersion = 4;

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
