#pragma once

#include <cstdint>
#include <string>

namespace destripe {

// Writes an 8-bit greyscale PNG (through libpng). False with a message on failure.
bool write_grey_png(const std::string& path, int width, int height, const uint8_t* pixels, std::string& error);

}  // namespace destripe
