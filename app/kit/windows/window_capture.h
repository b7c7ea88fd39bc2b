// Screenshots of the secondary windows: the waiting requests sorted out per window each frame,
// and one capture per window that has any, encoded once and sent to every request that waited
// for it.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "app/model/agent/screenshot_request.h"
#include "app/base/host_ctx.h"
#include "core/base/channel.h"
#include "gui/image.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app::windows {

// The reply senders of the requests one window answers in one frame, in request order.
using CaptureList = std::vector<OneshotSender<mcp::ToolReply>>;

// The answer to every request of a capture that has no pixels.
inline constexpr std::string_view kNothingToCapture = "the window has nothing on screen to capture";

// Splits `requests` into those waiting for `viewport` (first) and the rest (second), both in
// the order given.
std::pair<std::vector<agent::ScreenshotRequest>, std::vector<agent::ScreenshotRequest>> take_screenshot_requests_for(
    std::vector<agent::ScreenshotRequest> requests, gui::ViewportId viewport);

// Asks the host for one picture of window `viewport` after its frame, answering the whole
// `captures` list from it, and asks for a repaint. An empty list asks nothing.
void request_window_capture(HostCtx& ctx, gui::ViewportId viewport, CaptureList captures);

// Answers every request of `captures`, in order, from one picture: the PNG as one image item
// (each request its own copy), the encoder's error text, or kNothingToCapture for a picture of
// zero pixels. A request whose caller has gone is skipped.
void answer_screenshot_requests(CaptureList captures, const gui::Image& picture);

}  // namespace tvl::app::windows
