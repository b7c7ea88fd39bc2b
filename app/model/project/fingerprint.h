// The choices that sit beside the unsaved-change fingerprint in the App: the Build pane's
// destination tab and the action held behind the unsaved-changes prompt.
#pragma once

#include <cstdint>

namespace tvl::app {

// The Build pane's destination tab.
enum class OutputTab : uint8_t { Deploy = 0, Export = 1 };

// The action waiting behind the unsaved-changes prompt.
enum class UnsavedReason : uint8_t { Close = 0, Open = 1, New = 2, InstallUpdate = 3 };

}  // namespace tvl::app
