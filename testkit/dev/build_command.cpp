// corvane-dev build / export-body: the mod build and the body export over a game folder (given
// or looked up) and a cache folder, with the WolvenKit CLI found as the application finds it.
// Meshes are named by depot path; a mesh without its own source is the game's, taken out into
// the cache, and a mesh without a glTF file keeps the game's own glTF (an unchanged garment, or
// the plain body that only carries variant targets). `build --export FILE` saves the game
// archive (FILE ends in .archive and is none of the build's inputs); `export-body` writes the
// game mesh file itself. Progress texts go to standard error, results to standard output.
#include <algorithm>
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
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBuildUsage =
    "usage: corvane-dev build [GAME_DIR] CACHE_DIR MOD_NAME (--install archive|redmod | --export FILE.archive) [--config TEXT]\n"
    "         [--body DEPOT_PATH[=GLB] | --carrier DEPOT_PATH | --mesh DEPOT_PATH[=GLB]]...\n"
    "         [--variant NAME=GLB] [--cloth-bones N] [--source MESH] [--own-morphtarget FILE]  (for the mesh before)\n"
    "         [--extra DEPOT_PATH=FILE]... [--extra-dir DIR]...\n";
constexpr const char* kExportUsage =
    "usage: corvane-dev export-body [GAME_DIR] CACHE_DIR DEPOT_PATH[=GLB] DESTINATION [--morphtarget]\n"
    "         [--variant NAME=GLB]... [--source MESH] [--own-morphtarget FILE]\n";
// The arguments before the options in the full forms, GAME_DIR included.
constexpr std::size_t kBuildLeading = 3;
constexpr std::size_t kExportLeading = 4;
// `message` holds outside text already escaped.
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

