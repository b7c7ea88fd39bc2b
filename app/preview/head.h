// The grey reference head: the game's plain player base head (feminine or masculine, as the
// body suits), scaled and moved so that its neck opening sits on the body's neck opening and
// its neck widens or narrows to the body's. The game's body meshes end at the neck; the head
// is a placeholder that makes the preview read as a figure. It joins the body's rig binding so
// it follows the walk, and no build or export uses it.
//
// The body's neck is measured on the user-interface thread when the body is applied; a worker
// extracts, reads and fits the head and sends it back as HeadLoaded; the job pump binds it to
// the rig and queues it for the renderer. Axes are the game's: metres, z up.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "app/model/preview/head.h"
#include "app/render/renderer.h"
#include "app/render/rig.h"
#include "core/morph/submesh.h"
#include "red4/game/install.h"
#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;
namespace job {
struct HeadLoaded;
}  // namespace job

}  // namespace tvl::app

namespace tvl::app::job {
struct HeadLoaded;
}

namespace tvl::app::preview {

// Log target of the fit's debug line.
inline constexpr std::string_view kHeadLogTarget = "tavrel::head";

// The game's two plain player base heads.
inline constexpr std::string_view kFeminineHeadMesh =
    "base\\characters\\head\\player_base_heads\\player_female_average\\h0_000_pwa_c__basehead\\h0_000_pwa_c__basehead.mesh";
inline constexpr std::string_view kMasculineHeadMesh =
    "base\\characters\\head\\player_base_heads\\player_man_average\\h0_000_pma_c__basehead\\h0_000_pma_c__basehead.mesh";

// One measured opening of a mesh; metres.
struct NeckRing {
  float center_x = 0.0f;  // the means of the loop's vertex coordinates
  float center_y = 0.0f;
  float center_z = 0.0f;
  float radius = 0.0f;    // the mean distance of the loop's vertices from the centre in the x-y plane

  bool operator==(const NeckRing&) const = default;
};

// How the head was placed on the body.
struct HeadFit {
  NeckRing head;  // the head's own neck opening, before the fit
  NeckRing body;  // the body's neck opening
  float scale = 1.0f;

  // How much wider the head's neck opening becomes: body radius / (head radius × scale).
  float flare() const { return body.radius / (head.radius * scale); }
};

// What the head loader is given (copies).
struct HeadLoadRequest {
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  std::string head_depot_path;
  std::string body_key;  // sent back with the result
  NeckRing body_neck;
};

// The head for a body's depot path (any slash or letter case), or none: a file name holding
// "_head" carries its own; else the third "_" field decides: "pw" feminine, "pm" masculine,
// another "p…" none, "w…" feminine, "m…" masculine.
std::optional<std::string_view> head_mesh_for_body(std::string_view depot_path);

// One open border of a mesh: its vertex positions in no particular order.
using OpenLoop = std::vector<glm::vec3>;

// The open borders of the submeshes together: corners are welded on the 0.1 mm grid (the first
// position seen stands for its grid point), an edge used by exactly one triangle is open, and
// open edges that touch form one loop. Seams between submeshes and duplicated vertices are
// therefore no borders. A triangle with an index past its submesh's positions is skipped; a
// trailing incomplete triple is ignored. Loops in no particular order.
std::vector<OpenLoop> find_open_loops(std::span<const morph::Submesh> submeshes);

// A loop measured as a neck candidate: more than 5 vertices, a horizontal radius above 1 mm and
// a centre within 4 cm of the middle plane x = 0 (arm holes lie farther out); else none.
std::optional<NeckRing> neck_candidate(std::span<const glm::vec3> loop);

// The body's neck opening: the highest candidate (a later one wins only when strictly higher).
std::optional<NeckRing> find_neck_ring(std::span<const morph::Submesh> submeshes);

// Fits the head onto the body's neck opening, moving every position of `head` in place: the
// head's lowest candidate opening goes onto the body's, scaled by the neck heights' ratio
// (0.85 to 1.2; 1 for a head opening at 0.1 m or lower), its neck flared to the body's radius
// and the flare fading out over the next 8 cm. None (nothing moved) without a candidate.
std::optional<HeadFit> fit_head_to_body(std::span<morph::Submesh> head, const NeckRing& body);

// A point moved as the fit moves the head's vertices; `flare` false leaves the neck flare out
// (the skin joints).
glm::vec3 fit_head_point(const HeadFit& fit, glm::vec3 point, bool flare);

// The worker's body: extracts and reads the head mesh through the cache (no progress texts),
// keeps its first level of detail, fits it and returns the one HeadLoaded message: the head,
// nothing (no opening on the head, no vertex) or the full text of why it failed.
job::HeadLoaded head_loader(const HeadLoadRequest& request);

// Starts head_loader as a body-keyed background loader (app/base/body_loader.h).
void start_head_loader(App& app, HeadLoadRequest request);


// Takes a fitted head into the App: widens the view bounds by its box, binds its skin into the
// loaded body's rig when the body has one (its skins rebuilt from the remap), replaces the
// App's head and queues it for the renderer.
void apply_reference_head(App& app, ReferenceHead head);

// Applies a head load's message while the body it was loaded for is the loaded one; a stale
// head is dropped silently, an error only logged, and no head keeps the earlier one.
void apply_head_loaded(App& app, job::HeadLoaded&& message);

// Queues the App's head at its rest positions as the renderer's pending head mesh (nothing
// without a head or a renderer).
void upload_head_stand_in(App& app);

}  // namespace tvl::app::preview
