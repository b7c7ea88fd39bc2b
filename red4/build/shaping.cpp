// A reshaped body's mesh shaped on the build thread, and its mesh record for the mod.
#include "red4/build/shaping.h"

#include <system_error>

#include <fmt/format.h>

#include "core/config/config_error.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"

namespace tvl::red4 {

namespace {

namespace fs = std::filesystem;

// Where the body's mesh lies: a game body extracted and exported through the cache, an imported
// body at its depot path inside its folder with the glTF beside it.
Red4Result<ExportedMesh> locate_body_mesh(const BuildBody& body, const PipelineContext& ctx, const StatusFn& status) {
  if (!body.import_folder) return export_mesh_cached(ctx, body.depot_path, status);
  ExportedMesh exported{body.depot_path, depot_to_local_path(*body.import_folder, body.depot_path), {}};
  exported.glb = exported.mesh;
  exported.glb.replace_extension("glb");
  return exported;
}

// The profile's sliders at their defaults, overwritten by every stored value.
SliderValues values_over_defaults(const config::Profile& profile, const SliderValues& stored) {
  SliderValues values;
  for (const config::Slider& slider : profile.slider) values[slider.id] = slider.default_value;
  for (const auto& [id, value] : stored) values[id] = value;
  return values;
}

// The .morphtarget beside an imported body's mesh, when it is a file.
std::optional<fs::path> morphtarget_beside(const fs::path& mesh_file) {
  fs::path morphtarget = mesh_file;
  morphtarget.replace_extension("morphtarget");
  std::error_code error;
  if (!fs::is_regular_file(morphtarget, error)) return std::nullopt;
  return morphtarget;
}

}  // namespace

BuildResult<ShapedBuildBody> shape_build_body(const BuildBody& body, const PipelineContext& ctx, const StatusFn& status) {
  // the mesh
  auto exported = locate_body_mesh(body, ctx, status);
  if (!exported) return std::unexpected(BuildError(exported.error()));
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(BuildError(mesh.error()));
  std::vector<Submesh> submeshes = glb_submeshes(*mesh);
  std::vector<bool> lod_mask = top_lod_mask(*mesh);

  // the arms, for a game body only: an imported body keeps its own shape at the shoulders
  std::optional<ShapedArms> arms;
  if (!body.import_folder) {
    auto shaped = shape_arms(ctx, body.depot_path, submeshes, status);
    if (!shaped) return std::unexpected(BuildError(fmt::format("{}: arms: {}", body.label, shaped.error().display())));
    arms = std::move(*shaped);
  }
  if (arms) {
    submeshes = arms->join.submeshes;
    lod_mask.insert(lod_mask.end(), arms->arms.full_lod_mask.begin(), arms->arms.full_lod_mask.end());
  }

  // the slider set fitted to the mesh, then the stored values over the defaults
  auto fitted = fit_morph_set_to_mesh(body.slider_set, body.profile, submeshes, arms ? &arms->join : nullptr,
                                      body.import_folder ? MorphMeshOrigin::Other : MorphMeshOrigin::Authored);
  if (!fitted) {
    return std::unexpected(BuildError(fmt::format("{}: {}", body.label, config::fmt_config_error(fitted.error()))));
  }
  MorphedPositions positions =
      morph::evaluate_morph(fitted->model, values_over_defaults(fitted->set.profile[body.profile], body.values));

  const std::size_t arm_submeshes = arms ? submeshes.size() - arms->join.first_arm_submesh : 0;
  return ShapedBuildBody{make_shaped_body(std::move(submeshes), std::move(lod_mask), std::move(positions), arm_submeshes),
                         std::move(*mesh), std::move(*exported), std::move(arms)};
}

ShapedBody assemble_shaped_body(const GlbMesh& mesh, const MorphedPositions& positions, const ShapedArms* arms) {
  std::vector<Submesh> submeshes = glb_submeshes(mesh);
  std::vector<bool> lod_mask = top_lod_mask(mesh);
  if (arms) {
    submeshes.insert(submeshes.end(), arms->arms.full_submeshes.begin(), arms->arms.full_submeshes.end());
    lod_mask.insert(lod_mask.end(), arms->arms.full_lod_mask.begin(), arms->arms.full_lod_mask.end());
  }
  return make_shaped_body(std::move(submeshes), std::move(lod_mask), positions,
                          arms ? arms->arms.full_submeshes.size() : 0);
}

BuildResult<PreparedBody> prepare_body_entry(const BuildBody& body, const PipelineContext& ctx, const StatusFn& status) {
  auto shaped = shape_build_body(body, ctx, status);
  if (!shaped) return std::unexpected(std::move(shaped.error()));

  // the body's own positions; joined arms go to the mod through the body-following meshes
  PreparedBody prepared;
  if (shaped->arms) {
    prepared.positions = join_arm_positions(*shaped->arms, shaped->body.positions).first;
  } else {
    prepared.positions = shaped->body.positions;
  }

  // shape_build_body compiled the profile, so the index lies inside the set
  const config::Profile& profile = body.slider_set.profile.at(body.profile);
  auto glb = write_glb_positions(shaped->mesh, prepared.positions);
  if (!glb) return std::unexpected(BuildError(glb.error()));

  BuildMesh& mesh = prepared.mesh;
  mesh.source = shaped->exported.mesh;
  mesh.depot_path = profile.output_path && !profile.output_path->empty() ? *profile.output_path : body.depot_path;
  mesh.glb = GlbSource::from_bytes(std::move(*glb));
  if (body.import_folder) mesh.morphtarget = morphtarget_beside(shaped->exported.mesh);
  mesh.has_morphtarget = true;
  mesh.must_change = true;

  if (shaped->arms) {
    prepared.arms.emplace(std::move(shaped->body), std::make_shared<const ShapedArms>(std::move(*shaped->arms)));
  }
  return prepared;
}

}  // namespace tvl::red4
