/*
 * Describes an MLT image buffer as three planes, luma then two chroma, each with its start, size,
 * row stride in bytes, step between samples and bit depth. DensePlane gives callers a packed copy
 * of a plane whose samples are not adjacent, which put_back writes back into the image after
 * editing.
 */
#include "image_planes.h"

#include <cstring>

namespace mltdestripe {

bool supported_format(mlt_image_format format) {
    return format == mlt_image_yuv420p || format == mlt_image_yuv422 || format == mlt_image_yuv422p16;
}

bool image_planes(uint8_t* image, mlt_image_format format, int width, int height, PlaneView planes[3]) {
    // Chroma width rounds down, so a 1921-wide frame gives 960 chroma samples per row.
    const int64_t w = width, h = height, cw = width / 2;
    switch (format) {
        case mlt_image_yuv420p: {
            // MLT lays the planes out one after the other, chroma at half
            // the size each way (rounded down).
            const int64_t ch = height / 2;
            planes[0] = {image, w, h, ptrdiff_t(w), 1, 8};
            planes[1] = {image + w * h, cw, ch, ptrdiff_t(cw), 1, 8};
            planes[2] = {image + w * h + cw * ch, cw, ch, ptrdiff_t(cw), 1, 8};
            return true;
        }
        case mlt_image_yuv422:
            // Packed 4:2:2 interleaves luma and chroma in each row, so luma is every second byte
            // and each chroma plane every fourth, from bytes 1 and 3; a 1920-wide row spans 3840
            // bytes.
            planes[0] = {image, w, h, ptrdiff_t(2 * w), 2, 8};
            planes[1] = {image + 1, cw, h, ptrdiff_t(2 * w), 4, 8};
            planes[2] = {image + 3, cw, h, ptrdiff_t(2 * w), 4, 8};
            return true;
        case mlt_image_yuv422p16:
            // Step and stride count bytes here, two per 16-bit sample.
            planes[0] = {image, w, h, ptrdiff_t(2 * w), 2, 16};
            planes[1] = {image + 2 * w * h, cw, h, ptrdiff_t(2 * cw), 2, 16};
            planes[2] = {image + 2 * w * h + 2 * cw * h, cw, h, ptrdiff_t(2 * cw), 2, 16};
            return true;
        default:
            return false;
    }
}

DensePlane::DensePlane(const PlaneView& view) : view_(view), data_(view.data), row_bytes_(view.row_bytes) {
    if (view.contiguous()) return;
    // Only 8-bit packed planes come here.
    row_bytes_ = ptrdiff_t(view.width);
    copy_.resize(size_t(view.width * view.height));
    for (int64_t y = 0; y < view.height; ++y) {
        const uint8_t* src = view.data + y * view.row_bytes;
        uint8_t* dst = copy_.data() + y * view.width;
        for (int64_t x = 0; x < view.width; ++x) dst[x] = src[x * view.step];
    }
    data_ = copy_.data();
}

void DensePlane::put_back() const {
    // An empty copy means the constructor used the image in place, so any edits are already there.
    if (copy_.empty()) return;
    for (int64_t y = 0; y < view_.height; ++y) {
        const uint8_t* src = copy_.data() + y * view_.width;
        uint8_t* dst = view_.data + y * view_.row_bytes;
        for (int64_t x = 0; x < view_.width; ++x) dst[x * view_.step] = src[x];
    }
}

}  // namespace mltdestripe
