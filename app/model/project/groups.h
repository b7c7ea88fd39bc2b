// Body-group settings: every body of a group (female V, male V, one group per NPC game body)
// shares one wardrobe setup and one physics setup. Projects store them under `groups` by
// group id; the settings file stores the application's own physics values as `physics`.
// Values are kept exactly as read; their users clamp them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/refit/refit_params.h"

namespace tvl::app::project {

// Which of female V's three breast sizes refit garments fit; written "default", "small", "big".
enum class WardrobeFit : uint8_t { Default = 0, Small = 1, Big = 2 };

// The written name: "default", "small" or "big".
std::string_view wardrobe_fit_name(WardrobeFit fit);

// The label shown: "Default", "Small breasts" or "Big breasts".
std::string_view wardrobe_fit_label(WardrobeFit fit);

// The normalised depot path of female V's body of that size: the plain body, or its
// "breast_small" or "breast_big" variant.
std::string female_body_variant_path(WardrobeFit fit);

// The size whose body `depot_path` names after normalising (byte comparison, plain first);
// none for every other body.
std::optional<WardrobeFit> female_body_variant_of(std::string_view depot_path);

// The fit written exactly "default", "small" or "big" (case-sensitive, not trimmed); none else.
std::optional<WardrobeFit> parse_wardrobe_fit(std::string_view text);

// A group's garment refit setup.
struct GroupWardrobe {
  bool refit = true;                                 // builds that include the group refit its garments
  WardrobeFit fit = WardrobeFit::Default;            // only female V's group uses it
  refit::RefitParams params;                         // lengths in metres
  std::optional<std::vector<std::string>> enabled;   // ticked garment depot paths; none: no selection stored

  bool operator==(const GroupWardrobe&) const = default;
};

// A group's jiggle and cloth setup; the intensities are 1 at the tuned amount, used within 0..2.
struct GroupPhysics {
  bool enabled = false;       // preview jiggle while walking; V groups write breast and glute physics
  float breasts = 1.0f;
  float glutes = 1.0f;
  float wardrobe = 1.0f;      // how much loose garment parts swing and lag
  bool cloth_in_mod = false;  // with `enabled`: loose parts swing; with refit on: builds give them dangle chains

  bool operator==(const GroupPhysics&) const = default;
};

// One body group's settings.
struct GroupSettings {
  GroupWardrobe wardrobe;
  GroupPhysics physics;

  bool operator==(const GroupSettings&) const = default;
};

// "RefitParams { neighbors: 8, falloff_start: 0.12, ... }": equal values give equal text.
std::string refit_params_debug_text(const refit::RefitParams& params);

// "GroupPhysics { enabled: false, breasts: 1.0, ... }": equal values give equal text.
std::string group_physics_debug_text(const GroupPhysics& physics);

}  // namespace tvl::app::project
