// A camera moving over a still scene: still, panning, held by hand (a
// smooth random walk with sub-pixel steps and a slight roll), zooming. Each
// frame is resampled from the scene with a Lanczos-3 filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip.h"

namespace proof {

enum class Motion { Still, Pan, Shake, PanShake, Zoom };
const char* motion_name(Motion m);

struct Camera {
    Motion motion = Motion::Still;
    double vx = 0, vy = 0;     // pan: scene pixels per frame
    double shake = 0;          // hand-held: RMS wander, pixels
    double roll = 0;           // hand-held: RMS roll, degrees
    double zoom = 0;           // zoom: magnification gained per frame (0.004 = 10% in 25 frames)
    uint64_t seed = 1;
};

// Where the frame's centre is in the scene, how many scene pixels one
// frame pixel spans, and the camera's roll (radians).
struct Pose {
    double cx = 0, cy = 0, scale = 1, angle = 0;
};

// The poses of `frames` frames of a width x height picture, relative to the
// scene's centre, and the scene size (even) they need.
std::vector<Pose> camera_path(const Camera& camera, int frames, int width, int height, int& scene_width,
                              int& scene_height);

// One frame as the camera at `pose` (relative to the scene's centre) sees
// the scene; chroma planes at half the coordinates.
FloatFrame shoot(const FloatFrame& scene, const Pose& pose, int width, int height);

}  // namespace proof
