// The recording host handle.
#include "testkit/lib/fake_host_ctx.h"

#include <fmt/format.h>
#include <imgui.h>

namespace tvl::testkit {

// Plays the host from plain containers that a test fills and inspects. Commands land in `journal`
// and typed lists, while state such as `embedded` and `system_closes` decides what a drawn window
// is told. Screenshot requests wait in `screenshots` until a test delivers an image, and window
// contents run inside `show_window` itself.
bool FakeHostCtx::deliver_screenshot(gui::ViewportId id, gui::Image image) {
  for (auto it = screenshots.begin(); it != screenshots.end(); ++it) {
    if (it->id != id) continue;
    // Taken out and erased before it runs, since a callback that requests another screenshot grows
    // the vector and would invalidate `it`.
    gui::ScreenshotCallback callback = std::move(it->callback);
    screenshots.erase(it);
    if (callback) callback(std::move(image));
    return true;
  }
  return false;
}

void FakeHostCtx::set_embed_windows(bool on) {
  journal.push_back(on ? "set_embed_windows on" : "set_embed_windows off");
  // Setting the same value again is journaled but keeps the rows and frames.
  if (on == embedded) return;
  embedded = on;
  window_widgets.clear();
  frames.clear();
}

void FakeHostCtx::queue_input(gui::ViewportId id, std::vector<gui::InputEvent> events) {
  journal.push_back(fmt::format("queue_input {}", id));
  std::vector<gui::InputEvent>& queued = queued_input[id];
  queued.insert(queued.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

uint64_t FakeHostCtx::upload_texture(const gui::Image& image, gui::TextureFilter filter) {
  // Freeing leaves `uploaded` untouched, so a freed id is not handed out again.
  const uint64_t id = uploaded.size() + 1;
  uploaded.push_back({id, image.width, image.height, filter});
  journal.push_back(fmt::format("upload_texture {}x{}", image.width, image.height));
  return id;
}

void FakeHostCtx::free_texture(uint64_t texture) {
  freed.push_back(texture);
  journal.push_back(fmt::format("free_texture {}", texture));
}

bool FakeHostCtx::pointer_held() const { return !held_in.empty(); }

void FakeHostCtx::show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) {
  shown.push_back({id, options});
  journal.push_back("show_window " + options.title);
  if (on_show) on_show(id);
  // While embedded, the short circuit leaves the id in `system_closes`, so the request waits for a
  // call with embedding off.
  const bool system_close = !embedded && system_closes.erase(id) > 0;
  if (ImGui::GetCurrentContext() == nullptr) return;
  // A floating window of the options' first size at the origin of the main window.
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(options.inner_size.x, options.inner_size.y));
  // ImGui takes the identity from the part after ###, so id 26 stays "fake1a" when the title
  // changes.
  const std::string name = fmt::format("{}###fake{:x}", options.title, id);
  ImGui::Begin(name.c_str(), nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
  const gui::Rect rect{{0.0f, 0.0f}, options.inner_size};
  content(gui::WindowFrame{.id = id, .embedded = embedded, .content = rect, .close_requested = system_close});
  ImGui::End();
}

}  // namespace tvl::testkit
