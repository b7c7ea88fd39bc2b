// The secondary windows' ids, in the order the frame shows them (their table is
// app/kit/windows/secondary.h's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvl::app::windows {

// The secondary windows, in the order the frame shows them.
enum class WindowId : uint8_t {
  Settings, ExportBody, ImportBody, EditBody, ManageBodies, ManageWardrobe, Updates, Feedback,
};
inline constexpr size_t kSecondaryWindowCount = 8;

}  // namespace tvl::app::windows
