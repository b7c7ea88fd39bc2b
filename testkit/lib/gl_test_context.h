// An OpenGL context for tests, on the display the test runs under (the harness's X server,
// see testkit/e2e/with_display.py; Mesa's llvmpipe there): a hidden SDL window whose context
// is desktop GL 3.3 core or OpenGL ES 3.0, made current, and an offscreen framebuffer of a
// few hundred pixels (RGBA8 colour, 24-bit depth) to draw into and read back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::testkit {

enum class GlFlavor : uint8_t { Desktop33, Es30 };

// "desktop" or "es", for test names.
std::string_view gl_flavor_name(GlFlavor flavor);

// One RGBA8 pixel.
struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

class GlTestContext {
 public:
  // Opens the window and context of that flavour and a `width` x `height` framebuffer, bound
  // for drawing and reading; the error says what could not be made.
  static std::expected<std::unique_ptr<GlTestContext>, std::string> open(GlFlavor flavor, int width, int height);
  ~GlTestContext();
  GlTestContext(const GlTestContext&) = delete;
  GlTestContext& operator=(const GlTestContext&) = delete;

  GlFlavor flavor() const { return flavor_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The offscreen framebuffer's GL name.
  uint32_t framebuffer() const { return framebuffer_; }
  // Re-makes the framebuffer at another size (bound again afterwards).
  void resize(int width, int height);
  // Binds the offscreen framebuffer for drawing and reading.
  void bind() const;
  // The framebuffer's pixels, bottom row first (as GL reads them).
  std::vector<Rgba8> read_pixels() const;
  // One pixel, x from the left, y from the bottom.
  static Rgba8 at(const std::vector<Rgba8>& pixels, int width, int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  // The GL_RENDERER text.
  std::string renderer_name() const;

 private:
  GlTestContext() = default;
  void make_framebuffer();
  void free_framebuffer();

  GlFlavor flavor_ = GlFlavor::Desktop33;
  int width_ = 0, height_ = 0;
  void* window_ = nullptr;
  void* context_ = nullptr;
  uint32_t framebuffer_ = 0, color_ = 0, depth_ = 0;
};

}  // namespace tvl::testkit
