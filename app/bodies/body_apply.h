// Applying a loaded body: its blur mask, the camera framed on it, the renderer's per-body
// slots, the status, the last-body setting, the slider set that covers it and its stored
// edits.
#pragma once

#include <glm/vec3.hpp>

#include "app/bodies/model/body.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::job {
struct BodyLoaded;
}

namespace tvl::app::bodies {

// Installs `body` as the loaded body and prepares everything that depends on it.
void apply_loaded_body(App& app, LoadedBody body);

// Applies a body load's result: ends the load's busy state; installs the body, or drops the
// pending project and sets the error status "Could not load body: {}".
void apply_body_loaded(App& app, job::BodyLoaded&& message);

// The per-axis box of the positions of the parts whose first-LOD flag is set; inverted
// (max finite f32 as minimum, its negative as maximum) when they hold no vertex.
struct BodyBox {
  glm::vec3 min;
  glm::vec3 max;
};
BodyBox first_lod_box(const LoadedBody& body);

}  // namespace tvl::app::bodies
