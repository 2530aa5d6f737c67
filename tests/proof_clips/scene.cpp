/*
 * Produces a case's clean frames in floating point. Synthetic ffmpeg sources are rendered in full
 * when the scene is built and stored in `frames_`. Camera sources instead draw a single still (a
 * photo, a texture or a text page) at the size camera_path reports, plus one pose per frame. Each
 * frame() call then shoots the still from that frame's pose. Exposure is applied last, to luma
 * only.
 */
#include "scene.h"

#include <cmath>
#include <cstdio>

#include "ffmpeg_io.h"

namespace proof {

std::string Source::describe() const {
    std::string d = label;
    // Synthetic sources have no camera, so their description leaves out the motion.
    if (type != Type::Lavfi) {
        d += std::string(" ") + motion_name(camera.motion);
        char b[64];
        if (camera.motion == Motion::Pan || camera.motion == Motion::PanShake) {
            std::snprintf(b, sizeof b, " %.2g,%.2g", camera.vx, camera.vy);
            d += b;
        }
    }
    if (exposure != 1) {
        char b[32];
        std::snprintf(b, sizeof b, " x%.2g", exposure);
        d += b;
    }
    return d;
}

// These strings are what --footage matches against. The empty string is returned only for a value
// outside the enum.
const char* Source::footage() const {
    switch (type) {
        case Type::Picture: return "photo";
        case Type::Texture: return "texture";
        case Type::Text: return "text";
        case Type::Lavfi: return "synthetic";
    }
    return "";
}

Scene::Scene(const Source& source, int width, int height, int frames)
    : source_(source), width_(width), height_(height) {
    if (source.type == Source::Type::Lavfi) {
        frames_ = lavfi_frames(source.lavfi, source.filters, width, height, frames);
        return;
    }
    // camera_path fills in `sw` and `sh`, the size the still must have for the camera's path, and
    // the picture, texture or text page is made at that size.
    int sw = 0, sh = 0;
    path_ = camera_path(source.camera, frames, width, height, sw, sh);
    switch (source.type) {
        case Source::Type::Picture: picture_ = load_picture(source.path, sw, sh); break;
        case Source::Type::Texture:
            picture_ = draw_texture(source.texture, sw, sh, source.texture_angle, source.seed);
            break;
        case Source::Type::Text:
            picture_ = text_page(sw, sh, source.font_size, source.line_spacing, source.seed);
            break;
        case Source::Type::Lavfi: break;
    }
}

FloatFrame Scene::frame(int index) const {
    FloatFrame f = source_.type == Source::Type::Lavfi ? frames_[size_t(index)]
                                                       : shoot(picture_, path_[size_t(index)], width_, height_);
    // Stretches luma about black level 16. For example, v = 116 with exposure 1.5 gives 16 + 100 ×
    // 1.5 = 166, and 16 itself stays 16. `index` must lie within the frame count given to the
    // constructor.
    if (source_.exposure != 1)
        for (float& v : f.planes[0].v) v = float(16 + (v - 16) * source_.exposure);
    return f;
}

}  // namespace proof
