// The snapshot and the fingerprint of an App in one text.
#include "testkit/lib/app_probe.h"

#include <fmt/format.h>

#include "app/project/fingerprint.h"
#include "app/shell/state_snapshot.h"

namespace tvl::testkit {

std::string app_probe(const app::App& app) {
  Json state = app::agent::get_state_json(app);
  state.erase("frame");
  return fmt::format("{}\nfingerprint {:016x}", state.dump(2), app::project::project_fingerprint(app));
}

}  // namespace tvl::testkit
