// Screenshot encoding: straight alpha, the PNG (decoded again with stb_image), halving until the
// PNG fits 5 MB, the resampling filters and the preview size.
#include "feedback/screenshot_png.h"

#include <gtest/gtest.h>

#include <random>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tvl::feedback {
namespace {

// Opaque random pixels: only the constant alpha compresses, so the PNG takes about 3.5 bytes a
// pixel.
std::vector<uint8_t> noise(uint32_t width, uint32_t height, uint32_t seed) {
  // mt19937 gives the same sequence for a seed on every platform, so the PNG sizes the tests rely
  // on do not change between runs.
  std::mt19937 random(seed);
  // size_t{width} widens the product before it is formed; in 32 bits a large image could wrap to a
  // short buffer.
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(random());
  return pixels;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Asks stb_image for 4 channels, so the result is RGBA whatever the PNG itself stores. A PNG that
// does not decode fails the test here and comes back as 0 x 0 without pixels, so the caller's own
// checks fail too instead of reading a null pointer.
Decoded decode_png(const std::string& png) {
  Decoded out;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                        &out.width, &out.height, &channels, 4);
  EXPECT_NE(data, nullptr) << stbi_failure_reason();
  if (data == nullptr) return out;
  out.pixels.assign(data, data + size_t(out.width) * out.height * 4);
  stbi_image_free(data);
  return out;
}

TEST(UnpremultiplyRgba, RestoresStraightAlphaAndKeepsTheEnds) {
  // At alpha 254, 127 becomes 127 * 255 / 254 = 127.5 and rounds up to 128. At alpha 128, 64 also
  // gives 127.5 and so 128, while 200 would give 398 and is held at 255. Alpha 0 has nothing to
  // divide by, so its colours stay as they are.
  const std::vector<uint8_t> premultiplied = {1, 1, 1, 1, 127, 127, 127, 254, 10, 20, 30, 0, 10, 20, 30, 255, 64, 0, 200, 128};
  const std::vector<uint8_t> expected = {255, 255, 255, 1, 128, 128, 128, 254, 10, 20, 30, 0, 10, 20, 30, 255, 128, 0, 255, 128};
  EXPECT_EQ(unpremultiply_rgba(premultiplied), expected);
}

TEST(EncodeFeedbackScreenshot, TooFewPixelsAreRefused) {
  // 63 bytes, one short of the 64 that a 4 x 4 RGBA image needs.
  const std::vector<uint8_t> pixels(4 * 4 * 4 - 1, 255);
  const auto encoded = encode_feedback_screenshot(4, 4, pixels);
  EXPECT_EQ(encoded.error(), "the screenshot has an unexpected size");
  // In 32-bit arithmetic this width times height wraps to 1, which makes 4 bytes, and the 63 given
  // here would pass. The size check has to count in a wider type.
  EXPECT_EQ(encode_feedback_screenshot(0xFFFFFFFF, 0xFFFFFFFF, pixels).error(), "the screenshot has an unexpected size");
}

TEST(EncodeFeedbackScreenshot, ASmallCaptureIsOnePngInStraightAlphaWithAPreviewOfItsSize) {
  // 3 x 2: opaque, transparent and semi-transparent pixels; two extra bytes past the image
  std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 0, 0, 0,   64, 32, 0, 128,
                                 0,   0, 255, 255, 9, 9, 9, 0, 100, 100, 100, 200, 7, 7};
  const auto encoded = encode_feedback_screenshot(3, 2, pixels);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(encoded->width, 3u);
  EXPECT_EQ(encoded->height, 2u);
  const Decoded png = decode_png(*encoded->png);
  EXPECT_EQ(png.width, 3);
  EXPECT_EQ(png.height, 2);
  // The first 24 bytes are the 3 x 2 image. The trailing 7, 7 must not reach the PNG, since a
  // longer buffer is accepted and its tail ignored.
  const std::vector<uint8_t> straight(pixels.begin(), pixels.begin() + 24);
  EXPECT_EQ(png.pixels, unpremultiply_rgba(straight));
  EXPECT_EQ(encoded->preview.width, 3u);
  EXPECT_EQ(encoded->preview.height, 2u);
  // At 3 pixels the image is below the 336 preview width, so the preview is the same
  // straight-alpha pixels without resampling.
  EXPECT_EQ(encoded->preview.pixels, png.pixels);
}

TEST(EncodeFeedbackScreenshot, ANoiseCaptureIsHalvedUntilItsPngFits5MB) {
  // 2.4 million pixels at about 3.5 bytes make some 8.4 MB, over the limit. One halving leaves
  // 600,000 pixels, well under it, so 1000 x 600 also shows that halving stops as soon as the PNG
  // fits.
  const std::vector<uint8_t> pixels = noise(2000, 1200, 1);
  const auto encoded = encode_feedback_screenshot(2000, 1200, pixels);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(encoded->width, 1000u);
  EXPECT_EQ(encoded->height, 600u);
  EXPECT_LE(encoded->png->size(), kScreenshotPngLimit);
  const Decoded png = decode_png(*encoded->png);
  EXPECT_EQ(png.width, 1000);
  EXPECT_EQ(png.height, 600);
  EXPECT_EQ(encoded->preview.width, 336u);
  EXPECT_EQ(encoded->preview.height, 202u);  // 336 * 600 / 1000 = 201.6
}

