// PNG decoding through libpng's simplified reader.
#include "core/base/png.h"

#include <png.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"

namespace tvl {

std::expected<PngSize, std::string> read_png_size(std::span<const uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return std::unexpected(fmt::format("not a PNG image: {}", png.message));
  const PngSize size{png.width, png.height};
  png_image_free(&png);
  return size;
}

std::expected<RgbaImage, std::string> decode_png(std::span<const uint8_t> bytes, uint64_t max_decoded_bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // reads the signature and the header chunk only
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return std::unexpected(fmt::format("not a PNG image: {}", png.message));

  // both sides are below 2^31 (the format's own bound), so the product fits in 64 bits
  const uint64_t needed = uint64_t{png.width} * uint64_t{png.height} * 4;
  if (needed > max_decoded_bytes) {
    png_image_free(&png);
    return std::unexpected(fmt::format("PNG image of {} x {} pixels needs {} bytes, more than the {} limit", png.width,
                                       png.height, needed, byte_size_text(max_decoded_bytes)));
  }

  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(static_cast<size_t>(needed));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(fmt::format("damaged PNG image: {}", message));
  }
  return image;
}

}  // namespace tvl
