// A window's frames rendered by the toolkit's OpenGL renderer into a GL test context.
#include "testkit/lib/gl_window_frames.h"

#include "gui/palette.h"

#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

namespace tvl::testkit {

namespace {

// Makes a toolkit context current for a scope and gives the previous one back.
class CurrentContext {
 public:
  explicit CurrentContext(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(context); }
  ~CurrentContext() { ImGui::SetCurrentContext(previous_); }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace

std::expected<std::unique_ptr<GlWindowFrames>, std::string> GlWindowFrames::open(gui::WindowContext& window,
                                                                                 GlTestContext& gl) {
  if (gl.flavor() != GlFlavor::Desktop33) return std::unexpected(std::string("the toolkit renders on desktop GL 3.3"));
  std::unique_ptr<GlWindowFrames> frames(new GlWindowFrames(window, gl));
  CurrentContext current(window.imgui());
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return std::unexpected(std::string("the toolkit's GL renderer did not start"));
  frames->started_ = true;
  // the fonts' texture before the first frame is laid out, so its text is drawn with it
  ImGui_ImplOpenGL3_NewFrame();
  return frames;
}

GlWindowFrames::~GlWindowFrames() {
  if (!started_) return;
  CurrentContext current(window_.imgui());
  ImGui_ImplOpenGL3_Shutdown();
}

void GlWindowFrames::render() {
  ImDrawData* data = window_.draw_data();
  CurrentContext current(window_.imgui());
  gl_.bind();
  glViewport(0, 0, gl_.width(), gl_.height());
  glDisable(GL_SCISSOR_TEST);
  uint8_t background[4];
  gui::palette().window.unmultiplied(background);
  glDepthMask(GL_TRUE);
  glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (data != nullptr && data->Valid) ImGui_ImplOpenGL3_RenderDrawData(data);
  glFinish();
}

}  // namespace tvl::testkit
