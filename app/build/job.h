// The build job: everything a build reads, copied out of the App on the user-interface thread
// and moved into the build thread, which never reads the App: the driver's job and the App's
// side of it. Also the copy of one stored body into a reshaped body.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/base/jobs.h"
#include "app/model/settings/settings.h"
#include "red4/build/build_job.h"
#include "red4/build/records.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::build {

// Everything one build reads: the driver's job and the App's side of it.
struct BuildJob {
  JobSender sender;      // a clone of the App's; status texts and the result
  red4::BuildJob build;  // what the driver reads
  // A copy of the settings' imported garment mods, which a Stored group's listing reads.
  std::vector<settings::ImportedGarments> imported_garments;
};

// The reshaped body of a stored body-list entry: its label, depot path and import folder, a copy
// of the slider set it was edited with (found by its stored file, else its name) and that set's
// profile for the body, and its stored values; "{label}: no slider set covers it" when no set
// with a profile for the body matches.
std::expected<red4::BuildBody, std::string> snapshot_build_body(const App& app, const BodyEntry& entry,
                                                                const bodies::BodyEdits& stored);

}  // namespace tvl::app::build
