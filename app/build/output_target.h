// Where a build's archive lands: the file a destination writes, for the guards that ask
// before replacing something already there.
#pragma once

#include <filesystem>
#include <optional>

#include "app/build/start_build.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// The archive file a build to `destination` writes: an export's path itself; for an install
// the mod's archive in the linked game folder for the App's mod name and that layout; none for
// an install without a game folder.
std::optional<std::filesystem::path> mod_output_target(const App& app, const BuildDestination& destination);

}  // namespace tvl::app::build
