// Clips for the proof runs: pictures in floating point (the scene as the
// sensor sees it, before anything is rounded) and the rounded clips the
// model is given, 4:2:0 with luma and two chroma planes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace proof {

// One plane of floating-point samples in 8-bit levels (luma 16..235 for
// black..white, chroma centred on 128), whatever the clip's bit depth.
struct FloatPlane {
    int width = 0, height = 0;
    std::vector<float> v;
    FloatPlane() = default;
    FloatPlane(int w, int h, float fill = 0) : width(w), height(h), v(size_t(w) * size_t(h), fill) {}
    float& at(int x, int y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
    float at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

// A picture or one frame of the scene: luma and the two chroma planes at
// half the size each way (rounded up).
struct FloatFrame {
    std::array<FloatPlane, 3> planes;
};

inline int chroma_size(int n) { return (n + 1) / 2; }

inline FloatFrame make_float_frame(int width, int height) {
    FloatFrame f;
    f.planes[0] = FloatPlane(width, height, 128);
    f.planes[1] = FloatPlane(chroma_size(width), chroma_size(height), 128);
    f.planes[2] = FloatPlane(chroma_size(width), chroma_size(height), 128);
    return f;
}

// A rounded clip: samples 0 .. 2^bits - 1 in uint16_t whatever the depth.
struct Clip {
    int width = 0, height = 0, bits = 8;
    double fps = 25;
    using Frame = std::array<std::vector<uint16_t>, 3>;
    std::vector<Frame> frames;

    int plane_width(int p) const { return p == 0 ? width : chroma_size(width); }
    int plane_height(int p) const { return p == 0 ? height : chroma_size(height); }
    int max_value() const { return (1 << bits) - 1; }
};

// Rounds a floating-point frame (8-bit levels) to `bits`, clipping to the range.
inline Clip::Frame round_frame(const FloatFrame& f, int bits) {
    const double scale = double(1 << (bits - 8));
    const double top = double((1 << bits) - 1);
    Clip::Frame out;
    for (int p = 0; p < 3; ++p) {
        const std::vector<float>& in = f.planes[size_t(p)].v;
        std::vector<uint16_t>& o = out[size_t(p)];
        o.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            double s = double(in[i]) * scale + 0.5;
            s = s < 0 ? 0 : s > top ? top : s;
            o[i] = uint16_t(s);
        }
    }
    return out;
}

}  // namespace proof