TEST(EncodeFeedbackScreenshot, HalvingStopsBelow400PixelsWhateverThePngLength) {
  // 399 wide: never halved, though its PNG is over the limit
  const auto narrow = encode_feedback_screenshot(399, 4200, noise(399, 4200, 2));
  ASSERT_TRUE(narrow) << narrow.error();
  EXPECT_EQ(narrow->width, 399u);
  // 1,675,800 pixels at about 3.5 bytes are some 5.9 MB. Without this check the test would still
  // pass if the noise happened to fit, and would prove nothing about the width rule.
  EXPECT_GT(narrow->png->size(), kScreenshotPngLimit);

  // 401 wide: halved once (remainders dropped) to 200, and that PNG is final even though it is
  // still too long
  // (halving averages the noise, so the halved PNG packs about 2.9 bytes a pixel)
  const auto once = encode_feedback_screenshot(401, 20001, noise(401, 20001, 3));
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->width, 200u);
  EXPECT_EQ(once->height, 10000u);
  // 2,000,000 pixels at about 2.9 bytes are some 5.8 MB. The height of 10000 would allow more
  // halving, so it is the width of 200 that ends it.
  EXPECT_GT(once->png->size(), kScreenshotPngLimit);
}

TEST(ResizeTriangle, KeepsFlatColoursAndSoftensSteps) {
  // 1919 to 959 and 5 to 2 are not whole ratios, so the filter weights differ from one output
  // pixel to the next. Weights that did not add up to one would shift a flat colour.
  RgbaImage flat{1919, 5, std::vector<uint8_t>(size_t{1919} * 5 * 4)};
  for (size_t i = 0; i < flat.pixels.size(); i += 4) {
    flat.pixels[i] = 10;
    flat.pixels[i + 1] = 200;
    flat.pixels[i + 2] = 77;
    flat.pixels[i + 3] = 255;
  }
  const RgbaImage half = resize_triangle(flat, 959, 2);
  EXPECT_EQ(half.width, 959u);
  EXPECT_EQ(half.height, 2u);
  for (size_t i = 0; i < half.pixels.size(); i += 4) {
    // ASSERT stops at the first wrong pixel; EXPECT could report thousands of failures for one
    // fault.
    ASSERT_EQ(half.pixels[i], 10);
    ASSERT_EQ(half.pixels[i + 1], 200);
    ASSERT_EQ(half.pixels[i + 2], 77);
    ASSERT_EQ(half.pixels[i + 3], 255);
  }

  // a step from black to white softens across the middle
  RgbaImage step{4, 1, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}};
  const RgbaImage two = resize_triangle(step, 2, 1);
  // The bounds leave a quarter of the range at each end, so the two halves may bleed into each
  // other but must stay clearly dark and clearly light.
  EXPECT_LT(two.pixels[0], 64);
  EXPECT_GT(two.pixels[4], 191);
}

TEST(ResizeAreaAverage, AveragesTheCoveredSourceArea) {
  const RgbaImage row{4, 1, {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255, 40, 0, 0, 255}};
  // (0 + 100) / 2 = 50 and (200 + 40) / 2 = 120.
  EXPECT_EQ(resize_area_average(row, 2, 1).pixels, (std::vector<uint8_t>{50, 0, 0, 255, 120, 0, 0, 255}));
  // 3 -> 2: each output pixel covers one and a half source pixels
  const RgbaImage three{3, 1, {0, 0, 0, 255, 90, 0, 0, 255, 180, 0, 0, 255}};
  // The middle pixel is shared by half: (0 + 90 * 0.5) / 1.5 = 30 and (90 * 0.5 + 180) / 1.5 =
  // 150.
  EXPECT_EQ(resize_area_average(three, 2, 1).pixels, (std::vector<uint8_t>{30, 0, 0, 255, 150, 0, 0, 255}));
}

TEST(ScreenshotPreviewSize, AtMost336WideInProportionAtLeastOneHigh) {
  struct Case {
    uint32_t width, height, preview_width, preview_height;
  };
  // Heights round to nearest: 3.36 gives 3 and 201.6 gives 202. 100000 x 1 would round to 0 and is
  // raised to 1. Widths up to 336 are kept, not enlarged, and a width of 0 becomes 1.
  const Case cases[] = {
      {1000, 10, 336, 3}, {100000, 1, 336, 1}, {200, 100, 200, 100}, {336, 50, 336, 50},
      {1000, 600, 336, 202}, {672, 1, 336, 1}, {0, 10, 1, 10}, {1400, 900, 336, 216},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenshot_preview_size(c.width, c.height), std::make_pair(c.preview_width, c.preview_height))
        << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace tvl::feedback
