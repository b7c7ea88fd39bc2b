// What a refused agent tool must leave as it was: the state snapshot (without its frame count)
// and the project fingerprint, as one text so that a failed comparison shows the difference.
#pragma once

#include <string>

#include "app/base/app.h"

namespace tvl::testkit {

// get_state without `frame`, pretty, then a line "fingerprint {}" with the project fingerprint.
std::string app_probe(const app::App& app);

}  // namespace tvl::testkit
