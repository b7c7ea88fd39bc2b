// Textures of the sample game: PNG encoding (libpng, into memory, no time or text chunks, so
// the same pixels always give the same bytes) and painted skin with areolas where the nipple
// overlays expect them. Rows run from the top of the image; texture coordinate v counts from
// the bottom, as the application samples skins.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <png.h>

#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

std::vector<std::uint8_t> encode_png_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < height; ++row)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(row) * width * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> skin_texture_png(std::uint32_t size, const std::array<std::uint8_t, 3>& tone,
                                           std::span<const glm::vec2> areolas, float areola_radius, SampleRng rng) {
  constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
  // soft shading: three long waves with seeded phases, a few percent deep
  float phase[3], frequency[3];
  for (int i = 0; i < 3; ++i) {
    phase[i] = rng.uniform(0.0f, kTau);
    frequency[i] = rng.uniform(1.5f, 4.0f);
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
  for (std::uint32_t row = 0; row < size; ++row) {
    const float v = 1.0f - (static_cast<float>(row) + 0.5f) / static_cast<float>(size);
    for (std::uint32_t column = 0; column < size; ++column) {
      const float u = (static_cast<float>(column) + 0.5f) / static_cast<float>(size);
      float shade = 1.0f + 0.02f * std::sin(kTau * frequency[0] * u + phase[0]) +
                    0.02f * std::sin(kTau * frequency[1] * v + phase[1]) +
                    0.015f * std::sin(kTau * frequency[2] * (u + v) + phase[2]);
      // areolas: 62 % of the skin's brightness inside, blending out over the outer fifth
      float dark = 0.0f;
      for (const glm::vec2& center : areolas) {
        const float d = std::hypot(u - center.x, v - center.y) / areola_radius;
        const float x = std::clamp((1.0f - d) / 0.2f, 0.0f, 1.0f);
        dark = std::max(dark, x * x * (3.0f - 2.0f * x));
      }
      const float tint[3] = {0.64f, 0.54f, 0.52f};
      std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(row) * size + column) * 3];
      for (int c = 0; c < 3; ++c) {
        const float value = static_cast<float>(tone[c]) * shade * (1.0f - dark + dark * tint[c]);
        pixel[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return encode_png_rgb(size, size, rgb);
}

}  // namespace tvl::testkit
