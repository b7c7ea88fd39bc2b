// The main-window screenshot of a feedback report: straight alpha from the captured
// premultiplied pixels, a PNG (libpng) halved until it fits 5 MB or the image gets narrow, and a
// small preview for the window's thumbnail. Runs on the screenshot's own worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tvl::feedback {

// A PNG larger than this is halved while the image is at least kHalvingMinWidth wide.
inline constexpr uint64_t kScreenshotPngLimit = 5'242'880;
inline constexpr uint32_t kHalvingMinWidth = 400;
inline constexpr uint32_t kPreviewMaxWidth = 336;

// An image of straight-alpha RGBA pixels, row by row, 4 bytes a pixel.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// What the encoding gives: the PNG (shared and immutable, so reports never copy it), the preview
// image (at most 336 wide; the GUI makes its texture) and the size of the encoded image.
struct EncodedScreenshot {
  std::shared_ptr<const std::string> png;
  RgbaImage preview;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Straight alpha from premultiplied RGBA: alpha 0 and 255 copied; else each colour c becomes
// c * (255 / alpha) + 0.5 in single precision, clamped to 0..255 and truncated.
std::vector<uint8_t> unpremultiply_rgba(std::span<const uint8_t> premultiplied);

// An 8-bit RGBA PNG of the first width * height * 4 bytes, with the encoder's default
// settings; the error is libpng's message.
std::expected<std::string, std::string> encode_png_rgba(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> pixels);

// The image resized to `width` x `height` with a separable triangle filter whose one-pixel
// support is widened by the reduction factor.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height);

// The image reduced to `width` x `height` by area averaging: each pixel the average of the
// source pixels it covers, weighted by the covered area.
RgbaImage resize_area_average(const RgbaImage& image, uint32_t width, uint32_t height);

// The preview size of a final image: at most 336 wide, the height in proportion (single
// precision, halves away from zero), at least 1.
std::pair<uint32_t, uint32_t> screenshot_preview_size(uint32_t width, uint32_t height);

// The whole encoding of a captured image (premultiplied RGBA). Errors: "the screenshot has an
// unexpected size" when there are fewer than width * height pixels; the PNG encoder's message.
std::expected<EncodedScreenshot, std::string> encode_feedback_screenshot(uint32_t width, uint32_t height,
                                                                         std::span<const uint8_t> premultiplied);

}  // namespace tvl::feedback
