// One proof case: clean footage, the stripes added to it, the noise and
// codec it went through, and how it is scored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip.h"
#include "scene.h"
#include "stripes.h"

namespace proof {

struct ProofCase {
    std::string name;         // kind/set-index, stable for a seed (e.g. "gain/t03")
    std::string kind;         // see kinds() in catalogue.h
    std::string set;          // "tuning" or "heldout"
    std::string description;  // what the stripes and the footage are
    uint64_t seed = 1;        // of everything random in the case
    Source source;
    int width = 320, height = 240, frames = 48, bits = 8;
    double fps = 25;
    std::vector<Stripe> stripes;  // none: a clean clip
    Noise noise;
    std::string codec;        // "" or libx264 / libx265, both clips through it
    int crf = 0;
    bool all_planes = false;  // the model runs on the chroma planes too, and they are scored

    bool clean() const { return stripes.empty(); }
    bool compressed() const { return !codec.empty(); }
};

// The clean and striped clips of a case (the clean one through the same
// noise and codec, so that only the stripe differs before the codec).
struct CaseClips {
    Clip clean, striped;
    // The striped clip less the stripe exactly, rounded again: the best a
    // filter that writes samples of the clip's depth can do (under noise the
    // rounding of a stripe of a level or less is random; through a codec,
    // the clean clip).
    Clip ideal;
};
CaseClips make_clips(const ProofCase& c);

}  // namespace proof
