// The feminine player body and its breast-size variants: three meshes of one topology that a
// build writes together and whose one morphtarget it updates. Pure functions over depot-path
// text; nothing touches a file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::red4 {

// Depot-path stem of the feminine player body: lower case, backslashes, no extension.
inline constexpr std::string_view FEMININE_BODY_STEM =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full";

// One breast-size variant of a body.
struct BodyVariant {
  std::string path;  // the variant's depot path, normalised
  std::string name;  // "breast_small" or "breast_big"

  bool operator==(const BodyVariant&) const = default;
};

// A body mesh together with its variants; every path is in normalised depot-path form.
struct BodyVariants {
  std::string base;
  std::vector<BodyVariant> variants;  // in the order the names were given

  bool operator==(const BodyVariants&) const = default;
};

// The feminine player body with breast_small, then breast_big.
BodyVariants feminine_body_variants();

// For each name in order, the variant "{FEMININE_BODY_STEM}_{name}.mesh" with that name.
std::vector<BodyVariant> collect_body_variants(std::span<const std::string_view> names);

// The feminine body's variants when `depot_path` (in any case or separator form) is its base
// or one of its variants; nothing otherwise.
std::optional<BodyVariants> body_variants_of(std::string_view depot_path);

// True when the normalised `depot_path` equals the base or a variant path byte for byte.
bool body_variants_contain(const BodyVariants& variants, std::string_view depot_path);

// The base path, then each variant's path; views into `variants`.
std::vector<std::string_view> body_variant_paths(const BodyVariants& variants);

}  // namespace tvl::red4
