/*
 * Sends small images through the PNG encoder and decoder, checks that bad input comes back as an
 * error, and decodes the embedded application icon. Pixels are four bytes each, RGBA, row by row.
 */
#include "gui/image.h"
#include "gui/theme.h"

#include <gtest/gtest.h>

namespace tvl::gui {
namespace {

TEST(Png, RoundTripsRgbaPixels) {
  Image image;
  image.width = 3;
  image.height = 2;
  // The channels vary differently, so swapped channels or rows would show. Pixel 0 has alpha 0 but
  // green 255, which survives only if colour is not multiplied by alpha.
  for (int i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {uint8_t(i * 40), uint8_t(255 - i), 7, uint8_t(i * 50)});
  const auto png = encode_png(image);
  ASSERT_TRUE(png.has_value());
  const auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  EXPECT_EQ(decoded->rgba, image.rgba);
}

TEST(Png, RefusesMismatchedSizesAndDamagedBytes) {
  Image wrong;
  wrong.width = 4;
  wrong.height = 4;
  // A 4 by 4 image needs 64 bytes.
  wrong.rgba.resize(10);
  EXPECT_EQ(encode_png(wrong).error(), "screenshot has an unexpected size");
  const uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png(junk).has_value());
  auto png = encode_png(Image{1, 1, {1, 2, 3, 4}});
  ASSERT_TRUE(png.has_value());
  png->resize(png->size() / 2);
  EXPECT_FALSE(decode_png(*png).has_value());
}

TEST(AppIcon, IsA1024SquareRgbaImage) {
  const auto icon = decode_app_icon();
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 1024);
  EXPECT_EQ(icon->height, 1024);
  EXPECT_EQ(icon->rgba.size(), 1024u * 1024u * 4u);
  // The corners outside the panel are transparent, the middle opaque.
  EXPECT_EQ(icon->rgba[3], 0);
  // The alpha byte of row 512, column 512: rows of 1024 pixels, 4 bytes a pixel, offset 3.
  EXPECT_EQ(icon->rgba[(512 * 1024 + 512) * 4 + 3], 255);
}

}  // namespace
}  // namespace tvl::gui
