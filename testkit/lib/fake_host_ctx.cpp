// The recording host handle.
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::testkit {

bool FakeHostCtx::deliver_screenshot(gui::ViewportId id, gui::Image image) {
  for (auto it = screenshots.begin(); it != screenshots.end(); ++it) {
    if (it->id != id) continue;
    gui::ScreenshotCallback callback = std::move(it->callback);
    screenshots.erase(it);
    if (callback) callback(std::move(image));
    return true;
  }
  return false;
}

}  // namespace tvl::testkit
