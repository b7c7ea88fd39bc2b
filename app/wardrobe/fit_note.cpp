// The Fit section's breast-size note.
#include "app/wardrobe/fit_note.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/model/project/groups.h"

namespace tvl::app::wardrobe {

namespace {

// By WardrobeFit: default, small, big.
constexpr std::array<std::string_view, 3> kBodySizeNames = {"default body", "small-breast body", "big-breast body"};

// The enum value is the array index with no range check, so the names must stay in enumerator
// order, and a new size needs its name added.
std::string_view body_size_name(project::WardrobeFit fit) { return kBodySizeNames[static_cast<size_t>(fit)]; }

}  // namespace

std::optional<std::string> wardrobe_fit_note(const App& app) {
  if (!app.shaping.loaded) return std::nullopt;
  const std::optional<project::WardrobeFit> shown = project::female_body_variant_of(app.shaping.loaded->entry.depot_path);
  // The empty test comes first because the comparison dereferences `shown`. With the refit switch
  // on, a small body shown against a live fit of big passes all three tests and gets the note;
  // equal sizes give none.
  if (!shown || !app.wardrobe.live_refit_wardrobe || *shown == app.wardrobe.live_wardrobe_fit) return std::nullopt;
  return fmt::format("Previewing the {}; the mod fits the {}.", body_size_name(*shown),
                     body_size_name(app.wardrobe.live_wardrobe_fit));
}

}  // namespace tvl::app::wardrobe
