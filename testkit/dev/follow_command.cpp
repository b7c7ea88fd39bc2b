// corvane-dev follow: one game body shaped as a build shapes it (V's arms joined, the slider set
// widened to them or cut to the body, evaluated, the positions split back), then the meshes
// that follow it: the arms and their pieces, the companions, female V's first-person meshes,
// and the nipple bumps the wardrobe refit would get. Every mesh that changed is printed by depot
// path and handed to the mod build, which saves the game archive as FILE; one whose change is
// below the game mesh's precision is left out with its note, as the build leaves it out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/bodies/companions.h"
#include "red4/bodies/first_person.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/precision.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFollowUsage =
    "usage: corvane-dev follow [GAME_DIR] CACHE_DIR BODY_DEPOT_PATH SLIDER_SET [--set ID=VALUE]... --export FILE.archive\n";
// The arguments before the options in the full form, GAME_DIR included.
constexpr std::size_t kFollowLeading = 4;
// The mod name the build writes into its marker.
constexpr std::string_view kModName = "corvane-dev follow";

int follow_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev follow: {}\n{}", message, kFollowUsage);
  return 2;
}

red4::MorphedPositions positions_of(std::span<const red4::Submesh> submeshes) {
  red4::MorphedPositions positions;
  for (const red4::Submesh& s : submeshes) positions.push_back(s.positions);
  return positions;
}

// The body as the build shapes it.
struct ShapedBody {
  red4::ExportedMesh file;
  red4::GlbMesh mesh;
  std::vector<red4::Submesh> submeshes;              // the game's
  std::shared_ptr<const red4::ShapedArms> arms;      // none for a body without arms
  std::vector<red4::Submesh> joined;                 // what was shaped: the body, then the arms
  std::vector<bool> joined_mask;                     // first LOD of each joined submesh
  red4::MorphedPositions joined_shaped;              // per joined submesh
  red4::BodyAndArmPositions split;                   // the body's part and the arms'
  red4::NippleEffects effects;
};

std::expected<ShapedBody, std::string> shape_body(const red4::PipelineContext& ctx, const std::string& depot_path,
                                                  const std::string& slider_set_path, const morph::SliderValues& values,
                                                  const red4::StatusFn& status) {
  ShapedBody body;
  auto exported = red4::export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(exported.error().display());
  body.file = *exported;
  auto mesh = red4::load_exported_mesh(body.file);
  if (!mesh) return std::unexpected(mesh.error().display());
  body.mesh = std::move(*mesh);
  body.submeshes = red4::glb_submeshes(body.mesh);

  // the slider set's profile for this body
  auto set = config::load_slider_set(slider_set_path);
  if (!set) return std::unexpected(config::fmt_config_error(set.error()));
  const auto profile = config::find_profile_for_depot_path(*set, depot_path);
  if (!profile) {
    // a body the set has no profile for keeps its shape (its arms still joined, as a build
    // joins them); sliders cannot be set on it
    if (!values.empty()) return std::unexpected(fmt::format("{} has no profile for {}", slider_set_path, depot_path));
    fmt::print(stderr, "{} has no profile for {}: the body keeps its shape\n", terminal_text(slider_set_path),
               terminal_text(depot_path));
  }
  if (profile) {
    const config::Profile& record = set->profile[*profile];
    for (const auto& [id, value] : values)
      if (std::none_of(record.slider.begin(), record.slider.end(), [&](const config::Slider& s) { return s.id == id; }))
        return std::unexpected(fmt::format("profile {} has no slider `{}`", *profile, id));
  }

  // V's arms joined and the set widened to them, else the set cut to the body
  auto arms = red4::shape_arms(ctx, depot_path, body.submeshes, status);
  if (!arms) return std::unexpected(arms.error().display());
  body.joined_mask = red4::top_lod_mask(body.mesh);
  if (arms->has_value()) {
    body.arms = std::make_shared<const red4::ShapedArms>(std::move(**arms));
    body.joined = body.arms->join.submeshes;
    body.joined_mask.insert(body.joined_mask.end(), body.arms->arms.full_lod_mask.begin(),
                            body.arms->arms.full_lod_mask.end());
  } else {
    body.joined = body.submeshes;
  }
  if (!profile) {
    body.joined_shaped = positions_of(body.joined);
  } else {
    const config::SliderConfig adapted =
        body.arms ? red4::extend_morph_set_with_arms(*set, *profile, body.arms->join)
                  : red4::trim_morph_set_to_submeshes(*set, *profile, static_cast<std::uint32_t>(body.submeshes.size()));
    auto model = morph::compile_morph_for_authored_mesh(adapted, *profile, body.joined);
    if (!model) return std::unexpected(config::fmt_config_error(model.error()));
    const config::Profile& fitted = adapted.profile[*profile];
    body.joined_shaped = morph::evaluate_morph(*model, morph::values_with_defaults(fitted, values));
    body.effects = red4::nipple_effect_values(fitted, values);
  }
  body.split = red4::body_positions_with_arms(body.arms, body.joined_shaped);
  return body;
}

