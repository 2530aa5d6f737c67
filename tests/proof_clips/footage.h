// Clean footage drawn for a case from its set's pool: pictures, drawn
// textures, text and ffmpeg sources, each with a camera motion.
#pragma once

#include <string>
#include <vector>

#include "random.h"
#include "scene.h"

namespace proof {

class Footage {
  public:
    Footage(const std::string& set, std::vector<std::string> pictures) : set_(set), pictures_(std::move(pictures)) {}

    // Any footage; `moving`: the picture moves under the sensor (a moving
    // camera, or a source that changes by itself).
    Source any(Random& r, int width, int height, bool moving = false) const;
    // A photograph (or, where the set has none installed, a texture).
    Source picture(Random& r, bool moving = false) const;
    Source texture(Random& r, bool moving = false) const;
    Source text(Random& r, bool moving = false) const;
    Source synthetic(Random& r, int width, int height, bool moving = false) const;
    Camera camera(Random& r, bool moving) const;

    bool heldout() const { return set_ == "heldout"; }

  private:
    std::string set_;
    std::vector<std::string> pictures_;
};

// A clip size (even, 4:2:0) drawn from the sizes phones and cameras scale to.
void draw_size(Random& r, int& width, int& height);

}  // namespace proof
