// corvane-dev cloth [GAME_DIR] CACHE_DIR (--female|--male) [--intensity X] [--slider-set FILE
// [--set ID=VALUE]...] [--garment DEPOT_PATH]... --out DIR: the cloth physics of one player body
// kind end to end. The garments are those named, else every loose garment a garment entity of
// the kind draws; each is refit to the body (shaped by the slider set when one is given) and
// laid out on the task pool; the garments with cloth get their glTF rewritten with the cloth
// bones (OUT/garments, at their depot paths with the extension glb) and the cloth build's files
// are written at their depot paths below OUT/files, which `corvane-dev build --extra-dir` takes
// whole (so OUT must not hold an earlier run's files). Progress texts go to standard error, results to standard output.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/base/atomic_file.h"
#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "core/refit/garment_refit.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_build.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/cloth/garment_entities.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"
#include "red4/glb/skin.h"
#include "red4/morphtarget/json.h"
#include "red4/pipeline/garment_ents.h"
#include "red4/pipeline/mesh.h"
#include "testkit/dev/body_target.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClothUsage =
    "usage: corvane-dev cloth [GAME_DIR] CACHE_DIR (--female|--male) [--intensity X]\n"
    "         [--slider-set FILE [--set ID=VALUE]...] [--garment DEPOT_PATH]... --out DIR\n";
// GAME_DIR and CACHE_DIR come before the options in the full form.
constexpr std::size_t kClothLeading = 2;

// `message` holds outside text already escaped.
int cloth_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev cloth: {}\n{}", message, kClothUsage);
  return 2;
}

struct ClothArgs {
  std::optional<bool> female;
  float intensity = 1.0f;
  std::optional<std::string> slider_set;
  morph::SliderValues values;
  std::vector<std::string> garments;
  std::optional<std::string> out;
};

std::optional<float> parse_float(const std::string& text) {
  float number = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

// The loose garments the entities draw (skinned mesh components of "components", as
// entity_draws_mesh reads them), in entity order, once each (normalised).
std::vector<std::string> loose_garments_drawn(std::span<const red4::GarmentEntity> entities) {
  std::vector<std::string> garments;
  for (const red4::GarmentEntity& entity : entities) {
    const Json* components = red4::find_json_pointer(entity.json, "/Data/RootChunk/components");
    if (!components || !components->is_array()) continue;
    for (const Json& component : *components) {
      const Json* path = red4::find_json_pointer(component, "/mesh/DepotPath/$value");
      if (!red4::is_skinned_mesh_component(component) || !path || !path->is_string()) continue;
      const std::string mesh = red4::normalize_depot_path(path->get_ref<const std::string&>());
      if (!red4::is_loose_garment_name(mesh)) continue;
      if (std::find(garments.begin(), garments.end(), mesh) == garments.end()) garments.push_back(mesh);
    }
  }
  return garments;
}

// One garment on its way: its glTF, refit positions and layout.
struct GarmentWork {
  std::string depot_path;
  red4::GlbMesh mesh;
  red4::MorphedPositions positions;
  std::optional<red4::ClothLayout> layout;
  std::optional<std::string> error;
};

std::expected<void, std::string> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
  auto written = write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "tmp");
  if (!written) return std::unexpected(fmt::format("{}: {}", path.string(), written.error()));
  return {};
}

