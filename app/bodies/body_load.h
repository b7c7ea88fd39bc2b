// Loading a body: putting away the edits of the body being left, then a game body through a
// background worker over the cached WolvenKit pipeline, an imported body at once from the
// glTF binary in its import folder.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/model/bodies/body.h"
#include "app/base/status.h"
#include "red4/game/install.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// Stores the leaving body's edits (or removes them when no slider moved), then loads `entry`:
// a game body on a worker ("Loading {}..."), an imported body at once (its outcome: the load's
// error or the install's).
Outcome load_body(App& app, BodyEntry entry);

// Starts the worker that loads the game body `entry` over `runner` on the App's game folder
// (which must be set): busy "Loading {}...", `body_loading` set, one BodyLoaded at its end; the
// error "internal error: {}" when the worker cannot start.
Outcome start_body_load(App& app, BodyEntry entry, std::shared_ptr<const red4::WolvenKitRunner> runner);

// The worker's load of a game body: the cached export of its mesh, the glTF read and the
// per-part lists; progress texts go to `status`. The error text is the full chain.
std::expected<LoadedBody, std::string> load_game_body(const red4::GameInstall& game,
                                                      const red4::WolvenKitRunner& runner,
                                                      const BodyEntry& entry, const red4::StatusFn& status);

// The body of an ExportedMesh: the glTF read and the per-part lists, blur values empty.
std::expected<LoadedBody, std::string> loaded_body_from(const BodyEntry& entry, const red4::ExportedMesh& source);

// The body started with: the last body when it is listed, else the first; only with both
// tools linked, no body loaded and no task busy.
Outcome load_start_body(App& app);

}  // namespace tvl::app::bodies
