#include "app/build/body_files.h"

#include <algorithm>
#include <optional>

#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::build {

namespace {

// Appends `path` unless the list holds it already.
void append_once(std::vector<std::string>& list, std::string path) {
  if (std::ranges::find(list, path) == list.end()) list.push_back(std::move(path));
}

}  // namespace

std::vector<std::string> list_build_body_files(std::span<const BodyEntry> bodies, const BuildIncludes& includes) {
  std::vector<std::string> files;
  for (const std::size_t i : includes.reshaped) append_once(files, red4::normalize_depot_path(bodies[i].depot_path));
  // An imported body writes its own mesh only; a game body of the family also rewrites the plain
  // body's morphtarget, which draws the breast-size targets, and so the plain body's mesh.
  for (const std::size_t i : includes.reshaped) {
    if (bodies[i].imported || !red4::body_variants_of(bodies[i].depot_path)) continue;
    const red4::BodyVariants family = red4::feminine_body_variants();
    if (const std::optional<std::string> morphtarget = red4::morphtarget_path_for(family.base)) {
      append_once(files, red4::normalize_depot_path(*morphtarget));
    }
    append_once(files, family.base);
    break;
  }
  std::ranges::sort(files);
  return files;
}

}  // namespace tvl::app::build
