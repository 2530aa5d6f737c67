/*
 * Writes an 8-bit greyscale picture as a PNG through libpng's simplified API. On failure it
 * reports errno when a system call failed, and libpng's message otherwise.
 */
#include "destripe/io/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace destripe {

bool write_grey_png(const std::string& path, int width, int height, const uint8_t* pixels, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_GRAY;
    errno = 0;
    // The row stride is width, one byte per pixel with rows packed one after another; no colour
    // map is given.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, width, nullptr)) {
        // errno was cleared before the call, so a nonzero value was set during the write, such as
        // by a failed open or write.
        error = errno != 0 ? std::strerror(errno) : image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace destripe