// Whether any vertex of the shaped body differs from the game's.
bool body_moved(const ShapedBody& body) {
  for (std::size_t s = 0; s < body.submeshes.size() && s < body.split.body.size(); ++s)
    if (body.split.body[s] != body.submeshes[s].positions) return true;
  return false;
}

bool effects_count(const red4::NippleEffects& effects) {
  return !(std::abs(effects.size) < red4::kCompanionMoveThreshold) ||
         !(std::abs(effects.protrusion) < red4::kCompanionMoveThreshold);
}

// The meshes that follow the shaped body: arms, companions, first person; a failed companion
// is named on standard error and left out, as the build does.
red4::Red4Result<std::vector<red4::MeshOutput>> following_meshes(const red4::PipelineContext& ctx,
                                                                 const std::string& depot_path, const ShapedBody& body,
                                                                 const red4::StatusFn& status) {
  std::vector<red4::MeshOutput> outputs;
  const bool moved = body_moved(body);

  // the arms and their pieces
  if (body.arms) {
    auto arms = red4::write_shaped_arms(*body.arms, *body.split.arms);
    if (!arms) return std::unexpected(arms.error());
    for (red4::MeshOutput& output : *arms) outputs.push_back(std::move(output));
  }

  // the companions, over the body with its arms joined
  const red4::MorphedPositions game_positions = positions_of(body.submeshes);
  const red4::CompanionContext companion{body.mesh, game_positions, body.split.body,
                                         red4::FollowedBody{body.joined, body.joined_mask, body.joined_shaped},
                                         body.effects};
  for (const red4::CompanionMesh* row : red4::companions_of_body(depot_path)) {
    if (!red4::companion_needs_shaping(*row, moved, body.effects)) continue;
    const std::string_view file = row->file.substr(row->file.rfind('\\') + 1);
    red4::send_status(status, fmt::format("Shaping {}...", file));
    auto reshaped = red4::reshape_companion_mesh(ctx, *row, companion, status);
    if (!reshaped) {
      fmt::print(stderr, "{}: {}\n", terminal_text(file), terminal_lines(reshaped.error().display()));
      continue;
    }
    if (reshaped->has_value()) outputs.push_back(std::move(**reshaped));
  }

  // female V's first-person meshes
  if (body.arms && (moved || red4::arms_changed(*body.arms, *body.split.arms) || effects_count(body.effects))) {
    auto prepared = red4::prepare_first_person_meshes(ctx, *body.arms, body.mesh, status);
    if (!prepared) return std::unexpected(prepared.error());
    if (prepared->has_value()) {
      const red4::MorphedPositions full_game = positions_of(body.arms->arms.full_submeshes);
      const red4::MorphedPositions left_game = red4::arm_piece_positions(*body.arms, full_game, true);
      const red4::MorphedPositions right_game = red4::arm_piece_positions(*body.arms, full_game, false);
      const red4::MorphedPositions left_shaped = red4::arm_piece_positions(*body.arms, *body.split.arms, true);
      const red4::MorphedPositions right_shaped = red4::arm_piece_positions(*body.arms, *body.split.arms, false);
      auto fit = red4::fit_first_person_meshes(**prepared, {left_game, left_shaped}, {right_game, right_shaped},
                                               {game_positions, body.split.body}, body.effects.size,
                                               body.effects.protrusion);
      if (!fit) return std::unexpected(fit.error());
      for (red4::MeshOutput& output : fit->outputs) outputs.push_back(std::move(output));
    }
  }
  return outputs;
}

