#include "proof_case.h"

#include "ffmpeg_io.h"
#include "random.h"

namespace proof {

CaseClips make_clips(const ProofCase& c) {
    const Scene scene(c.source, c.width, c.height, c.frames);
    CaseClips out;
    for (Clip* clip : {&out.clean, &out.striped}) {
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
    }
    if (c.compressed()) {
        out.clean = round_trip(out.clean, c.codec, c.crf);
        out.striped = round_trip(out.striped, c.codec, c.crf);
    }
    return out;
}

}  // namespace proof
