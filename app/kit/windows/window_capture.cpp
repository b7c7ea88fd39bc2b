// Screenshots of the secondary windows.
#include "app/kit/windows/window_capture.h"

#include <memory>
#include <string>

namespace tvl::app::windows {

std::pair<std::vector<agent::ScreenshotRequest>, std::vector<agent::ScreenshotRequest>> take_screenshot_requests_for(
    std::vector<agent::ScreenshotRequest> requests, gui::ViewportId viewport) {
  std::pair<std::vector<agent::ScreenshotRequest>, std::vector<agent::ScreenshotRequest>> split;
  for (agent::ScreenshotRequest& request : requests)
    (request.viewport == viewport ? split.first : split.second).push_back(std::move(request));
  return split;
}

void request_window_capture(HostCtx& ctx, gui::ViewportId viewport, CaptureList captures) {
  if (captures.empty()) return;
  // the host's callback must be copyable; the list is answered once, from whichever copy runs
  auto shared = std::make_shared<CaptureList>(std::move(captures));
  ctx.request_screenshot(viewport, [shared](gui::Image picture) {
    answer_screenshot_requests(std::move(*shared), picture);
    shared->clear();
  });
  ctx.request_repaint();
}

void answer_screenshot_requests(CaptureList captures, const gui::Image& picture) {
  if (captures.empty()) return;
  mcp::ToolReply answer = std::unexpected(std::string(kNothingToCapture));
  if (picture.width > 0 && picture.height > 0) {
    // the host's pixels are opaque, so they go to the encoder as they are
    auto png = gui::encode_png(picture);
    if (png) answer = std::vector<mcp::ToolContent>{mcp::ToolImage{std::move(*png)}};
    else answer = std::unexpected(std::move(png.error()));
  }
  for (OneshotSender<mcp::ToolReply>& reply : captures) reply.send(answer);
}

}  // namespace tvl::app::windows
