// A screenshot an agent asked of a secondary window, waiting for that window's next frame.
#pragma once

#include "core/base/channel.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app::agent {

struct ScreenshotRequest {
  gui::ViewportId viewport = 0;           // the window the request waits for
  OneshotSender<mcp::ToolReply> reply;    // where the picture (or its failure) goes
};

}  // namespace tvl::app::agent
