// corvane-dev extract / export-glb / walk: the pipeline's cached steps over a game folder (given
// or looked up) and a cache folder, with the WolvenKit CLI found as the application finds it
// (WOLVENKIT_CLI, beside the program, PATH). Progress texts go to standard error, results to
// standard output.
#include <cstdio>

#include <fmt/format.h>

#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/anim/walk_loader.h"
#include "red4/wolvenkit/commands.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

// Takes any number of depot paths, so no count can show whether GAME_DIR was given: the first
// argument is split off only if it opens as a game folder.
int run_extract(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, std::nullopt);
  // What is left after the split must be CACHE_DIR and at least one depot path.
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: corvane-dev extract [GAME_DIR] CACHE_DIR DEPOT_PATH...\n");
    return 2;
  }
  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  // The context borrows from `setup`, which therefore has to stay alive until the last path is
  // done.
  const red4::PipelineContext ctx = setup->context();
  for (size_t i = 1; i < args.size(); ++i) {
    // Files are taken in order and the first failure ends the run, so the paths already printed
    // are those that succeeded.
    auto local = red4::extract_game_file(ctx, args[i]);
    if (!local) return fail(local.error());
    fmt::print("{}\n", terminal_text(red4::display_path(*local)));
  }
  return 0;
}

int run_export_glb(const std::vector<std::string>& all_args) {
  // The full form has three arguments. Given three, the first is split off untested, and a wrong
  // folder is then reported by open_pipeline_setup; given two, the first is tested as a game
  // folder and otherwise kept as CACHE_DIR.
  const auto [game_dir, args] = split_game_dir(all_args, 3);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: corvane-dev export-glb [GAME_DIR] CACHE_DIR DEPOT_PATH\n");
    return 2;
  }
  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  // Export and load are separate steps: the counts printed below come from reading the exported
  // file back, so status 0 also means that it could be loaded.
  auto exported = red4::export_mesh_cached(ctx, args[1], print_status());
  if (!exported) return fail(exported.error());
  auto mesh = red4::load_exported_mesh(*exported);
  if (!mesh) return fail(mesh.error());
  size_t vertices = 0;
  for (const red4::GlbPrimitive& primitive : mesh->primitives) vertices += primitive.vertex_count();
  fmt::print("mesh: {}\nglb: {}\n{} primitives, {} vertices\n", terminal_text(red4::display_path(exported->mesh)),
             terminal_text(red4::display_path(exported->glb)), mesh->primitives.size(), vertices);
  return 0;
}

int run_walk(const std::vector<std::string>& all_args) {
  // Counts like export-glb: GAME_DIR, CACHE_DIR and the body's depot path make three.
  const auto [game_dir, args] = split_game_dir(all_args, 3);
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: corvane-dev walk [GAME_DIR] CACHE_DIR BODY_DEPOT_PATH\n");
    return 2;
  }
  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  auto walk = red4::load_walk_animation(ctx, args[1], print_status());
  if (!walk) return fail(walk.error());
  // The loader decides which walk suits the body, so its source is printed above the numbers.
  fmt::print("{}\n{} s, {} nodes, {} tracks\n", terminal_text(red4::walk_source_label(walk->source)), walk->animation.duration,
             walk->animation.nodes.size(), walk->animation.tracks.size());
  return 0;
}

const DevCommand kExtract({"extract"}, "[GAME_DIR] CACHE_DIR DEPOT_PATH...",
                          "extract game files into the cache and print their local paths", run_extract);
const DevCommand kExportGlb({"export-glb"}, "[GAME_DIR] CACHE_DIR DEPOT_PATH",
                            "extract and export a game mesh to glTF through the cache", run_export_glb);
const DevCommand kWalk({"walk"}, "[GAME_DIR] CACHE_DIR BODY_DEPOT_PATH", "load the game walk that suits a body",
                       run_walk);

}  // namespace
}  // namespace tvl::dev
