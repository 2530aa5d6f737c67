#pragma once

#include <cstdint>
#include <string>

namespace destripe {

// Writes an 8-bit greyscale PNG (through libpng) into the file `path`.
// False with the reason on failure (the caller names the file).
bool write_grey_png(const std::string& path, int width, int height, const uint8_t* pixels, std::string& error);

}  // namespace destripe
