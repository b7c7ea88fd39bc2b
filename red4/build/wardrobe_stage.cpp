#include "red4/build/wardrobe_stage.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/log.h"
#include "red4/bodies/companions.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/rest_shape.h"
#include "red4/build/shaping.h"
#include "red4/build/stage_routines.h"

namespace tvl::red4 {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWardrobeStageLogTarget = "tavrel::app::build";
// Bumps lower than this (metres) keep no garment off the skin.
constexpr float kLeastNippleBump = 1e-5f;

// The body the garments are fitted to, with what the stage derives from it.
struct FitShape {
  const ShapedBody* loaded = nullptr;     // the loaded body, borrowed from the fit body
  std::size_t own_submeshes = 0;          // leading submeshes of the body itself; the rest are joined arms
  std::optional<std::string> depot_path;  // the player body's, for a game body only
  NippleEffects effects;
  std::optional<ShapedBuildBody> shaped;  // a stored body as the stage shaped it

  const ShapedBody& body() const { return shaped ? shaped->body : *loaded; }
};

// The loaded body as it is, or a stored one shaped now ("Morphing {}..." first).
BuildResult<FitShape> fit_shape(const FitBody& fit, const PipelineContext& ctx, const StatusFn& status) {
  FitShape shape;
  if (const auto* loaded = std::get_if<FitBody::Loaded>(&fit.body)) {
    shape.loaded = &loaded->body;
    shape.own_submeshes = loaded->body.own_submeshes();
    if (loaded->nipples) {
      shape.depot_path = loaded->nipples->depot_path;
      shape.effects = loaded->nipples->effects;
    }
    return shape;
  }
  const BuildBody& stored = std::get<FitBody::Stored>(fit.body).body;
  send_status(status, fmt::format(fmt::runtime(kMorphingBodyText), stored.label));
  auto shaped = shape_build_body(stored, ctx, status);
  if (!shaped) return std::unexpected(std::move(shaped.error()));
  shape.shaped = std::move(*shaped);
  shape.own_submeshes = shape.body().own_submeshes();
  if (!stored.import_folder) {
    shape.depot_path = stored.depot_path;
    if (stored.profile < stored.slider_set.profile.size())
      shape.effects = nipple_effect_values(stored.slider_set.profile[stored.profile], stored.values);
  }
  return shape;
}

// The bumps of a game body's nipples when they protrude enough; a failure is logged and gives none.
std::vector<NippleBump> wardrobe_nipple_bumps(const FitShape& shape, const PipelineContext& ctx,
                                              const StatusFn& status) {
  // a NaN amount compares false: no bumps
  if (!shape.depot_path || !(kProtrusionPerUnit * shape.effects.protrusion >= kLeastNippleBump)) return {};
  send_status(status, kFittingOverNipplesText);
  const ShapedBody& body = shape.body();
  auto bumps = nipple_bumps_for_body(ctx, *shape.depot_path, FollowedBody{body.submeshes, body.lod_mask, body.positions},
                                     shape.effects.size, shape.effects.protrusion, status);
  if (!bumps) {
    TVL_WARN(kWardrobeStageLogTarget, "nipples for the wardrobe: {}", bumps.error().display());
    return {};
  }
  return std::move(*bumps);
}

}  // namespace

fs::path wardrobe_work_folder(const PipelineContext& ctx, VGroup group) {
  return ctx.cache / "refit" / "wardrobe" / (group == VGroup::Female ? "feminine" : "masculine");
}

BuildResult<WardrobeRefit> refit_wardrobe_stage(const FitBody& fit, std::span<const GarmentFile> garments,
                                                const refit::RefitParams& params, VGroup group,
                                                const PipelineContext& ctx, const StatusFn& status) {
  auto shape = fit_shape(fit, ctx, status);
  if (!shape) return std::unexpected(std::move(shape.error()));
  const ShapedBody& body = shape->body();
  std::vector<NippleBump> bumps = wardrobe_nipple_bumps(*shape, ctx, status);

  // rest shape: female V's breast-size bodies start from her plain body; an imported body from its own
  std::vector<Submesh> rest_of_variant;
  if (shape->depot_path)
    rest_of_variant = plain_body_rest_shape(ctx, *shape->depot_path, body.submeshes, shape->own_submeshes, status);
  const std::span<const Submesh> rest = shape->depot_path ? std::span<const Submesh>(rest_of_variant)
                                                          : std::span<const Submesh>(body.submeshes);

  RefitBody merged = merge_body_submeshes(rest, body.positions, body.lod_mask);
  WardrobeRefit result;
  result.body_positions = merged.shaped_positions;
  auto target = refit::build_refit_target(std::move(merged.base_positions), std::move(merged.shaped_positions),
                                          std::move(merged.indices));
  if (!target) return std::unexpected(BuildError(std::move(target.error())));
  result.target = refit::attach_nipple_bumps(std::move(*target), std::move(bumps));

  const fs::path folder = wardrobe_work_folder(ctx, group);
  if (auto cleared = clear_import_folder(folder, ctx.cache); !cleared) return std::unexpected(BuildError(cleared.error()));

  send_status(status, fmt::format(fmt::runtime(kRefittingGarmentsText), garments.size()));
  RefitBatch batch = refit_garments_parallel(garments, result.target, params, true, folder, report_refit_progress(status));
  result.refit = std::move(batch.outputs);
  result.failures = std::move(batch.errors);
  return result;
}

}  // namespace tvl::red4
