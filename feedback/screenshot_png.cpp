// Screenshot encoding: un-premultiply, PNG through libpng's simplified writer, halving with a
// triangle filter (support widened by the reduction factor, as in the usual separable resamplers)
// and a box-area preview.
#include "feedback/screenshot_png.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvl::feedback {

namespace {

// Turns captured premultiplied pixels into a PNG and a thumbnail. encode_feedback_screenshot
// drives the rest: it checks the size, converts to straight alpha once, encodes and halves in a
// loop until the result is accepted, then takes the preview from that final image. Both resizers
// share resample, which knows nothing of filters; they differ only in the tap lists they hand it,
// one list per axis. No state outlives a call.
constexpr size_t kChannels = 4;

// One output sample of a separable pass: which source samples it reads and with what weights.
struct Tap {
  // Index of a source column or row; first + weights.size() must not pass the end of that axis,
  // since resample reads without bounds checks.
  uint32_t first = 0;
  std::vector<float> weights;  // for sources first, first + 1, ...; they sum to 1
};

// Triangle taps: radius one output pixel, i.e. max(scale, 1) source pixels.
std::vector<Tap> triangle_taps(uint32_t source, uint32_t target) {
  std::vector<Tap> taps(target);
  const double scale = static_cast<double>(source) / target;
  // When enlarging, scale is below 1 and the radius stays at one source pixel, so neighbouring
  // samples are still blended.
  const double support = std::max(scale, 1.0);
  for (uint32_t x = 0; x < target; ++x) {
    const double center = (x + 0.5) * scale;
    // The window is cut at the image edges, so edge taps hold fewer weights. For 4 -> 2 pixels,
    // scale and support are 2; output 0 has its center at 1, and the window -1..3 becomes 0..3.
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(source, static_cast<int64_t>(std::ceil(center + support)));
    Tap& tap = taps[x];
    tap.first = static_cast<uint32_t>(lo);
    double total = 0;
    std::vector<double> raw;
    for (int64_t i = lo; i < hi; ++i) {
      // Distance is measured from the middle of source pixel i, hence the + 0.5. In the 4 -> 2
      // example, output 0 gets raw weights 0.75, 0.75 and 0.25.
      const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - center) / support));
      raw.push_back(w);
      total += w;
    }
    // Dividing by the total (1.75 in the example, giving about 0.43, 0.43 and 0.14) keeps the
    // brightness even, also at the edges where the window was cut.
    for (double w : raw) tap.weights.push_back(static_cast<float>(total > 0 ? w / total : 0));
  }
  return taps;
}

// Box taps: each output pixel covers [x * scale, (x + 1) * scale) of the source.
std::vector<Tap> area_taps(uint32_t source, uint32_t target) {
  std::vector<Tap> taps(target);
  const double scale = static_cast<double>(source) / target;
  for (uint32_t x = 0; x < target; ++x) {
    const double lo = x * scale;
    const double hi = (x + 1) * scale;
    const auto first = static_cast<uint32_t>(std::floor(lo));
    // Limited to the source size because the rounding of (x + 1) * scale may put hi slightly past
    // the last pixel.
    const auto end = std::min<uint32_t>(source, static_cast<uint32_t>(std::ceil(hi)));
    Tap& tap = taps[x];
    tap.first = first;
    for (uint32_t i = first; i < end; ++i) {
      // Length of the overlap between source pixel i and the output pixel's span. For 5 -> 2
      // pixels, scale is 2.5: output 0 covers 1, 1 and 0.5 pixels, giving weights 0.4, 0.4 and
      // 0.2, and output 1 takes the other half of source pixel 2.
      const double covered = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
      tap.weights.push_back(static_cast<float>(std::max(0.0, covered) / scale));
    }
  }
  return taps;
}

