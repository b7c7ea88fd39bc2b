// A garment refit for the 3D preview: the build showcase's garment, checked against the least
// size worth showing, refit to the shaped body and turned into preview buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/preview/renderer.h"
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

// The refit target of the loaded shaped body: the rest shape (a breast-size variant's, else the
// body's own parts) and the shaped positions merged over the first level of detail, with the
// nipple bumps of the loaded body's own overlay while a slider set shapes it; nothing without a
// body or shaped positions, or on any failure.
std::optional<refit::RefitTarget> refit_body_snapshot(App& app);

}  // namespace tvl::app::wardrobe
