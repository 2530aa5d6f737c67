/*
 * Builds a case's clean, striped and ideal clips frame by frame from one Scene. Stripes go onto a
 * copy of the clean frame and noise goes into both. A coded case then sends the clean and striped
 * clips through round_trip.
 */
#include "proof_case.h"

#include "ffmpeg_io.h"
#include "random.h"

namespace proof {

CaseClips make_clips(const ProofCase& c) {
    const Scene scene(c.source, c.width, c.height, c.frames);
    CaseClips out;
    for (Clip* clip : {&out.clean, &out.striped, &out.ideal}) {
        clip->width = c.width;
        clip->height = c.height;
        clip->bits = c.bits;
        clip->fps = c.fps;
        clip->frames.reserve(size_t(c.frames));
    }
    for (int f = 0; f < c.frames; ++f) {
        FloatFrame clean = scene.frame(f);
        FloatFrame striped = clean;
        add_stripes(striped, c.stripes, f, c.frames, c.fps);
        add_noise(clean, striped, c.noise, Random::mix({c.seed, uint64_t(f), 99}));
        out.clean.frames.push_back(round_frame(clean, c.bits));
        out.striped.frames.push_back(round_frame(striped, c.bits));
        // The noise is the same in both: their difference is the stripe.
        FloatFrame ideal = striped;
        // Rounded samples return to 8-bit levels before the exact stripe comes off: at 10 bits a
        // sample of 410 is 102.5, and a stripe of 2.0 leaves 100.5 to be rounded again.
        const double scale = double(1 << (c.bits - 8));
        for (size_t p = 0; p < 3; ++p) {
            const std::vector<uint16_t>& rounded = out.striped.frames.back()[p];
            std::vector<float>& v = ideal.planes[p].v;
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = float(double(rounded[i]) / scale - (double(striped.planes[p].v[i]) - double(clean.planes[p].v[i])));
        }
        out.ideal.frames.push_back(round_frame(ideal, c.bits));
    }
    if (c.compressed()) {
        out.clean = round_trip(out.clean, c.codec, c.crf);
        out.striped = round_trip(out.striped, c.codec, c.crf);
        out.ideal = out.clean;
    }
    return out;
}

}  // namespace proof
