// The planes of the images MLT hands a filter, as the core and the stripe
// model take them: 8-bit YUV 4:2:0 (yuv420p), 8-bit packed 4:2:2 (yuv422,
// Y0 U Y1 V), and 16-bit planar 4:2:2 (yuv422p16, which MLT also uses for
// 10-bit video, scaled to 16 bits).
#pragma once

#include <mlt-7/framework/mlt_types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mltdestripe {

// One plane of an image: sample (x, y) is at data + y * row_bytes + x * step,
// stored as one byte (bits == 8) or a native 16-bit word.
struct PlaneView {
    uint8_t* data = nullptr;
    int64_t width = 0, height = 0;
    ptrdiff_t row_bytes = 0;
    int step = 1;  // bytes from one sample to the next in a row
    int bits = 8;
    bool contiguous() const { return step == (bits > 8 ? 2 : 1); }
};

// Whether this filter works on images of `format`.
bool supported_format(mlt_image_format format);

// The image's luma (plane 0) and chroma (planes 1, 2); false for a format
// that supported_format() refuses.
bool image_planes(uint8_t* image, mlt_image_format format, int width, int height, PlaneView planes[3]);

// A plane whose samples lie side by side in each row: the plane itself when
// they already do, else a copy that put_back() writes into the image.
class DensePlane {
  public:
    explicit DensePlane(const PlaneView& view);
    uint8_t* data() const { return data_; }
    ptrdiff_t row_bytes() const { return row_bytes_; }
    void put_back() const;

  private:
    PlaneView view_;
    std::vector<uint8_t> copy_;
    uint8_t* data_;
    ptrdiff_t row_bytes_;
};

}  // namespace mltdestripe
