// Restores the display switches a test changed.
#pragma once

#include "gui/palette.h"

namespace tvl::gui::testing {

class SwitchesGuard {
 public:
  SwitchesGuard() : saved_(display_switches()) {}
  ~SwitchesGuard() { set_display_switches(saved_); }

 private:
  DisplaySwitches saved_;
};

}  // namespace tvl::gui::testing
