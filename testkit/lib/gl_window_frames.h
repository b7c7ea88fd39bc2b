// A window's frames rendered as the host renders them, into a GL test context's framebuffer:
// the window's background cleared, then its draw data through the toolkit's OpenGL renderer,
// paint callbacks (the 3D preview) included, and finished. For tests and benchmarks of what a
// frame costs and draws on the real renderer (Mesa's llvmpipe under the harness's X server),
// with a window context driven without a native window (tests/gui/headless.h).
#pragma once

#include "gui/window_context.h"
#include "testkit/lib/gl_test_context.h"

#include <expected>
#include <memory>
#include <string>

namespace tvl::testkit {

class GlWindowFrames {
 public:
  // Starts the toolkit's OpenGL renderer for `window` on `gl` (a desktop GL 3.3 context,
  // current); both outlive this object.
  static std::expected<std::unique_ptr<GlWindowFrames>, std::string> open(gui::WindowContext& window, GlTestContext& gl);
  ~GlWindowFrames();
  GlWindowFrames(const GlWindowFrames&) = delete;
  GlWindowFrames& operator=(const GlWindowFrames&) = delete;

  // Renders the window's last frame into the test context's framebuffer and waits for the GL
  // to finish it.
  void render();

 private:
  GlWindowFrames(gui::WindowContext& window, GlTestContext& gl) : window_(window), gl_(gl) {}
  gui::WindowContext& window_;
  GlTestContext& gl_;
  bool started_ = false;
};

}  // namespace tvl::testkit
