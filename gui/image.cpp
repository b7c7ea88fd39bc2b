// PNG encoding through libpng's simplified API; decoding is core's.
#include "gui/image.h"

#include <png.h>

#include <fmt/format.h>

namespace tvl::gui {

std::expected<Image, std::string> decode_png(std::span<const uint8_t> bytes) {
  return tvl::decode_png(bytes, kGuiPngDecodeLimit);
}

std::expected<std::vector<uint8_t>, std::string> encode_png(const Image& image) {
  // The sign test comes before the casts, because a negative dimension would turn into a huge
  // size_t. A 2 by 3 image must hold exactly 24 bytes, so libpng cannot read past the pixels.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return std::unexpected(std::string("screenshot has an unexpected size"));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // Captures are encoded inside a frame: speed over size.
  png.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only stores the encoded byte count in `size`. The
  // row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    return std::unexpected(fmt::format("could not encode PNG: {}", png.message));
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return std::unexpected(fmt::format("could not encode PNG: {}", png.message));
  // The second call sets `size` to the bytes it wrote, so the vector ends where the PNG does.
  bytes.resize(size);
  return bytes;
}

}  // namespace tvl::gui
