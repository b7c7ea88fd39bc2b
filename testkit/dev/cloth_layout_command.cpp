// corvane-dev cloth-layout [GAME_DIR] CACHE_DIR --garment DEPOT_PATH [--male] [--slider-set FILE
// --set ID=VALUE...] [--write OUT.glb]: shapes V's body with a slider set (as `morph` does; no
// set keeps it as it is), refits the garment onto it (as `refit` does), lays out its loose cloth
// against the body's deformation rig and prints the chains, the particle names in order and the
// leg capsules; --write writes the garment's glTF with the particles as new skin joints.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "core/refit/garment_refit.h"
#include "core/refit/refit_target.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/glb/geometry.h"
#include "red4/glb/skin.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "testkit/dev/body_target.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

// Turns one garment and one body into a printed cloth layout in a single straight run. The options
// are checked first, and bad ones return 2 before the pipeline is opened. The body is then
// exported, shaped and made into a refit target, each garment submesh is refit against that
// target, and the refit positions go to the layout together with the body's rig. The same
// positions are used again when a GLB is written, so the file matches the printed layout. A
// garment without a layout is a normal result and returns 0.
constexpr const char* kClothLayoutUsage =
    "usage: corvane-dev cloth-layout [GAME_DIR] CACHE_DIR --garment DEPOT_PATH [--male] [--slider-set FILE --set "
    "ID=VALUE...] [--write OUT.glb]\n";

// `message` holds outside text already escaped.
int cloth_layout_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev cloth-layout: {}\n{}", message, kClothLayoutUsage);
  return 2;
}

struct ClothLayoutArgs {
  std::string garment;
  bool male = false;
  // Both stay unset unless given: without a slider set the body keeps its shape, and without a
  // write path the command only prints.
  std::optional<std::string> slider_set, write;
  morph::SliderValues values;
};

std::string point_text(const std::array<float, 3>& p) {
  return fmt::format("({}, {}, {})", fixed_text(p[0], 4), fixed_text(p[1], 4), fixed_text(p[2], 4));
}

