// The replaced game body's combo box of the body form windows.
#include "app/bodies/game_body_combo.h"

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/controls.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace {

// Offers the game bodies as a combo box whose row numbers are indices into red4::GAME_BODIES. The
// labels are copied once, on first use, and kept for the program's life, so drawing each frame
// builds no strings.
const std::vector<std::string>& catalogue_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> out;
    for (const red4::GameBody& body : red4::GAME_BODIES) out.emplace_back(body.label);
    return out;
  }();
  return labels;
}

}  // namespace

gui::Response game_body_combo(std::string_view id, size_t& replaces, float width) {
  int chosen = static_cast<int>(std::min(replaces, red4::GAME_BODIES.size() - 1));
  ImGui::SetNextItemWidth(width);
  const gui::Response combo = gui::combo_box(id, chosen, catalogue_labels());
  // Written on a choice alone, so an index past the catalogue shows as the last row but stays
  // unchanged in the form until the user picks.
  if (combo.changed && chosen >= 0) replaces = static_cast<size_t>(chosen);
  return combo;
}

}  // namespace tvl::app::bodies