int run_cloth(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, kClothLeading);
  if (args.empty()) return cloth_usage("a cache folder is needed");
  ClothArgs options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--female" || option == "--male") {
      options.female = option == "--female";
      continue;
    }
    if (i + 1 >= args.size()) return cloth_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    const std::string& value = args[++i];
    if (option == "--intensity") {
      const auto number = parse_float(value);
      if (!number) return cloth_usage(fmt::format("bad intensity `{}`", terminal_text(value)));
      options.intensity = *number;
    } else if (option == "--slider-set") {
      options.slider_set = value;
    } else if (option == "--set") {
      const std::size_t equals = value.find('=');
      const auto number = equals == std::string::npos ? std::nullopt : parse_float(value.substr(equals + 1));
      if (!number) return cloth_usage(fmt::format("`--set {}` is not ID=VALUE", terminal_text(value)));
      options.values[value.substr(0, equals)] = *number;
    } else if (option == "--garment") {
      options.garments.push_back(value);
    } else if (option == "--out") {
      options.out = value;
    } else {
      return cloth_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    }
  }
  if (!options.female) return cloth_usage("--female or --male is needed");
  if (!options.out) return cloth_usage("--out is needed");
  if (!options.values.empty() && !options.slider_set) return cloth_usage("--set needs --slider-set");
  const bool female = *options.female;
  const fs::path out = *options.out;
  // what a run writes is passed on whole: a folder holding an earlier run's files would mix them in
  for (const char* part : {"files", "garments"}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(out / part, ec)) && !fs::is_empty(out / part, ec))
      return cloth_usage(fmt::format("`--out {}` already holds {}; choose a new folder", terminal_text(out.native()),
                               terminal_text((out / part).native())));
  }

  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_status();

  auto entities = red4::list_garment_entities(ctx, female, status);
  if (!entities) return fail(entities.error());
  const std::vector<std::string> picked = options.garments.empty() ? loose_garments_drawn(*entities) : options.garments;

  // the shaped body and the rig the layouts hang from
  const std::string_view body_path = red4::GAME_BODIES[female ? 0 : 3].depot_path;
  auto body_export = red4::export_mesh_cached(ctx, body_path, status);
  if (!body_export) return fail(body_export.error());
  auto body = red4::load_exported_mesh(*body_export);
  if (!body) return fail(body.error());
  auto shaped = shaped_body(*body, body_path, options.slider_set, options.values);
  if (!shaped) {
    fmt::print(stderr, "{}\n", shaped.error());
    return 1;
  }
  auto target = body_refit_target(*body, *shaped);
  if (!target) {
    fmt::print(stderr, "{}\n", terminal_text(target.error()));
    return 1;
  }
  auto rig = red4::load_body_deformation_rig(ctx, female);
  if (!rig) return fail(rig.error());

  // the garments' glTF files (the CLI runs one at a time), then refit and layout on the pool
  std::vector<GarmentWork> work;
  for (const std::string& depot_path : picked) {
    auto exported = red4::export_mesh_cached(ctx, depot_path, status);
    if (!exported) return fail(exported.error());
    auto mesh = red4::load_exported_mesh(*exported);
    if (!mesh) return fail(mesh.error());
    work.push_back({depot_path, std::move(*mesh), {}, std::nullopt, std::nullopt});
  }
  const red4::ClothBody cloth_body{target->target, target->shaped};
  const red4::ClothLayoutParams params;
  tbb::parallel_for(std::size_t{0}, work.size(), [&](std::size_t g) {
    GarmentWork& garment = work[g];
    for (const red4::Submesh& primitive : red4::glb_submeshes(garment.mesh)) {
      auto refit = refit::refit_garment(target->target, primitive.positions, primitive.indices, refit::RefitParams{});
      if (!refit) {
        garment.error = fmt::format("{}: {}", primitive.name, refit.error());
        return;
      }
      garment.positions.push_back(std::move(refit->positions));
    }
    garment.layout = red4::lay_out_garment_cloth(red4::cloth_garment_input(garment.mesh, garment.positions), cloth_body,
                                                 *rig, params);
  });

  std::vector<red4::GarmentClothLayout> layouts;
  for (GarmentWork& garment : work) {
    if (garment.error) {
      fmt::print(stderr, "{}: {}\n", terminal_text(garment.depot_path), terminal_text(*garment.error));
      return 1;
    }
    if (!garment.layout) {
      fmt::print("no cloth: {}\n", terminal_text(garment.depot_path));
      continue;
    }
    const std::vector<red4::ClothBone> bones = red4::cloth_bones(*garment.layout);
    auto glb = red4::rewrite_glb_skin(garment.mesh, garment.positions, bones, garment.layout->skin);
    if (!glb) return fail(glb.error());
    fs::path glb_path = red4::depot_to_local_path(out / "garments", garment.depot_path);
    glb_path.replace_extension("glb");
    if (auto written = write_bytes(glb_path, *glb); !written) {
      fmt::print(stderr, "{}\n", terminal_text(written.error()));
      return 1;
    }
    fmt::print("garment: {} glb: {} cloth bones: {}\n", terminal_text(garment.depot_path),
               terminal_text(red4::display_path(glb_path)), bones.size());
    layouts.push_back({garment.depot_path, std::move(*garment.layout)});
  }

  auto built = red4::build_cloth_physics(ctx, female, options.intensity, layouts, *entities, status);
  if (!built) return fail(built.error());
  for (const red4::ExtraFile& file : built->files) {
    const fs::path path = red4::depot_to_local_path(out / "files", file.depot_path);
    if (auto written = write_bytes(path, file.bytes); !written) {
      fmt::print(stderr, "{}\n", terminal_text(written.error()));
      return 1;
    }
    fmt::print("file: {}\n", terminal_text(file.depot_path));
  }
  for (const std::string& garment : built->not_drawn) fmt::print("not drawn: {}\n", terminal_text(garment));
  return 0;
}

const DevCommand kCloth({"cloth"},
                        "[GAME_DIR] CACHE_DIR (--female|--male) [--intensity X] [--slider-set FILE [--set ID=VALUE]...] "
                        "[--garment DEPOT_PATH]... --out DIR",
                        "lay out the loose garments' cloth on the shaped body and write their glTF files (OUT/garments)\n"
                        "      and the cloth rigs, graphs and garment entities (OUT/files, at their depot paths)",
                        run_cloth);

}  // namespace
}  // namespace tvl::dev
