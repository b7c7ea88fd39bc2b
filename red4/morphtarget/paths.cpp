// Body variants and morphtarget paths: every path is built from the feminine body's stem.
#include "red4/morphtarget/paths.h"

#include <array>

#include <fmt/format.h>

#include "core/base/text.h"
#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

constexpr std::array<std::string_view, 2> kFeminineVariantNames = {"breast_small", "breast_big"};
constexpr std::string_view kMeshExtension = ".mesh";

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

BodyVariants feminine_body_variants() {
  return BodyVariants{fmt::format("{}.mesh", FEMININE_BODY_STEM), collect_body_variants(kFeminineVariantNames)};
}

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

bool body_variants_contain(const BodyVariants& variants, std::string_view depot_path) {
  const std::string normalized = normalize_depot_path(depot_path);
  if (normalized == variants.base) return true;
  for (const BodyVariant& variant : variants.variants)
    if (normalized == variant.path) return true;
  return false;
}

std::vector<std::string_view> body_variant_paths(const BodyVariants& variants) {
  std::vector<std::string_view> paths;
  paths.reserve(1 + variants.variants.size());
  paths.push_back(variants.base);
  for (const BodyVariant& variant : variants.variants) paths.push_back(variant.path);
  return paths;
}

std::optional<std::string> morphtarget_path_for(std::string_view mesh_depot_path) {
  if (mesh_depot_path.size() < kMeshExtension.size()) return std::nullopt;
  const std::size_t stem_length = mesh_depot_path.size() - kMeshExtension.size();
  if (is_utf8_continuation(mesh_depot_path[stem_length])) return std::nullopt;
  for (std::size_t i = 0; i < kMeshExtension.size(); ++i)
    if (ascii_lower(mesh_depot_path[stem_length + i]) != kMeshExtension[i]) return std::nullopt;
  return fmt::format("{}.morphtarget", mesh_depot_path.substr(0, stem_length));
}

}  // namespace tvl::red4