// Rounds to nearest before clamping: float weights may sum to slightly more or less than 1, so a
// flat 255 area can arrive as 254.99 or 255.01 and must still give 255.
uint8_t to_byte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Applies horizontal taps then vertical taps; a source without pixels gives a transparent image.
RgbaImage resample(const RgbaImage& image, uint32_t width, uint32_t height, const std::vector<Tap>& across,
                   const std::vector<Tap>& down) {
  RgbaImage out{width, height, std::vector<uint8_t>(size_t{width} * height * kChannels, 0)};
  if (image.width == 0 || image.height == 0) return out;
  // horizontal pass into floats: width x source height
  std::vector<float> rows(size_t{width} * image.height * kChannels, 0.0f);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* source_row = image.pixels.data() + size_t{y} * image.width * kChannels;
    float* row = rows.data() + size_t{y} * width * kChannels;
    for (uint32_t x = 0; x < width; ++x) {
      const Tap& tap = across[x];
      float sum[kChannels] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const uint8_t* pixel = source_row + (tap.first + k) * kChannels;
        for (size_t c = 0; c < kChannels; ++c) sum[c] += tap.weights[k] * pixel[c];
      }
      std::copy(sum, sum + kChannels, row + size_t{x} * kChannels);
    }
  }
  // vertical pass
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    uint8_t* target_row = out.pixels.data() + size_t{y} * width * kChannels;
    for (uint32_t x = 0; x < width; ++x) {
      float sum[kChannels] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        // The row stride here is the new width, not image.width, as the first pass has already
        // resized the columns.
        const float* pixel = rows.data() + ((tap.first + k) * size_t{width} + x) * kChannels;
        for (size_t c = 0; c < kChannels; ++c) sum[c] += tap.weights[k] * pixel[c];
      }
      for (size_t c = 0; c < kChannels; ++c) target_row[size_t{x} * kChannels + c] = to_byte(sum[c]);
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> unpremultiply_rgba(std::span<const uint8_t> premultiplied) {
  std::vector<uint8_t> out(premultiplied.begin(), premultiplied.end());
  // Works on whole pixels; trailing bytes that do not fill one are copied unchanged.
  for (size_t i = 0; i + kChannels <= out.size(); i += kChannels) {
    const uint8_t alpha = out[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    const float factor = 255.0f / static_cast<float>(alpha);
    for (size_t c = 0; c < 3; ++c) {
      // The added 0.5 makes the truncating cast round to nearest: colour 64 at alpha 128 gives
      // 127.5 + 0.5 = 128. A colour larger than its alpha would exceed 255, so the clamp must come
      // before the cast.
      const float value = static_cast<float>(out[i + c]) * factor + 0.5f;
      out[i + c] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_png_rgba(uint32_t width, uint32_t height,
                                                        std::span<const uint8_t> pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  // This format means straight alpha, 8 bits a channel, so premultiplied pixels have to go through
  // unpremultiply_rgba first.
  image.format = PNG_FORMAT_RGBA;
  // room for the worst case (stored deflate blocks), trimmed to what was written
  if (pixels.size() < size_t{width} * height * kChannels)
    return std::unexpected(std::string("the image has fewer pixels than its size"));
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the PNG's length, which the resize
  // below relies on. The row stride of 0 tells libpng that the rows are tightly packed.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message.empty() ? std::string("the PNG encoder failed") : message);
  }
  out.resize(size);
  return out;
}

// Each axis gets its own scale, so odd sizes lose no edge: 801 x 601 halved to 400 x 300 uses
// 2.0025 across and about 2.0033 down.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
  return resample(image, width, height, triangle_taps(image.width, width), triangle_taps(image.height, height));
}

RgbaImage resize_area_average(const RgbaImage& image, uint32_t width, uint32_t height) {
  return resample(image, width, height, area_taps(image.width, width), area_taps(image.height, height));
}

std::pair<uint32_t, uint32_t> screenshot_preview_size(uint32_t width, uint32_t height) {
  // Avoids a division by zero for an image without width.
  const uint32_t w = width == 0 ? 1 : width;
  const uint32_t preview_width = std::min(w, kPreviewMaxWidth);
  // 1920 x 1080 gives 336 * 1080 / 1920 = 189 rows. An image at most 336 wide keeps its width and
  // is not enlarged.
  const float exact = static_cast<float>(preview_width) * static_cast<float>(height) / static_cast<float>(w);
  const float rounded = std::round(exact);
  const float limited = std::min(rounded, static_cast<float>(std::numeric_limits<uint32_t>::max()));
  // A very flat image would round to no rows: 4000 x 5 gives 0.42, which becomes 0 and is raised
  // to 1.
  const auto preview_height = std::max<uint32_t>(1, static_cast<uint32_t>(limited));
  return {preview_width, preview_height};
}

std::expected<EncodedScreenshot, std::string> encode_feedback_screenshot(uint32_t width, uint32_t height,
                                                                         std::span<const uint8_t> premultiplied) {
  size_t byte_count = 0;
  // The overflow check comes first, so a wrapped, too small byte count cannot pass the length
  // comparison.
  if (__builtin_mul_overflow(size_t{width} * kChannels, size_t{height}, &byte_count) ||
      premultiplied.size() < byte_count)
    return std::unexpected(std::string("the screenshot has an unexpected size"));

  // Surplus bytes after the last pixel are accepted and dropped here.
  RgbaImage image{width, height, unpremultiply_rgba(premultiplied.first(byte_count))};
  std::string png;
  for (;;) {
    auto encoded = encode_png_rgba(image.width, image.height, image.pixels);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    png = std::move(*encoded);
    // The width is tested before halving, so the result can end up narrower than 400: an oversized
    // PNG goes 1000, 500, 250 wide and stops there. An image already below 400 is kept even when
    // its PNG is over the limit.
    if (image.width < kHalvingMinWidth || png.size() <= kScreenshotPngLimit) break;
    // Each round shrinks the previous round's image, not the original capture.
    image = resize_triangle(image, image.width / 2, image.height / 2);
  }

  const auto [preview_width, preview_height] = screenshot_preview_size(image.width, image.height);
  EncodedScreenshot out;
  out.preview = resize_area_average(image, preview_width, preview_height);
  out.png = std::make_shared<const std::string>(std::move(png));
  // The size after any halving, so it matches the PNG and may be smaller than the captured size.
  out.width = image.width;
  out.height = image.height;
  return out;
}

}  // namespace tvl::feedback
