// The plain body's positions under a breast-size variant's submeshes, the joined arms kept.
#include "red4/build/rest_shape.h"

#include <span>
#include <string>

#include "core/base/log.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"

namespace tvl::red4 {

namespace {

// The plain body's submeshes from the cache, extracted and exported on a miss.
Red4Result<std::vector<morph::Submesh>> plain_body_submeshes(const PipelineContext& ctx, std::string_view plain_path,
                                                             const StatusFn& status) {
  // Either error goes back unlogged; plain_rest_shape_of turns it into a warning.
  auto exported = export_mesh_cached(ctx, plain_path, status);
  if (!exported) return std::unexpected(std::move(exported.error()));
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  return glb_submeshes(*mesh);
}

}  // namespace

// Finds the family first, then which member the path is. Only the argument is normalised here, so
// the family's own paths have to be stored in normalised form to match.
std::optional<FeminineBody> feminine_body_of(std::string_view depot_path) {
  const std::optional<BodyVariants> family = body_variants_of(depot_path);
  if (!family) return std::nullopt;
  const std::string normalized = normalize_depot_path(depot_path);
  if (normalized == family->base) return FeminineBody::Plain;
  for (const BodyVariant& variant : family->variants) {
    if (variant.path != normalized) continue;
    // A matching path whose variant has neither name falls through to none.
    if (variant.name == "breast_small") return FeminineBody::SmallBreasts;
    if (variant.name == "breast_big") return FeminineBody::BigBreasts;
  }
  return std::nullopt;
}

std::optional<std::vector<morph::Submesh>> plain_rest_shape_of(const PipelineContext& ctx, std::string_view depot_path,
                                                              const std::vector<morph::Submesh>& submeshes,
                                                              std::size_t own_submeshes, const StatusFn& status) {
  const std::optional<FeminineBody> body = feminine_body_of(depot_path);
  // An empty optional differs from both values, so a path outside the family leaves here too,
  // before the export.
  if (body != FeminineBody::SmallBreasts && body != FeminineBody::BigBreasts) return std::nullopt;
  const std::string plain_path = feminine_body_variants().base;

  auto plain = plain_body_submeshes(ctx, plain_path, status);
  if (!plain) {
    // Losing the plain body does not stop the build: garments then follow the slider edits but not
    // the breast-size change.
    TVL_WARN(kRestShapeLogTarget, "{}: {}; garments refit from {}'s own rest shape", plain_path,
             plain.error().display(), depot_path);
    return std::nullopt;
  }
  // the plain body has no arms: its submeshes must be exactly the body's own part of the list,
  // and the joined arm submeshes after it keep their positions
  std::optional<std::vector<morph::Submesh>> shape;
  // With 3 plain submeshes and own_submeshes 3 in a list of 5, the position lists cover entries 0
  // to 2 and entries 3 and 4 are the arms. Any other plain count leaves shape empty.
  if (plain->size() == own_submeshes) {
    std::vector<std::vector<refit::Vec3>> positions;
    positions.reserve(plain->size());
    // The plain submeshes are not used after this, so their positions are moved out; nothing else
    // of them reaches the result.
    for (morph::Submesh& submesh : *plain) positions.push_back(std::move(submesh.positions));
    shape = mesh_with_positions(submeshes, positions);
  }
  // Reached both by a differing submesh count and by mesh_with_positions giving nothing, so one
  // warning covers the two.
  if (!shape) {
    TVL_WARN(kRestShapeLogTarget, "{}: its vertices do not match {}'s; garments refit from its own rest shape",
             depot_path, plain_path);
  }
  return shape;
}

std::vector<morph::Submesh> plain_body_rest_shape(const PipelineContext& ctx, std::string_view depot_path,
                                                  const std::vector<morph::Submesh>& submeshes,
                                                  std::size_t own_submeshes, const StatusFn& status) {
  std::optional<std::vector<morph::Submesh>> shape = plain_rest_shape_of(ctx, depot_path, submeshes, own_submeshes, status);
  // The caller's list stays untouched: the result is the plain shape moved out or a copy of
  // submeshes. A failed lookup has already logged its warning, while other bodies fall back
  // silently.
  return shape ? std::move(*shape) : submeshes;
}

}  // namespace tvl::red4
