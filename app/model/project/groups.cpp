// Names and debug texts of the body-group settings records.
#include "app/model/project/groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/toml_writer.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::project {

namespace {

// Shortest round-trip digits: plain with at least one decimal for zero and magnitudes from
// 0.0001 up to below 1e16 (bounds compared as f32), else exponent form "1e-5", "1.5e20";
// "-0.0", "inf", "-inf", "NaN".
std::string debug_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  const float magnitude = std::fabs(value);
  if (std::isinf(value) || magnitude == 0.0f || (magnitude >= 0.0001f && magnitude < 1e16f)) {
    return toml_float_text(value);
  }
  // fmt writes the shortest digits as "1e-05" or "1.5e+20": drop the plus sign and the
  // exponent's leading zeros.
  const std::string shortest = fmt::format("{}", value);
  const size_t e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  std::string mantissa = shortest.substr(0, e);
  std::string exponent = shortest.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  const size_t first_digit = std::min(exponent.find_first_not_of('0'), exponent.size() - 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent.substr(first_digit);
}

}  // namespace

std::string_view wardrobe_fit_name(WardrobeFit fit) {
  switch (fit) {
    case WardrobeFit::Small: return "small";
    case WardrobeFit::Big: return "big";
    case WardrobeFit::Default: break;
  }
  return "default";
}

std::string_view wardrobe_fit_label(WardrobeFit fit) {
  switch (fit) {
    case WardrobeFit::Small: return "Small breasts";
    case WardrobeFit::Big: return "Big breasts";
    case WardrobeFit::Default: break;
  }
  return "Default";
}

std::string female_body_variant_path(WardrobeFit fit) {
  red4::BodyVariants variants = red4::feminine_body_variants();
  if (fit == WardrobeFit::Default) return std::move(variants.base);
  const std::string_view name = fit == WardrobeFit::Small ? "breast_small" : "breast_big";
  for (red4::BodyVariant& variant : variants.variants) {
    if (variant.name == name) return std::move(variant.path);
  }
  throw std::logic_error("female V has small and big breast bodies");
}

std::optional<WardrobeFit> female_body_variant_of(std::string_view depot_path) {
  // the three sizes' paths, made once: the body rows are sorted and labelled by this every frame
  static constexpr std::array kFits{WardrobeFit::Default, WardrobeFit::Small, WardrobeFit::Big};
  static const std::array<std::string, kFits.size()> kPaths = [] {
    std::array<std::string, kFits.size()> paths;
    for (size_t i = 0; i < kFits.size(); ++i) paths[i] = female_body_variant_path(kFits[i]);
    return paths;
  }();
  const std::string normalized = red4::normalize_depot_path(depot_path);
  for (size_t i = 0; i < kFits.size(); ++i) {
    if (normalized == kPaths[i]) return kFits[i];
  }
  return std::nullopt;
}

std::optional<WardrobeFit> parse_wardrobe_fit(std::string_view text) {
  if (text == "default") return WardrobeFit::Default;
  if (text == "small") return WardrobeFit::Small;
  if (text == "big") return WardrobeFit::Big;
  return std::nullopt;
}

std::string refit_params_debug_text(const refit::RefitParams& params) {
  return fmt::format(
      "RefitParams {{ neighbors: {}, falloff_start: {}, falloff_end: {}, smooth_iterations: {}, min_gap: {}, "
      "collision_passes: {} }}",
      params.neighbors, debug_float_text(params.falloff_start), debug_float_text(params.falloff_end),
      params.smooth_iterations, debug_float_text(params.min_gap), params.collision_passes);
}

std::string group_physics_debug_text(const GroupPhysics& physics) {
  return fmt::format("GroupPhysics {{ enabled: {}, breasts: {}, glutes: {}, wardrobe: {}, cloth_in_mod: {} }}",
                     physics.enabled, debug_float_text(physics.breasts), debug_float_text(physics.glutes),
                     debug_float_text(physics.wardrobe), physics.cloth_in_mod);
}

}  // namespace tvl::app::project
