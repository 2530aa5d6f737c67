// Drawn textures with regular structure of their own, the kind a stripe
// finder must leave alone: laid paper, roof tiles, woven fabrics
// (herringbone twill among them), fences, chain-link, bricks, tiles,
// corrugated sheet, a zone plate. Each is drawn from its parameters (drawn
// from the seed), at an angle, anti-aliased by supersampling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip.h"

namespace proof {

enum class Texture { LaidPaper, RoofTiles, Weave, Twill, Herringbone, Fence, ChainLink, Bricks, Tiles, Corrugated, ZonePlate };

const char* texture_name(Texture t);
const std::vector<Texture>& all_textures();

// The texture over a width x height scene, turned by `angle` degrees.
FloatFrame draw_texture(Texture t, int width, int height, double angle, uint64_t seed);

}  // namespace proof
