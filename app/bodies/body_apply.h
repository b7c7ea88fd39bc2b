// Applying a loaded body: the status, its install into the shaping record, the Inspector and
// the body group, the last-body setting, the slider set that covers it and its stored edits.
// The preview follows the install on its own step (app/preview/body_follow.h), and an opened
// project waiting for the body is settled by whoever started the load.
#pragma once

#include <glm/vec3.hpp>

#include "app/model/bodies/body.h"
#include "app/base/status.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::job {
struct BodyLoaded;
}

namespace tvl::app::bodies {

// Installs `body` as the loaded body and prepares what of the bodies depends on it; ends with
// "Loaded {}" unless preparing its slider set failed.
Outcome apply_loaded_body(App& app, LoadedBody body);

// Applies a body load's result: ends the load's busy state; installs the body, or ends with the
// error "Could not load body: {}".
Outcome apply_body_loaded(App& app, job::BodyLoaded&& message);

// The per-axis box of the positions of the parts whose first-LOD flag is set; inverted
// (max finite f32 as minimum, its negative as maximum) when they hold no vertex.
struct BodyBox {
  glm::vec3 min;
  glm::vec3 max;
};
BodyBox first_lod_box(const LoadedBody& body);

}  // namespace tvl::app::bodies