int run_follow(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, kFollowLeading);
  if (args.size() < 3) return follow_usage("a cache folder, a body's depot path and a slider set are needed");
  const std::string& depot_path = args[1];
  const std::string& slider_set = args[2];
  morph::SliderValues values;
  std::optional<fs::path> destination;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return follow_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    const std::string& value = args[++i];
    if (option == "--export") {
      destination = fs::path(value);
    } else if (option == "--set") {
      const std::size_t equals = value.find('=');
      float number = 0.0f;
      const char* end = value.data() + value.size();
      if (equals == std::string::npos || equals == 0) return follow_usage(fmt::format("`--set {}` is not ID=VALUE", terminal_text(value)));
      const auto [stop, error] = std::from_chars(value.data() + equals + 1, end, number);
      if (error != std::errc() || stop != end) return follow_usage(fmt::format("`--set {}`: not a number", terminal_text(value)));
      values[value.substr(0, equals)] = number;
    } else {
      return follow_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    }
  }
  if (!destination) return follow_usage("--export is needed");
  if (auto refused = export_refusal(*destination, {fs::path(slider_set)})) return follow_usage(*refused);

  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_status();

  auto body = shape_body(ctx, depot_path, slider_set, values, status);
  if (!body) {
    fmt::print(stderr, "{}\n", terminal_lines(body.error()));
    return 1;
  }
  auto outputs = following_meshes(ctx, depot_path, *body, status);
  if (!outputs) return fail(outputs.error());
  // a change the game mesh cannot store would come back from the import unchanged
  std::vector<std::string> below_precision;
  std::erase_if(*outputs, [&](const red4::MeshOutput& output) {
    auto note = red4::leave_out_below_precision(ctx, output, status);
    if (note) below_precision.push_back(std::move(*note));
    return note.has_value();
  });
  for (const red4::MeshOutput& output : *outputs) fmt::print("mesh: {}\n", terminal_text(output.depot_path));
  for (const std::string& note : below_precision) fmt::print("left out: {}\n", terminal_text(note));

  // the bumps over the body with its arms
  const red4::FollowedBody refit{body->joined, body->joined_mask, body->joined_shaped};
  auto bumps = red4::nipple_bumps_for_body(ctx, depot_path, refit, body->effects.size, body->effects.protrusion, status);
  if (!bumps) fmt::print(stderr, "nipples for the wardrobe: {}\n", terminal_lines(bumps.error().display()));
  fmt::print("bumps: {}\n", bumps ? bumps->size() : 0);

  if (outputs->empty()) {
    fmt::print("no body-following mesh changed; no archive\n");
    return 0;
  }
  red4::BuildRequest request;
  request.meshes = std::move(*outputs);
  request.target.where = red4::ArchiveTarget::Export{*destination};
  request.mod_name = std::string(kModName);
  auto built = red4::build_mod(ctx, request, status);
  if (!built) return fail(built.error());
  fmt::print("archive: {}\n", terminal_text(red4::display_path(built->archive)));
  for (const std::string& file : built->files) fmt::print("file: {}\n", terminal_text(file));
  for (const std::string& note : built->left_out) fmt::print("left out: {}\n", terminal_text(note));
  return 0;
}

const DevCommand kFollow({"follow"}, "[GAME_DIR] CACHE_DIR BODY_DEPOT_PATH SLIDER_SET [--set ID=VALUE]... --export FILE.archive",
                         "shape a game body as a build does and write the meshes that follow it (arms, companions,\n"
                         "      first-person meshes) into a game archive FILE; prints each mesh and the nipple bump count",
                         run_follow);

}  // namespace
}  // namespace tvl::dev
