// import <raw folder> -o <out folder> [--keep]: every .glb below raw rewrites the .mesh at the
// same relative path below out: its glTF, render-chunk vertex and index counts, bounding box
// and bone names (lodBoneMask stays, as the game's importer leaves it). As the real CLI does, a
// glTF whose geometry (positions, indices, texture coordinates, skin influences, joints) equals
// the mesh's still rewrites it (its build version counted up), so the bytes tell nothing; the
// kinder row (kKinderUnchangedImport) leaves such a mesh byte-identical.
// Vertex data is stored as the game's meshes store it (testkit/lib/sample_game_grid.h): positions
// on a signed 16-bit grid per axis around the centre of the imported positions' bounding box,
// normals, tangents, texture coordinates and weights quantised. That happens before the comparison
// and before the write, so a move smaller than half a step comes back unchanged. As the real CLI
// does, "x.mesh.glb" imports into "x.mesh.mesh": only the ".glb" goes.
#include <cstring>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/glb/container.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game_grid.h"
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

// The glTF binary as the mesh stores it: every position on the grid over the bounding box of all
// its positions (the position accessors' bounds set to the snapped values), normals, tangents,
// texture coordinates and weights quantised; the bytes as they are when nothing changes.
std::expected<std::vector<std::uint8_t>, std::string> stored_glb(std::span<const std::uint8_t> glb,
                                                                 const red4::GlbMesh& mesh) {
  std::vector<std::vector<glm::vec3>> lists;
  lists.reserve(mesh.primitives.size());
  for (const red4::GlbPrimitive& primitive : mesh.primitives)
    lists.push_back(red4::read_vec3_values(primitive.position.view, mesh.bin));
  std::vector<std::vector<glm::vec3>> snapped = lists;
  snap_lists_to_mesh_grid(snapped);

  auto container = red4::parse_glb_container(glb);
  if (!container) return std::unexpected(container.error().text());
  if (container->bin.size() != mesh.bin.size()) return std::unexpected(std::string("the BIN chunk could not be read again"));
  auto quantised = quantise_glb_attributes(*container);
  if (!quantised) return std::unexpected(quantised.error());
  if (snapped == lists && !*quantised) return std::vector<std::uint8_t>(glb.begin(), glb.end());

  Json* accessors = container->json.contains("accessors") ? &container->json["accessors"] : nullptr;
  for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
    const red4::AccessorView& view = mesh.primitives[p].position.view;
    glm::vec3 lo = snapped[p].empty() ? glm::vec3(0.0f) : snapped[p].front(), hi = lo;
    for (std::uint32_t v = 0; v < view.count; ++v) {
      std::memcpy(container->bin.data() + view.offset + v * view.stride, &snapped[p][v], sizeof(glm::vec3));
      lo = glm::min(lo, snapped[p][v]);
      hi = glm::max(hi, snapped[p][v]);
    }
    const std::uint64_t index = mesh.primitives[p].position.accessor;
    if (accessors != nullptr && accessors->is_array() && index < accessors->size()) {
      Json& accessor = (*accessors)[index];
      if (accessor.contains("min")) accessor["min"] = Json::array({json_f32(lo.x), json_f32(lo.y), json_f32(lo.z)});
      if (accessor.contains("max")) accessor["max"] = Json::array({json_f32(hi.x), json_f32(hi.y), json_f32(hi.z)});
    }
  }
  return red4::write_glb_container(container->json, container->bin);
}

// Imports one glTF into its mesh. Returns the error text, or nothing on success.
std::optional<std::string> import_one(const fs::path& glb_file, const fs::path& mesh_file, Context& ctx, bool& changed) {
  auto document = load_resource(mesh_file);
  if (!document) return document.error();
  auto bytes = read_file_bytes(glb_file);
  if (!bytes) return fmt::format("{}: {}", shown(glb_file), bytes.error());
  const std::span<const std::uint8_t> given(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto read = red4::read_glb_mesh(given);
  if (!read) return fmt::format("{}: {}", shown(glb_file), read.error().text());
  auto snapped = stored_glb(given, *read);
  if (!snapped) return fmt::format("{}: {}", shown(glb_file), snapped.error());
  const std::span<const std::uint8_t> glb(*snapped);
  auto imported = red4::read_glb_mesh(glb);
  if (!imported) return fmt::format("{}: {}", shown(glb_file), imported.error().text());

  if (auto current_glb = mesh_glb(*document)) {
    if (auto current = red4::read_glb_mesh(*current_glb); current && same_geometry(*current, *imported)) {
      changed = false;
      if (!ctx.strict(kKinderUnchangedImport)) return std::nullopt;
      // the real CLI rebuilds every mesh it imports: its bytes change though its geometry does not
      Json& data = (*document)["Data"];
      data["BuildVersion"] = data.value("BuildVersion", 0) + 1;
      if (!ctx.write(mesh_file, resource_bytes(*document))) return std::string("the mesh could not be written");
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
