// The main window on the App: the host handle, the side panel's tab, the title last sent, the
// header's status chips, and the frames' durations for the agents' performance report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/windows/status_chip.h"

namespace tvl::app {

class HostCtx;

// The tab the side panel shows.
enum class SideTab : uint8_t { Body = 0, Wardrobe = 1, Physics = 2, Inspector = 3 };

// "body", "wardrobe", "physics" or "inspector".
std::string_view side_tab_name(SideTab tab);

// Frame durations kept for the agents' performance report.
inline constexpr size_t kFrameTimesKept = 240;

// The main window's record on the App (`app.main_window`).
struct MainWindowState {
  std::shared_ptr<HostCtx> ctx;  // the host handle; null without a window
  SideTab side_tab = SideTab::Body;
  std::string title;             // the main window's title last sent to the host
  windows::StatusChips status_chips = windows::initial_status_chips();  // the header's chips
  std::deque<float> frame_times;  // milliseconds, oldest first, at most kFrameTimesKept
  uint64_t frame_count = 0;
};

}  // namespace tvl::app