int run_cloth_layout(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, 2);
  // After the split, args[0] must be the cache folder. An option in its place means the folder was
  // left out, so it is refused here and not taken as a path.
  if (args.empty() || args[0].starts_with("--")) return cloth_layout_usage("a cache folder is needed");
  ClothLayoutArgs options;
  // Kept apart from the string so that an empty value still counts as given.
  bool garment_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--male") {
      options.male = true;
      continue;
    }
    // Names are checked before values, so an unknown option at the very end is reported as unknown
    // and not as lacking a value. It also leaves `--set` as the only option that can reach the
    // last branch below.
    if (option != "--garment" && option != "--slider-set" && option != "--set" && option != "--write")
      return cloth_layout_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    if (i + 1 >= args.size()) return cloth_layout_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    const std::string& value = args[++i];
    if (option == "--garment") {
      options.garment = value;
      garment_given = true;
    } else if (option == "--slider-set") {
      options.slider_set = value;
    } else if (option == "--write") {
      options.write = value;
    } else {
      const std::size_t equals = value.find('=');
      float number = 0.0f;
      // A null `first` marks a missing `=`. For `waist=0.5`, `equals` is 5 and `first` points at
      // the `0`, so just `0.5` is parsed.
      const char* first = equals == std::string::npos ? nullptr : value.data() + equals + 1;
      const auto parsed = first ? std::from_chars(first, value.data() + value.size(), number) : std::from_chars_result{};
      // The number must use up the whole rest of the value: `a=1x` stops at the `x` and `a=` has
      // nothing to parse, so both are refused. The finite test is needed because from_chars
      // accepts `inf` and `nan`.
      if (!first || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || !std::isfinite(number))
        return cloth_layout_usage(fmt::format("`--set {}` is not ID=VALUE", terminal_text(value)));
      // The ID is the text before the first `=`. Giving the same ID again replaces the earlier
      // number.
      options.values[value.substr(0, equals)] = number;
    }
  }
  if (!garment_given) return cloth_layout_usage("`--garment DEPOT_PATH` is needed");
  // Tested after the loop, so `--set` may come before `--slider-set` on the command line.
  if (!options.values.empty() && !options.slider_set) return cloth_layout_usage("`--set` needs `--slider-set FILE`");

  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  // Entry 0 is the female body and entry 3 the male one. The choice must agree with the flag given
  // to the rig loader below, or the garment would be laid out on one body with the other's rig.
  const std::string_view body_path = red4::GAME_BODIES[options.male ? 3 : 0].depot_path;

  // the body, shaped
  auto body_export = red4::export_mesh_cached(ctx, body_path, print_status());
  if (!body_export) return fail(body_export.error());
  auto body = red4::load_exported_mesh(*body_export);
  if (!body) return fail(body.error());
  auto shaped = shaped_body(*body, body_path, options.slider_set, options.values);
  if (!shaped) {
    fmt::print(stderr, "{}\n", shaped.error());
    return 1;
  }
  auto body_target = body_refit_target(*body, *shaped);
  if (!body_target) {
    fmt::print(stderr, "{}\n", terminal_text(body_target.error()));
    return 1;
  }
  // This pointer and the reference below look into `body_target`, which has to stay alive until
  // the layout is done.
  const refit::RefitTarget* target = &body_target->target;
  const std::vector<glm::vec3>& body_positions = body_target->shaped;

  // the garment, refit onto it
  auto garment_export = red4::export_mesh_cached(ctx, options.garment, print_status());
  if (!garment_export) return fail(garment_export.error());
  auto garment = red4::load_exported_mesh(*garment_export);
  if (!garment) return fail(garment.error());
  // Gets one entry per submesh, in the order glb_submeshes gives them. A submesh that cannot be
  // refit ends the command, since skipping it would shift the entries after it.
  red4::MorphedPositions refit_positions;
  for (const red4::Submesh& submesh : red4::glb_submeshes(*garment)) {
    auto result = refit::refit_garment(*target, submesh.positions, submesh.indices, refit::RefitParams{});
    if (!result) {
      fmt::print(stderr, "{}: {}\n", terminal_text(submesh.name), terminal_text(result.error()));
      return 1;
    }
    refit_positions.push_back(std::move(result->positions));
  }

  // The loader's flag means female, hence the negation of `male`.
  auto rig = red4::load_body_deformation_rig(ctx, !options.male);
  if (!rig) return fail(rig.error());

  fmt::print("garment: {}\n", terminal_text(options.garment));
  // Comes after the refit and the rig, so errors from those steps show even for a garment that is
  // not loose by name. Leaving here or at the next check returns 0 and writes no file, even with
  // `--write`.
  if (!red4::is_loose_garment_name(options.garment)) {
    fmt::print("not loose by name\nno layout\n");
    return 0;
  }
  const auto layout = red4::lay_out_garment_cloth(red4::cloth_garment_input(*garment, refit_positions),
                                                  red4::ClothBody{*target, body_positions}, *rig,
                                                  red4::ClothLayoutParams{});
  if (!layout) {
    fmt::print("no layout\n");
    return 0;
  }

  fmt::print("chains: {}\n", layout->chains.size());
  for (std::size_t c = 0; c < layout->chains.size(); ++c) {
    const red4::ClothChain& chain = layout->chains[c];
    // Chains are numbered from 1 in the output, and `parent_bone` is an index into the names of
    // the rig used for the layout.
    fmt::print("chain {}: {} points from {}\n", c + 1, chain.points.size(), terminal_text(rig->bone_names[chain.parent_bone]));
    for (const auto& point : chain.points) fmt::print("  {}\n", point_text(point));
  }
  fmt::print("particles: {}\n", layout->particles.size());
  for (const red4::ClothParticle& particle : layout->particles) fmt::print("  {}\n", particle.name);
  fmt::print("capsules: {}\n", layout->collision_capsules.size());
  for (const red4::ClothCollisionCapsule& capsule : layout->collision_capsules)
    fmt::print("  {}: centre {}, extents {}, radius {}\n", terminal_text(capsule.bone), point_text(capsule.translation),
               point_text(capsule.extents), fixed_text(capsule.radius, 4));

  if (options.write) {
    // Bones and skin must come from the same layout, because the skin is written against these
    // bones. Everything has been printed by now, so a failed write still leaves the layout on
    // standard output.
    const std::vector<red4::ClothBone> bones = red4::cloth_bones(*layout);
    auto glb = red4::rewrite_glb_skin(*garment, refit_positions, bones, layout->skin);
    if (!glb) {
      fmt::print(stderr, "{}\n", terminal_lines(glb.error().display()));
      return 1;
    }
    if (auto written = write_glb_file(*options.write, *glb); !written) {
      fmt::print(stderr, "{}\n", terminal_text(written.error()));
      return 1;
    }
    fmt::print("wrote {}\n", terminal_text(*options.write));
  }
  return 0;
}

const DevCommand kClothLayout(
    {"cloth-layout"}, "[GAME_DIR] CACHE_DIR --garment DEPOT_PATH [--male] [--slider-set FILE --set ID=VALUE...] [--write OUT.glb]",
    "lay out a garment's loose cloth on V's shaped body: chains, particles, leg capsules", run_cloth_layout);

}  // namespace
}  // namespace tvl::dev
