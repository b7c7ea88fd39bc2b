// A garment refit for the 3D preview: the build showcase's garment, checked against the least
// size worth showing, refit to the shaped body and turned into preview buffers; and the refit
// target of the loaded shaped body with the nipple bumps of its overlay, kept while its inputs
// stay the same.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "app/bodies/slider_sets.h"
#include "app/render/renderer.h"
#include "app/preview/nipple_preview.h"
#include "app/model/wardrobe/refit_cache.h"
#include "core/refit/garment_refit.h"
#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "red4/pipeline/garments.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// The showcase's limits: first-level-of-detail vertices and height (metres) a garment needs.
inline constexpr std::uint64_t kShowcaseMinVertices = 4000;
inline constexpr float kShowcaseMinHeight = 0.2f;

// The garment's preview buffers (every submesh, refit when a target is given), nothing when its
// first level of detail has fewer than `min_vertices` vertices or is lower than `min_height`
// (equal passes; NaN coordinates ignored), or the error text of reading or refitting it.
std::expected<std::optional<preview::PreviewBuffers>, std::string> refit_showcase_garment(
    const red4::GarmentFile& file, const refit::RefitTarget* target, const refit::RefitParams& params,
    std::uint64_t min_vertices, float min_height);

// The nipple bumps of the overlay on the shaped body: none when the protrusion raises the
// nipples less than 1e-5 m (0.0015 m per unit); otherwise the overlay placed on `positions`
// (the per-part positions of the body it was bound to; a binding outside them throws
// std::logic_error) and the bumps of its spots around its painted centres (none painted when
// the overlay carries none), sized by the two effect amounts.
std::vector<refit::NippleBump> preview_nipple_bumps(const preview::NippleOverlayPreview& overlay,
                                                   std::span<const std::vector<glm::vec3>> positions, float size,
                                                   float protrusion);

// The refit target of the loaded shaped body: the rest shape (a breast-size variant's, else the
// body's own parts) and the shaped positions merged over the first level of detail, with the
// nipple bumps of the loaded body's own overlay while a slider set shapes it; null without a
// body or shaped positions, or on any failure. Built again only when the shaped positions or
// the bumps differ from those of app.garment_preview.body_target_cache, where it is kept.
std::shared_ptr<const refit::RefitTarget> body_refit_target(App& app);

// A copy of body_refit_target's target, for a worker that keeps it; nothing where it is null.
std::optional<refit::RefitTarget> refit_body_snapshot(App& app);

}  // namespace tvl::app::wardrobe
