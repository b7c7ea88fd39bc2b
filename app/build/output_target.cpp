// The archive file a build writes.
#include "app/build/output_target.h"

#include <variant>

#include "app/base/app.h"
#include "red4/game/mod_output.h"

namespace tvl::app::build {

std::optional<std::filesystem::path> mod_output_target(const App& app, const BuildDestination& destination) {
  if (const auto* exported = std::get_if<red4::ArchiveTarget::Export>(&destination.where)) return exported->path;
  // An export has already returned, so it needs no game folder; std::get throws if the destination
  // is not an install either.
  const auto& install = std::get<red4::ArchiveTarget::Install>(destination.where);
  // Must come before the game is dereferenced below.
  if (!app.env.game) return std::nullopt;
  return red4::mod_archive_path(*app.env.game, install.layout, app.build.mod_name);
}

}  // namespace tvl::app::build
