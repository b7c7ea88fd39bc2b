// The game files a build writes for the bodies it reshapes, as the agents' state reports them
// before a deploy.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/build/includes.h"

namespace tvl::app::build {

// The normalised depot paths of the reshaped bodies and, when a reshaped game body belongs to
// female V's breast-size family, her plain body's mesh and morphtarget (which carries the
// variants' targets); sorted in byte order, each once. Reads only the includes' `reshaped`.
std::vector<std::string> list_build_body_files(std::span<const BodyEntry> bodies, const BuildIncludes& includes);

}  // namespace tvl::app::build
