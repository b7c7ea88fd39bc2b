// export <file or folder> -o <out> -gp <game> [--uext png]: the payload of each resource is
// written below out at the file's place relative to the input (beside it, as the pipeline
// passes -o): a .mesh's glTF as <stem>.glb (only an exact ".mesh" is dropped: x.MESH gives
// x.MESH.glb) with <stem>.Material.json beside it, an .anims's as <name>.glb (x.anims.glb),
// an .xbm's PNG as <stem>.png with --uext png. A folder is walked recursively; files of other
// kinds are passed over there, and refused when named alone; a file that is no game resource
// at all fails there too, as a mesh does without MeshExportArgs__MaterialRepo (the real CLI's
// rows, kKinderStrayExportFile and kKinderMaterialRepo). One file that fails makes the run
// exit 3; every other file is still written.
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/json.h"
#include "testkit/lib/resource_format.h"
#include "testkit/wolvenkit/standin.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

enum class ExportKind { Mesh, Anims, Texture, None };

ExportKind export_kind(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ascii_iequal(ext, ".mesh")) return ExportKind::Mesh;
  if (ascii_iequal(ext, ".anims")) return ExportKind::Anims;
  if (ascii_iequal(ext, ".xbm")) return ExportKind::Texture;
  return ExportKind::None;
}

// The name of the exported file. The real CLI strips only an exact ".mesh" (x.MESH gives
// x.MESH.glb); the lenient profile any case of it.
std::string export_name(const fs::path& file, ExportKind kind, bool real) {
  const std::string name = file.filename().string(), ext = file.extension().string();
  switch (kind) {
    case ExportKind::Mesh:
      if (ext == ".mesh" || (!real && ascii_iequal(ext, ".mesh"))) return file.stem().string() + ".glb";
      return name + ".glb";
    case ExportKind::Texture:
      return file.stem().string() + ".png";
    default:
      return name + ".glb";
  }
}

// The material list the real CLI writes beside an exported mesh.
std::string material_json(const Json& mesh) {
  Json materials = Json::array();
  if (const Json* root = root_chunk(mesh); root && root->contains("materialEntries") && (*root)["materialEntries"].is_array())
    for (const Json& entry : (*root)["materialEntries"])
      if (entry.is_object() && entry.contains("name")) materials.push_back(entry["name"]);
  const char* repo = std::getenv(std::string(kEnvMaterialRepo).c_str());
  return dump_pretty(Json{{"MaterialRepo", repo ? repo : ""}, {"Materials", std::move(materials)}});
}

}  // namespace

int run_export(const Arguments& args, Context& ctx) {
  if (args.positional.size() != 1) return ctx.usage("Required argument missing for command: 'export'.");
  const fs::path input(args.positional.front());
  std::error_code ec;
  if (!fs::exists(input, ec)) return ctx.refuse(fmt::format("{} does not exist", shown(input)));
  const auto out = args.option("-o");
  if (!out) return ctx.refuse("Option '--outpath' is required.");
  if (!fs::is_directory(*out, ec)) {
    if (ctx.real()) return ctx.refuse(fmt::format("{} is not an existing folder", shown(*out)));
    fs::create_directories(*out, ec);
  }
  if (ctx.real() && !args.option("-gp")) return ctx.refuse("Option '--gamepath' is required.");
  const auto uext = args.option("--uext");
  const bool png = uext && ascii_iequal(*uext, "png");

  const char* repo = std::getenv(std::string(kEnvMaterialRepo).c_str());
  const bool material_repo = repo != nullptr && *repo != '\0';
  const bool folder = fs::is_directory(input, ec);
  const fs::path base = folder ? input : input.parent_path();
  const std::vector<fs::path> files = folder ? list_files(input) : std::vector<fs::path>{input};
  std::size_t exported = 0;
  int failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    const ExportKind kind = export_kind(file);
    if (kind == ExportKind::None || (kind == ExportKind::Texture && !png)) {
      // a file that is no game resource at all stops the real CLI's folder export
      if (folder && !resource_extension(file.extension().string()) && ctx.strict(kKinderStrayExportFile)) {
        ctx.console.error(fmt::format("{}: not a game file; the folder cannot be exported whole", shown(file)));
        ++failed;
        continue;
      }
      if (!folder) {
        ctx.console.error(fmt::format("{}: this file type cannot be exported{}", shown(file),
                                      kind == ExportKind::Texture ? " without --uext png" : ""));
        ++failed;
      }
      continue;
    }
    if (kind == ExportKind::Mesh && !material_repo && ctx.strict(kKinderMaterialRepo)) {
      ctx.console.error(fmt::format("{}: export failed: no material repository ({} is not set)", shown(file),
                                    kEnvMaterialRepo));
      ++failed;
      continue;
    }
    auto document = load_resource(file);
    ResourceResult<std::vector<std::uint8_t>> payload = std::unexpected(std::string());
    if (!document) {
      payload = std::unexpected(document.error());
    } else if (kind == ExportKind::Mesh) {
      payload = mesh_glb(*document);
    } else if (kind == ExportKind::Anims) {
      payload = anims_glb(*document);
    } else {
      payload = xbm_png(*document);
    }
    if (!payload) {
      ctx.console.error(fmt::format("{}: export failed: {}", shown(file), payload.error()));
      ++failed;
      continue;
    }
    const fs::path target_dir = fs::path(*out) / file.parent_path().lexically_relative(base);
    const fs::path target = (target_dir / export_name(file, kind, ctx.real())).lexically_normal();
    const std::string_view exported_bytes(reinterpret_cast<const char*>(payload->data()), payload->size());
    if (!ctx.write(target, exported_bytes)) {
      ++failed;
      continue;
    }
    if (ctx.real() && kind == ExportKind::Mesh &&
        !ctx.write(target_dir / (file.stem().string() + ".Material.json"), material_json(*document))) {
      ++failed;
      continue;
    }
    ++exported;
    ctx.console.progress(i + 1, files.size());
  }
  ctx.console.progress(files.size(), files.size());
  if (failed == 0) {
    ctx.console.success(fmt::format("Exported {} file(s)", exported));
  } else {
    ctx.console.info(fmt::format("Exported {} file(s), {} failed", exported, failed));
  }
  return failed == 0 ? kExitSuccess : ctx.partial_failure();
}

}  // namespace tvl::testkit::standin
