// A hidden SDL window with a GL context and an offscreen framebuffer, for GL tests.
#include "testkit/lib/gl_test_context.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

namespace tvl::testkit {

// Opens a GL context on a hidden window and gives tests an offscreen framebuffer to draw into.
// `open` sets the attributes, creates window and context, checks what the driver delivered and
// only then builds the framebuffer. The other GL calls act on the current context, so this one
// must be current whenever they run, destruction included.
std::string_view gl_flavor_name(GlFlavor flavor) { return flavor == GlFlavor::Desktop33 ? "desktop" : "es"; }

std::expected<std::unique_ptr<GlTestContext>, std::string> GlTestContext::open(GlFlavor flavor, int width, int height) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(fmt::format("SDL video: {}", SDL_GetError()));
  const bool desktop = flavor == GlFlavor::Desktop33;
  // SDL's GL attributes are global and read when the window and context are created, so leftovers
  // from an earlier flavour are cleared first.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 3 : 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  // Owned from here on, so each early error return runs the destructor, which skips whatever was
  // not yet made.
  std::unique_ptr<GlTestContext> gl(new GlTestContext());
  gl->flavor_ = flavor;
  gl->width_ = width;
  gl->height_ = height;
  // The window's 64x64 is independent of `width` and `height`, since drawing goes to the
  // framebuffer.
  gl->window_ = SDL_CreateWindow("gl test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (gl->window_ == nullptr) return std::unexpected(fmt::format("SDL window: {}", SDL_GetError()));
  gl->context_ = SDL_GL_CreateContext(static_cast<SDL_Window*>(gl->window_));
  if (gl->context_ == nullptr)
    return std::unexpected(fmt::format("{} context: {}", gl_flavor_name(flavor), SDL_GetError()));
  SDL_GL_MakeCurrent(static_cast<SDL_Window*>(gl->window_), gl->context_);
  // Needs the context made current above, as epoxy asks the driver through it.
  if (epoxy_is_desktop_gl() != desktop)
    return std::unexpected(fmt::format("asked for a {} context, got {}", gl_flavor_name(flavor),
                                       reinterpret_cast<const char*>(glGetString(GL_VERSION))));
  // epoxy reports ten times the major version plus the minor, so 3.3 gives 33 and 3.0 gives 30.
  if (epoxy_gl_version() < (desktop ? 33 : 30))
    return std::unexpected(fmt::format("context version {} is too old", epoxy_gl_version()));
  gl->make_framebuffer();
  // Checks the framebuffer that `make_framebuffer` left bound.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return std::unexpected(std::string("the test framebuffer is incomplete"));
  return gl;
}

GlTestContext::~GlTestContext() {
  if (context_ != nullptr) {
    // The GL objects go while their context still exists; the context is then released before it
    // is deleted, and the window goes last.
    free_framebuffer();
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
    SDL_GL_DeleteContext(context_);
  }
  if (window_ != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
}

void GlTestContext::make_framebuffer() {
  glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width_, height_);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  glViewport(0, 0, width_, height_);
}

void GlTestContext::free_framebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
  if (color_ != 0) glDeleteRenderbuffers(1, &color_);
  if (depth_ != 0) glDeleteRenderbuffers(1, &depth_);
  // Zeroed names let a second call skip the deletes.
  framebuffer_ = color_ = depth_ = 0;
}

void GlTestContext::resize(int width, int height) {
  // The old pixels are lost and the GL name may change, so a value kept from `framebuffer()` must
  // be fetched again.
  free_framebuffer();
  width_ = width;
  height_ = height;
  make_framebuffer();
}

void GlTestContext::bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }

std::vector<Rgba8> GlTestContext::read_pixels() const {
  // Widened before multiplying, so the product is not computed in int.
  std::vector<Rgba8> pixels(static_cast<size_t>(width_) * height_);
  GLint read = 0;
  // The caller's read binding is saved here and restored after the read; the draw binding is not
  // touched.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  return pixels;
}

std::string GlTestContext::renderer_name() const { return reinterpret_cast<const char*>(glGetString(GL_RENDERER)); }

}  // namespace tvl::testkit