// Every regular file below `folder` (links not followed) as an extra file at the depot path its
// place names (path components joined with backslashes), in path order; the error names the file.
std::expected<std::vector<red4::ExtraFile>, std::string> extra_files_below(const fs::path& folder,
                                                                           std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  std::sort(files.begin(), files.end());
  std::vector<red4::ExtraFile> extra;
  for (const fs::path& file : files) {
    std::string depot_path;
    for (const fs::path& part : file.lexically_relative(folder)) depot_path += (depot_path.empty() ? "" : "\\") + part.string();
    auto bytes = read_file_bytes(file, red4::kGameFileLimit);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", file.string(), bytes.error().text));
    extra.push_back({std::move(depot_path), std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
    inputs.push_back(file);
  }
  return extra;
}

// One mesh as the command line gives it, before the game's files are looked up.
struct MeshArg {
  red4::BuildMesh mesh;
  std::string glb;  // empty: the game's own glTF
};

// The shaped positions of a variant body per render chunk.
std::expected<red4::MorphTargetUpdate, std::string> variant_update(const std::string& value) {
  auto [name, glb] = split_pair(value);
  if (name.empty() || glb.empty()) return std::unexpected(fmt::format("`--variant {}` is not NAME=GLB", terminal_text(value)));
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
    if (!update) return std::unexpected(terminal_text(update.error()));
    mesh.mesh.variants.push_back(std::move(*update));
  } else if (option == "--cloth-bones") {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mesh.mesh.cloth_bones);
    if (error != std::errc() || end != value.data() + value.size())
      return std::unexpected(fmt::format("bad bone count `{}`", terminal_text(value)));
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

int run_build(const std::vector<std::string>& all_args) {
  constexpr std::string_view kCommand = "build";
  const auto [game_dir, args] = split_game_dir(all_args, kBuildLeading);
  if (args.size() < 2) return usage(kCommand, "a game folder, a cache folder and a mod name are needed", kBuildUsage);
  red4::BuildRequest request;
  request.mod_name = args[1];
  bool has_target = false;
  std::vector<MeshArg> meshes;
  std::vector<fs::path> inputs;  // every file the build reads, which --export must not replace
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return usage(kCommand, fmt::format("`{}` needs a value", terminal_text(option)), kBuildUsage);
    const std::string& value = args[++i];
    if (option == "--install" || option == "--export") {
      if (option == "--export") {
        request.target.where = red4::ArchiveTarget::Export{value};
      } else if (auto layout = red4::parse_mod_layout(value)) {
        request.target.where = red4::ArchiveTarget::Install{*layout};
      } else {
        return usage(kCommand, fmt::format("unknown layout `{}`", terminal_text(value)), kBuildUsage);
      }
      has_target = true;
    } else if (option == "--config") {
      request.config = value;
      if (!value.empty()) inputs.emplace_back(value);
    } else if (option == "--body" || option == "--carrier" || option == "--mesh") {
      auto [depot_path, glb] = split_pair(value);
      MeshArg mesh;
      mesh.mesh.depot_path = depot_path;
      mesh.mesh.has_morphtarget = option != "--mesh";
      mesh.mesh.must_change = option == "--body";
      if (option != "--carrier") mesh.glb = glb;
      if (!mesh.glb.empty()) inputs.emplace_back(mesh.glb);
      meshes.push_back(std::move(mesh));
    } else if (option == "--extra") {
      auto [depot_path, file] = split_pair(value);
      auto bytes = read_file_bytes(file, red4::kGameFileLimit);
      if (!bytes) return usage(kCommand, terminal_text(fmt::format("{}: {}", file, bytes.error().text)), kBuildUsage);
      request.extra_files.push_back({depot_path, std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
      inputs.emplace_back(file);
    } else if (option == "--extra-dir") {
      auto extra = extra_files_below(value, inputs);
      if (!extra) return usage(kCommand, terminal_text(extra.error()), kBuildUsage);
      for (red4::ExtraFile& file : *extra) request.extra_files.push_back(std::move(file));
    } else if (meshes.empty()) {
      return usage(kCommand, fmt::format("unknown option `{}` (mesh options follow a mesh)", terminal_text(option)),
                   kBuildUsage);
    } else if (auto applied = mesh_option(option, value, meshes.back()); !applied) {
      return usage(kCommand, applied.error(), kBuildUsage);
    } else if (!*applied) {
      return usage(kCommand, fmt::format("unknown option `{}`", terminal_text(option)), kBuildUsage);
    } else if (option != "--cloth-bones") {
      // --variant NAME=GLB, --source MESH, --own-morphtarget FILE
      inputs.emplace_back(option == "--variant" ? split_pair(value).second : value);
    }
  }
  if (!has_target) return usage(kCommand, "--install or --export is needed", kBuildUsage);
  if (const auto* exported = std::get_if<red4::ArchiveTarget::Export>(&request.target.where))
    if (auto refused = export_refusal(exported->path, inputs)) return usage(kCommand, *refused, kBuildUsage);

  auto setup = open_pipeline_setup(game_dir, args[0]);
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
  fmt::print("archive: {}\n", terminal_text(red4::display_path(built->archive)));
  for (const std::string& file : built->files) fmt::print("file: {}\n", terminal_text(file));
  for (const std::string& note : built->left_out) fmt::print("left out: {}\n", terminal_text(note));
  for (const std::string& note : built->unchanged) fmt::print("unchanged: {}\n", terminal_text(note));
  return 0;
}

int run_export_body(const std::vector<std::string>& all_args) {
  constexpr std::string_view kCommand = "export-body";
  const auto [game_dir, args] = split_game_dir(all_args, kExportLeading);
  if (args.size() < 3)
    return usage(kCommand, "a game folder, a cache folder, a body and a destination are needed", kExportUsage);
  MeshArg mesh;
  std::tie(mesh.mesh.depot_path, mesh.glb) = split_pair(args[1]);
  mesh.mesh.has_morphtarget = true;
  mesh.mesh.must_change = true;
  bool with_morphtarget = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--morphtarget") {
      with_morphtarget = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage(kCommand, fmt::format("`{}` needs a value", terminal_text(args[i])), kExportUsage);
    const std::string& option = args[i];
    auto applied = mesh_option(option, args[++i], mesh);
    if (!applied) return usage(kCommand, applied.error(), kExportUsage);
    if (!*applied) return usage(kCommand, fmt::format("unknown option `{}`", terminal_text(option)), kExportUsage);
  }

  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_status();
  auto resolved = resolve_mesh(ctx, std::move(mesh), status);
  if (!resolved) return fail(resolved.error());
  auto written = red4::export_body_files(ctx, *resolved, args[2], with_morphtarget, status);
  if (!written) return fail(written.error());
  for (const fs::path& file : *written) fmt::print("wrote {}\n", terminal_text(red4::display_path(file)));
  return 0;
}

const DevCommand kBuild({"build"},
                        "[GAME_DIR] CACHE_DIR MOD_NAME (--install archive|redmod | --export FILE.archive) [--config TEXT] "
                        "[--body|--carrier|--mesh DEPOT_PATH[=GLB] [--variant NAME=GLB] [--cloth-bones N] "
                        "[--source MESH] [--own-morphtarget FILE]]... [--extra DEPOT_PATH=FILE]... [--extra-dir DIR]...",
                        "build a mod archive from shaped meshes and files, and install it into the game or save the\n"
                        "      game archive (--export, a name ending in .archive that is none of the build's inputs); --extra-dir\n"
                        "      adds every file below DIR at the depot path its place names",
                        run_build);
const DevCommand kExportBody({"export-body"},
                             "[GAME_DIR] CACHE_DIR DEPOT_PATH[=GLB] DESTINATION [--morphtarget] [--variant NAME=GLB]... "
                             "[--source MESH] [--own-morphtarget FILE]",
                             "write one shaped body as a game mesh file DESTINATION (no archive), with its .morphtarget\n"
                             "      beside it on request",
                             run_export_body);

}  // namespace
}  // namespace tvl::dev
