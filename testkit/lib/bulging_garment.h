// A garment for the tests of what follows the body while she walks or changes shape (the
// walking frame's garment, its jiggle influences, the refit it asks for): built from the
// loaded body itself, so it needs no game file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/base/app.h"

namespace tvl::testkit {

// Lists a garment `name` at `depot_path` and previews it: the loaded body's largest first-LOD
// part, each vertex pushed out from the vertical axis by 1 to 12 cm (in 13 steps by vertex
// index), skinned like the body. Fails with a text when no body is loaded or that part has no
// skin.
std::expected<void, std::string> preview_bulging_garment(app::App& app, std::string_view name,
                                                         std::string_view depot_path);

}  // namespace tvl::testkit
