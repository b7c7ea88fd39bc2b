// RGBA images and their PNG form: the program icon, window screenshots.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tvl::gui {

// 8-bit RGBA pixels, rows top to bottom, unmultiplied alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes
};

// Decodes a PNG of any colour type to 8-bit RGBA. Errors name what is wrong.
std::expected<Image, std::string> decode_png(std::span<const uint8_t> bytes);
// Encodes RGBA as a PNG; "screenshot has an unexpected size" when the pixel count does not
// match the dimensions.
std::expected<std::vector<uint8_t>, std::string> encode_png(const Image& image);

}  // namespace tvl::gui
