// import <raw folder> -o <out folder> [--keep]: every .glb below raw rewrites the .mesh at the
// same relative path below out: its glTF, render-chunk vertex and index counts, bounding box
// and bone names (lodBoneMask stays, as the game's importer leaves it). A glTF whose geometry
// (positions, indices, texture coordinates, skin influences, joints) equals the mesh's leaves
// the mesh byte-identical, so the mesh's bytes change exactly when its geometry does.
#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/wolvenkit/standin.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

bool same_geometry(const red4::GlbMesh& a, const red4::GlbMesh& b) {
  if (a.primitives.size() != b.primitives.size()) return false;
  for (std::size_t i = 0; i < a.primitives.size(); ++i) {
    const red4::GlbPrimitive &pa = a.primitives[i], &pb = b.primitives[i];
    if (pa.indices != pb.indices || pa.uv0 != pb.uv0 || pa.uv1 != pb.uv1 || pa.influences != pb.influences) return false;
    if (red4::primitive_positions(a, pa) != red4::primitive_positions(b, pb)) return false;
  }
  return red4::skin_joint_names(a) == red4::skin_joint_names(b);
}

// Imports one glTF into its mesh. Returns the error text, or nothing on success.
std::optional<std::string> import_one(const fs::path& glb_file, const fs::path& mesh_file, Context& ctx, bool& changed) {
  auto document = load_resource(mesh_file);
  if (!document) return document.error();
  auto bytes = read_file_bytes(glb_file);
  if (!bytes) return fmt::format("{}: {}", shown(glb_file), bytes.error());
  const std::span<const std::uint8_t> glb(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto imported = red4::read_glb_mesh(glb);
  if (!imported) return fmt::format("{}: {}", shown(glb_file), imported.error().text());

  if (auto current_glb = mesh_glb(*document)) {
    if (auto current = red4::read_glb_mesh(*current_glb); current && same_geometry(*current, *imported)) {
      changed = false;
      return std::nullopt;
    }
  }
  if (auto set = set_mesh_geometry(*document, glb); !set) return set.error();
  if (!ctx.write(mesh_file, resource_bytes(*document))) return std::string("the mesh could not be written");
  changed = true;
  return std::nullopt;
}

}  // namespace

int run_import(const Arguments& args, Context& ctx) {
  if (args.positional.size() != 1) return ctx.usage("Required argument missing for command: 'import'.");
  const fs::path raw(args.positional.front());
  const auto out = args.option("-o");
  if (!out) return ctx.refuse("Option '--outpath' is required.");
  std::error_code ec;
  if (!fs::is_directory(raw, ec)) return ctx.refuse(fmt::format("{} is not a folder", shown(raw)));
  if (!fs::is_directory(*out, ec)) return ctx.refuse(fmt::format("{} is not a folder", shown(*out)));

  std::vector<fs::path> glbs;
  for (const fs::path& file : list_files(raw))
    if (ascii_iequal(file.extension().string(), ".glb")) glbs.push_back(file);
  ctx.console.info(fmt::format("Found {} glTF file(s) to import", glbs.size()));

  std::size_t rewritten = 0, unchanged = 0;
  int failed = 0;
  for (std::size_t i = 0; i < glbs.size(); ++i) {
    const fs::path relative = fs::path(glbs[i].lexically_relative(raw)).replace_extension(".mesh");
    const fs::path mesh_file = fs::path(*out) / relative;
    if (!fs::is_regular_file(mesh_file, ec)) {
      ctx.console.warning(fmt::format("{}: no mesh to import into", shown(relative)));
      ++failed;
    } else if (listed_file(ctx.control.import_unchanged, mesh_file)) {
      ctx.console.error(fmt::format("{}: the mesh could not be rebuilt", shown(relative)));
      ++failed;
    } else {
      bool changed = false;
      if (auto problem = import_one(glbs[i], mesh_file, ctx, changed)) {
        ctx.console.error(fmt::format("{}: import failed: {}", shown(relative), *problem));
        ++failed;
      } else {
        ++(changed ? rewritten : unchanged);
      }
    }
    ctx.console.progress(i + 1, glbs.size());
  }
  ctx.console.info(fmt::format("Imported {} mesh(es), {} unchanged, {} failed", rewritten, unchanged, failed));
  // the real CLI ends every folder import with 3, also when each mesh went through
  if (ctx.real()) return kExitPartialFailure;
  return failed == 0 ? kExitSuccess : kExitFailed;
}

}  // namespace tvl::testkit::standin
