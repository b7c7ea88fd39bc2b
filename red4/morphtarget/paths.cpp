// Body variants: every path is built from the feminine body's stem.
#include "red4/morphtarget/paths.h"

#include <array>

#include <fmt/format.h>

#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

// The order here is the order of the variants in BodyVariants, and so of the paths that
// body_variant_paths lists.
constexpr std::array<std::string_view, 2> kFeminineVariantNames = {"breast_small", "breast_big"};

}  // namespace

BodyVariants feminine_body_variants() {
  return BodyVariants{fmt::format("{}.mesh", FEMININE_BODY_STEM), collect_body_variants(kFeminineVariantNames)};
}

// With the name "breast_big" the path ends in "t0_000_pwa_base__full_breast_big.mesh". The name is
// inserted as given, so it must already be lower case to match a normalised path.
std::vector<BodyVariant> collect_body_variants(std::span<const std::string_view> names) {
  std::vector<BodyVariant> variants;
  variants.reserve(names.size());
  for (std::string_view name : names)
    variants.push_back({fmt::format("{}_{}.mesh", FEMININE_BODY_STEM, name), std::string(name)});
  return variants;
}

std::optional<BodyVariants> body_variants_of(std::string_view depot_path) {
  const std::string normalized = normalize_depot_path(depot_path);
  BodyVariants feminine = feminine_body_variants();
  if (!body_variants_contain(feminine, normalized)) return std::nullopt;
  return feminine;
}

// Only the argument is normalised. The stored paths are compared as they stand, so one that is not
// in normalised form may not match.
bool body_variants_contain(const BodyVariants& variants, std::string_view depot_path) {
  const std::string normalized = normalize_depot_path(depot_path);
  if (normalized == variants.base) return true;
  for (const BodyVariant& variant : variants.variants)
    if (normalized == variant.path) return true;
  return false;
}

// The views point into the strings of `variants`, so it must outlive the result and stay
// unmodified; passing a temporary leaves them dangling.
std::vector<std::string_view> body_variant_paths(const BodyVariants& variants) {
  std::vector<std::string_view> paths;
  paths.reserve(1 + variants.variants.size());
  paths.push_back(variants.base);
  for (const BodyVariant& variant : variants.variants) paths.push_back(variant.path);
  return paths;
}

}  // namespace tvl::red4
