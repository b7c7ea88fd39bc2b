// The walking frame: while the Physics tab is open the shaped body walks in the preview. Each
// frame advances the walk; while it is faded in the body is posed, skinned, kept on the floor
// and jiggled, the reference head follows, and the previewed garment is bound to the body's
// rig, skinned, moved with the soft points and swayed. When the walk has faded out the walked
// meshes go back to rest once.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "app/render/jiggle.h"
#include "app/render/renderer.h"
#include "app/model/project/groups.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::preview {

// True when the side panel shows the Physics tab, reduce motion is off, no task is busy, no
// garment showcase runs, and the loaded body can walk and has its skin lists.
bool walk_wanted(const App& app);

// The frame's walk and springs with the frame's time step `dt` (seconds): advances the walk,
// returns the walked meshes to rest once the walk has faded out of a posed body, and on every
// walking frame asks for the next frame at once and poses the body, its head and the
// previewed garment.
void update_walk(App& app, float dt);

// update_walk with the toolkit's time step of the current frame (0 outside a frame).
void update_walk_frame(App& app);

// The soft points' amounts of a body group's physics (its switch and chest and glute multipliers).
JiggleAmounts jiggle_amounts(const project::GroupPhysics& physics);

}  // namespace tvl::app::preview
