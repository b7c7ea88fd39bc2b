// corvane-dev build / export-body: the mod build and the body export over a game folder and a
// cache folder, with the WolvenKit CLI found as the application finds it. Meshes are named by
// depot path; a mesh without its own source is the game's, taken out into the cache, and a
// mesh without a glTF file keeps the game's own glTF (an unchanged garment, or the plain body
// that only carries variant targets). Progress texts go to standard error, results to
// standard output.
#include <charconv>
#include <cstdio>
#include <expected>
#include <tuple>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/game/install.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/body_export.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/pipeline_setup.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBuildUsage =
    "usage: corvane-dev build GAME_DIR CACHE_DIR MOD_NAME (--install archive|redmod | --export FILE) [--config TEXT]\n"
    "         [--body DEPOT_PATH[=GLB] | --carrier DEPOT_PATH | --mesh DEPOT_PATH[=GLB]]...\n"
    "         [--variant NAME=GLB] [--cloth-bones N] [--source MESH] [--own-morphtarget FILE]  (for the mesh before)\n"
    "         [--extra DEPOT_PATH=FILE]...\n";
constexpr const char* kExportUsage =
    "usage: corvane-dev export-body GAME_DIR CACHE_DIR DEPOT_PATH[=GLB] DESTINATION [--morphtarget]\n"
    "         [--variant NAME=GLB]... [--source MESH] [--own-morphtarget FILE]\n";

int usage(std::string_view command, std::string_view message, const char* text) {
  fmt::print(stderr, "corvane-dev {}: {}\n{}", command, message, text);
  return 2;
}

// "LEFT=RIGHT" split at the first '='; RIGHT is empty without one.
std::pair<std::string, std::string> split_pair(const std::string& value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string::npos) return {value, {}};
  return {value.substr(0, equals), value.substr(equals + 1)};
}

// One mesh as the command line gives it, before the game's files are looked up.
struct MeshArg {
  red4::BuildMesh mesh;
  std::string glb;  // empty: the game's own glTF
};

// The shaped positions of a variant body per render chunk.
std::expected<red4::MorphTargetUpdate, std::string> variant_update(const std::string& value) {
  auto [name, glb] = split_pair(value);
  if (name.empty() || glb.empty()) return std::unexpected(fmt::format("`--variant {}` is not NAME=GLB", value));
  auto file = read_glb_file(glb);
  if (!file) return std::unexpected(file.error());
  red4::MorphTargetUpdate update{name, {}};
  for (red4::Submesh& submesh : red4::glb_submeshes(file->mesh)) update.chunk_positions.push_back(std::move(submesh.positions));
  return update;
}

// Applies a per-mesh option to `mesh`; false when `option` is none of them.
std::expected<bool, std::string> mesh_option(const std::string& option, const std::string& value, MeshArg& mesh) {
  if (option == "--variant") {
    auto update = variant_update(value);
    if (!update) return std::unexpected(update.error());
    mesh.mesh.variants.push_back(std::move(*update));
  } else if (option == "--cloth-bones") {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mesh.mesh.cloth_bones);
    if (error != std::errc() || end != value.data() + value.size())
      return std::unexpected(fmt::format("bad bone count `{}`", value));
  } else if (option == "--source") {
    mesh.mesh.source = value;
  } else if (option == "--own-morphtarget") {
    mesh.mesh.morphtarget = fs::path(value);
  } else {
    return false;
  }
  return true;
}

// Fills in the game's source and glTF where the command line gave none.
red4::Red4Result<red4::BuildMesh> resolve_mesh(const red4::PipelineContext& ctx, MeshArg arg,
                                               const red4::StatusFn& status) {
  if (arg.mesh.source.empty() || arg.glb.empty()) {
    auto exported = red4::export_mesh_cached(ctx, arg.mesh.depot_path, status);
    if (!exported) return std::unexpected(exported.error());
    if (arg.mesh.source.empty()) arg.mesh.source = exported->mesh;
    if (arg.glb.empty()) arg.glb = exported->glb.string();
  }
  arg.mesh.glb = red4::GlbSource::file(arg.glb);
  return std::move(arg.mesh);
}

