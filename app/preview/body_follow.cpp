// The preview following the loaded body.
#include "app/preview/body_follow.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/slider_sets.h"
#include "app/base/body_loader.h"
#include "app/base/jobs.h"
#include "app/preview/body_upload.h"
#include "app/preview/head.h"
#include "app/render/blur.h"
#include "app/preview/nipple_preview.h"
#include "app/preview/walk.h"
#include "core/base/log.h"

namespace tvl::app::preview {

namespace {

// The body's own parts: those before its joined arms.
size_t own_part_count(const bodies::LoadedBody& body) {
  return body.walk_arms ? std::min<size_t>(body.walk_arms->join.first_arm_submesh, body.parts.size()) : body.parts.size();
}

// Starts the reference head's loader when the body has a head and a neck opening among its own
// first-LOD parts (joined arms left out).
void start_reference_head(App& app, const bodies::LoadedBody& body) {
  const std::optional<std::string_view> head = head_mesh_for_body(body.entry.depot_path);
  if (!head) return;
  const size_t own_parts = own_part_count(body);
  std::vector<morph::Submesh> shown;
  for (size_t i = 0; i < own_parts && i < body.first_lod.size(); ++i)
    if (body.first_lod[i]) shown.push_back(body.parts[i]);
  const std::optional<NeckRing> neck = find_neck_ring(shown);
  if (!neck) {
    TVL_INFO(kAppLogTarget, "no neck opening found on {}: no head shown", body.entry.label);
    return;
  }
  if (!app.env.game || !app.env.wolvenkit_cli) return;
  start_head_loader(app, {*app.env.game, app.env.wolvenkit_cli, std::string(*head), body_key(body.entry), *neck});
}

// Starts the game's walk for a body that can walk, or plays the built-in walk with the reason.
void start_body_walk(App& app, const bodies::LoadedBody& body) {
  if (!body.rig || !can_walk(*body.rig)) return;
  if (const char* builtin = std::getenv("TVL_BUILTIN_WALK"); builtin != nullptr && *builtin != '\0') {
    apply_walk_animation(app.preview.motion.walk, std::unexpected(std::string("TVL_BUILTIN_WALK is set")));
    return;
  }
  if (app.env.game && app.env.wolvenkit_cli) {
    start_walk_loader(app, {*app.env.game, app.env.wolvenkit_cli, body.entry.depot_path, body_key(body.entry)});
    return;
  }
  apply_walk_animation(app.preview.motion.walk, std::unexpected(std::string("the game folder or the WolvenKit CLI is not set")));
}

// Starts binding the nipple overlay of a game body that has one, when the game folder and the
// CLI are set; it binds to the body's own first-LOD parts, never to joined arms.
void start_body_nipple_overlay(App& app, const bodies::LoadedBody& body) {
  if (!app.env.game || !app.env.wolvenkit_cli) return;
  std::optional<std::string> overlay = nipple_overlay_depot_path(body.entry);
  if (!overlay) return;
  start_nipple_overlay_loader(app, {*app.env.game, app.env.wolvenkit_cli, std::move(*overlay), body_key(body.entry),
                                    body.parts, overlay_bind_mask(body.first_lod, own_part_count(body))});
}

// Sets the preview up for the newly installed body.
void set_up_for_body(App& app, bodies::LoadedBody& body) {
  // blur mask: built over the body's own parts, so that joined arms take no part in the height
  // range and the crotch search; each arm part gets a list of zeros
  const size_t own_parts = own_part_count(body);
  body.blur_weights = build_blur_mask(std::span<const morph::Submesh>(body.parts).first(own_parts),
                                      blur_body_kind(body.entry.depot_path));
  for (size_t i = own_parts; i < body.parts.size(); ++i)
    body.blur_weights.emplace_back(body.parts[i].positions.size(), 0.0f);

  // bounds and camera
  const bodies::BodyBox box = bodies::first_lod_box(body);
  fit_orbit_camera(app.preview.view.camera, box.min, box.max);

  // the renderer's per-body slots
  if (app.preview.renderer) {
    std::lock_guard lock(app.preview.renderer->mutex);
    PreviewRenderer& renderer = app.preview.renderer->renderer;
    if (body.skin) {
      set_skin_texture(renderer, *body.skin);
    } else {
      set_skin_texture(renderer, Removal{});
    }
    set_head_mesh(renderer, Removal{});
    set_nipple_overlay_mesh(renderer, Removal{});
  }

  // the walk and springs start over with the body
  reset_motion(app.preview.motion);
  app.preview.head.reset();
  app.preview.nipple_overlay.reset();

  start_reference_head(app, body);
  start_body_nipple_overlay(app, body);
  start_body_walk(app, body);
}

}  // namespace

void follow_loaded_body(App& app) {
  FollowedBody& followed = app.preview.view.followed;
  const bodies::Shaping& shaping = app.shaping;
  if (followed.body_serial != shaping.body_serial) {
    followed.body_serial = shaping.body_serial;
    if (app.shaping.loaded) set_up_for_body(app, *app.shaping.loaded);
  }
  if (followed.uploaded_body_serial == shaping.body_serial && followed.uploaded_revision == shaping.revision) return;
  followed.uploaded_body_serial = shaping.body_serial;
  followed.uploaded_revision = shaping.revision;
  refresh_preview_mesh(app);
}


void apply_nipple_overlay_loaded(App& app, job::NippleOverlayLoaded&& message) {
  if (!loaded_body_is(app, message.body_key)) return;
  if (!message.overlay) {
    TVL_WARN(kAppLogTarget, "nipple overlay: {}", message.overlay.error());
    return;
  }
  app.preview.nipple_overlay = std::move(*message.overlay);
  // the shape is the same, so the preview's step would not upload again: the overlay goes up now
  redraw_body_look(app);
}

}  // namespace tvl::app::preview
