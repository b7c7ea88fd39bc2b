// PNG decoding through libpng's simplified reader: any colour type and bit depth (grey,
// palette, 16-bit, with or without alpha) comes out as 8-bit RGBA, rows top to bottom. The
// caller bounds the decoded size; the header is read and checked before any pixel buffer is
// made, so a small file that claims a huge image costs nothing; a chunk that claims more bytes
// than follow it is refused before libpng makes a buffer of that size.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tvl {

// 8-bit RGBA pixels, rows top to bottom, unmultiplied alpha.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes
};

// The width and height a PNG's header claims, read from the signature and header chunk only.
// Error: "not a PNG image: {}".
struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::expected<PngSize, std::string> read_png_size(std::span<const uint8_t> bytes);

// Decodes `bytes` as a PNG into RGBA8, refusing an image whose RGBA8 pixels would take more
// than `max_decoded_bytes`. Errors: "not a PNG image: {}", "PNG image of {} x {} pixels needs
// {} bytes, more than the {} limit", "damaged PNG image: {}".
std::expected<RgbaImage, std::string> decode_png(std::span<const uint8_t> bytes, uint64_t max_decoded_bytes);

}  // namespace tvl