int run_build(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "build";
  if (args.size() < 3) return usage(kCommand, "a game folder, a cache folder and a mod name are needed", kBuildUsage);
  red4::BuildRequest request;
  request.mod_name = args[2];
  bool has_target = false;
  std::vector<MeshArg> meshes;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return usage(kCommand, fmt::format("`{}` needs a value", option), kBuildUsage);
    const std::string& value = args[++i];
    if (option == "--install" || option == "--export") {
      if (option == "--export") {
        request.target.where = red4::ArchiveTarget::Export{value};
      } else if (auto layout = red4::parse_mod_layout(value)) {
        request.target.where = red4::ArchiveTarget::Install{*layout};
      } else {
        return usage(kCommand, fmt::format("unknown layout `{}`", value), kBuildUsage);
      }
      has_target = true;
    } else if (option == "--config") {
      request.config = value;
    } else if (option == "--body" || option == "--carrier" || option == "--mesh") {
      auto [depot_path, glb] = split_pair(value);
      MeshArg mesh;
      mesh.mesh.depot_path = depot_path;
      mesh.mesh.has_morphtarget = option != "--mesh";
      mesh.mesh.must_change = option == "--body";
      if (option != "--carrier") mesh.glb = glb;
      meshes.push_back(std::move(mesh));
    } else if (option == "--extra") {
      auto [depot_path, file] = split_pair(value);
      auto bytes = read_file_bytes(file);
      if (!bytes) return usage(kCommand, fmt::format("{}: {}", file, bytes.error()), kBuildUsage);
      request.extra_files.push_back({depot_path, std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
    } else if (meshes.empty()) {
      return usage(kCommand, fmt::format("unknown option `{}` (mesh options follow a mesh)", option), kBuildUsage);
    } else if (auto applied = mesh_option(option, value, meshes.back()); !applied) {
      return usage(kCommand, applied.error(), kBuildUsage);
    } else if (!*applied) {
      return usage(kCommand, fmt::format("unknown option `{}`", option), kBuildUsage);
    }
  }
  if (!has_target) return usage(kCommand, "--install or --export is needed", kBuildUsage);

  auto setup = open_pipeline_setup(args[0], args[1]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_status();
  for (MeshArg& mesh : meshes) {
    auto resolved = resolve_mesh(ctx, std::move(mesh), status);
    if (!resolved) return fail(resolved.error());
    request.meshes.push_back(std::move(*resolved));
  }
  auto built = red4::build_mod(ctx, request, status);
  if (!built) return fail(built.error());
  fmt::print("archive: {}\n", red4::display_path(built->archive));
  for (const std::string& file : built->files) fmt::print("file: {}\n", file);
  for (const std::string& note : built->left_out) fmt::print("left out: {}\n", note);
  return 0;
}

int run_export_body(const std::vector<std::string>& args) {
  constexpr std::string_view kCommand = "export-body";
  if (args.size() < 4)
    return usage(kCommand, "a game folder, a cache folder, a body and a destination are needed", kExportUsage);
  MeshArg mesh;
  std::tie(mesh.mesh.depot_path, mesh.glb) = split_pair(args[2]);
  mesh.mesh.has_morphtarget = true;
  mesh.mesh.must_change = true;
  bool with_morphtarget = false;
  for (std::size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--morphtarget") {
      with_morphtarget = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage(kCommand, fmt::format("`{}` needs a value", args[i]), kExportUsage);
    const std::string& option = args[i];
    auto applied = mesh_option(option, args[++i], mesh);
    if (!applied) return usage(kCommand, applied.error(), kExportUsage);
    if (!*applied) return usage(kCommand, fmt::format("unknown option `{}`", option), kExportUsage);
  }

  auto setup = open_pipeline_setup(args[0], args[1]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_status();
  auto resolved = resolve_mesh(ctx, std::move(mesh), status);
  if (!resolved) return fail(resolved.error());
  auto written = red4::export_body_files(ctx, *resolved, args[3], with_morphtarget, status);
  if (!written) return fail(written.error());
  for (const fs::path& file : *written) fmt::print("wrote {}\n", red4::display_path(file));
  return 0;
}

const DevCommand kBuild({"build"},
                        "GAME_DIR CACHE_DIR MOD_NAME (--install archive|redmod | --export FILE) [--config TEXT] "
                        "[--body|--carrier|--mesh DEPOT_PATH[=GLB] [--variant NAME=GLB] [--cloth-bones N] "
                        "[--source MESH] [--own-morphtarget FILE]]... [--extra DEPOT_PATH=FILE]...",
                        "build a mod archive from shaped meshes and files, and install or save it", run_build);
const DevCommand kExportBody({"export-body"},
                             "GAME_DIR CACHE_DIR DEPOT_PATH[=GLB] DESTINATION [--morphtarget] [--variant NAME=GLB]... "
                             "[--source MESH] [--own-morphtarget FILE]",
                             "write one shaped body as a game mesh, with its morphtarget on request", run_export_body);

}  // namespace
}  // namespace tvl::dev
