// Clean footage: a picture, a drawn texture or a page of text filmed by a
// moving camera, or one of ffmpeg's synthetic sources (which move by
// themselves), frame by frame in floating point.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "clip.h"
#include "textures.h"

namespace proof {

struct Source {
    enum class Type { Picture, Lavfi, Texture, Text } type = Type::Picture;
    std::string label;          // short name for the case's description
    std::string path;           // Picture
    std::string lavfi, filters; // Lavfi: the source graph and filters after it
    Texture texture = Texture::LaidPaper;
    double texture_angle = 0;   // Texture: degrees
    int font_size = 14;         // Text
    double line_spacing = 5;
    Camera camera;              // Picture, Texture, Text
    // Exposure: luma above black is multiplied by this before anything else
    // (above 1, highlights clip).
    double exposure = 1;
    uint64_t seed = 1;
    std::string describe() const;
    // "photo", "texture", "text" or "synthetic".
    const char* footage() const;
};

// The frames of a source for one clip, made on demand.
class Scene {
  public:
    Scene(const Source& source, int width, int height, int frames);
    FloatFrame frame(int index) const;

  private:
    Source source_;
    int width_, height_;
    std::vector<Pose> path_;
    FloatFrame picture_;               // camera sources
    std::vector<FloatFrame> frames_;   // ffmpeg sources
};

}  // namespace proof
