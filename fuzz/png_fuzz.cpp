// libFuzzer target over PNG decoding (skin textures and screenshots read back): the header
// reader and the decoder under a 16 MiB pixel bound.
#include <cstdint>

#include "core/base/png.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kLimit = 16u << 20;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = tvl::read_png_size(bytes);
  const auto image = tvl::decode_png(bytes, kLimit);
  if (!image) return 0;
  if (!header) tvl::fuzz::broken("png", "decoded an image whose header does not read");
  if (image->width <= 0 || image->height <= 0 || static_cast<std::uint32_t>(image->width) != header->width ||
      static_cast<std::uint32_t>(image->height) != header->height)
    tvl::fuzz::broken("png", "decoded size differs from the header");
  const std::uint64_t bytes_needed = std::uint64_t(image->width) * std::uint64_t(image->height) * 4;
  if (bytes_needed > kLimit || image->rgba.size() != bytes_needed) tvl::fuzz::broken("png", "pixel count");
  return 0;
}
