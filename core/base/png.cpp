// PNG decoding through libpng's simplified reader.
#include "core/base/png.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "core/base/atomic_file.h"

namespace tvl {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's header read takes in every chunk before the image data, each in a buffer of the
// length the chunk claims (up to 2 GiB): a claim past the end of the bytes is refused here
// first, so a small damaged file costs no more than its own size. What is wrong, or "".
std::string chunk_past_the_end(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof kPngSignature ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
    return {};  // libpng names what is wrong
  for (size_t at = sizeof kPngSignature; bytes.size() - at >= 8;) {
    const uint32_t length = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
                            uint32_t{bytes[at + 3]};
    // length, type, data and CRC
    if (uint64_t{length} + 12 > bytes.size() - at)
      return fmt::format("a chunk of {} bytes at byte {} runs past the end of the file", length, at);
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) break;
    at += size_t{length} + 12;
  }
  return {};
}

}  // namespace

std::expected<PngSize, std::string> read_png_size(std::span<const uint8_t> bytes) {
  if (const std::string wrong = chunk_past_the_end(bytes); !wrong.empty())
    return std::unexpected(fmt::format("not a PNG image: {}", wrong));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return std::unexpected(fmt::format("not a PNG image: {}", png.message));
  const PngSize size{png.width, png.height};
  png_image_free(&png);
  return size;
}

std::expected<RgbaImage, std::string> decode_png(std::span<const uint8_t> bytes, uint64_t max_decoded_bytes) {
  if (const std::string wrong = chunk_past_the_end(bytes); !wrong.empty())
    return std::unexpected(fmt::format("damaged PNG image: {}", wrong));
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
