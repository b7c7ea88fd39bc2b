// RGBA images and their PNG form: the program icon, window screenshots.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/base/png.h"

namespace tvl::gui {

// 8-bit RGBA pixels, rows top to bottom, unmultiplied alpha.
using Image = RgbaImage;

// The largest image the GUI layer decodes: 512 MiB of RGBA8 pixels.
inline constexpr uint64_t kGuiPngDecodeLimit = uint64_t{512} << 20;

// Decodes a PNG of any colour type to 8-bit RGBA (core's decoder under the GUI's limit).
// Errors name what is wrong.
std::expected<Image, std::string> decode_png(std::span<const uint8_t> bytes);
// Encodes RGBA as a PNG; "screenshot has an unexpected size" when the pixel count does not
// match the dimensions.
std::expected<std::vector<uint8_t>, std::string> encode_png(const Image& image);

}  // namespace tvl::gui
