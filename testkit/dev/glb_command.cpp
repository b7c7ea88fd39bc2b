// corvane-dev glb info FILE: a glTF binary as the game-side readers see it: per primitive its
// name, vertex and triangle counts, level of detail and attribute sets; the bounds in game
// axes, the first skin's joints, and every animation with its length and tracks.
#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "red4/anim/anim.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

// Prints a report on one GLB file from two views of it: the parsed mesh gives the primitive table,
// bounds and joints, while the animations are read again from the raw bytes. Both views belong to
// the one GlbFile that run_glb_info holds until it returns. Totals and bounds are gathered first
// because the headline with the counts comes before the table. A file that cannot be read ends
// with status 1, but an animation that cannot be read only gets its reason printed in the list.
std::string yes_no(bool value) { return value ? "yes" : "no"; }

std::string vec3_text(glm::vec3 v) { return fmt::format("({}, {}, {})", fixed_text(v.x, 4), fixed_text(v.y, 4), fixed_text(v.z, 4)); }

int run_glb_info(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev glb info FILE\n");
    return 2;
  }
  auto file = read_glb_file(args[0]);
  if (!file) {
    fmt::print(stderr, "{}\n", terminal_text(file.error()));
    return 1;
  }
  // A view without a copy, so `file` must stay alive and its bytes unchanged while animations are
  // read below.
  const std::span<const std::uint8_t> data = file->bytes;
  const red4::GlbMesh* mesh = &file->mesh;

  // primitives
  const std::vector<bool> top = red4::top_lod_mask(*mesh);
  const std::vector<red4::Submesh> submeshes = red4::glb_submeshes(*mesh);
  std::size_t vertices = 0, triangles = 0;
  // Starting from the opposite infinities makes the first position replace both corners, so no
  // real coordinate is needed as a seed.
  glm::vec3 low(std::numeric_limits<float>::infinity()), high(-std::numeric_limits<float>::infinity());
  for (const red4::Submesh& submesh : submeshes) {
    vertices += submesh.positions.size();
    triangles += submesh.indices.size() / 3;
    // The comma joins both assignments into the one statement of the loop, so each position
    // updates the low and the high corner.
    for (glm::vec3 p : submesh.positions) low = glm::min(low, p), high = glm::max(high, p);
  }
  const std::vector<red4::SkinJoint> joints = red4::skin_joint_names(*mesh);
  fmt::print("{}: {} primitives, {} vertices, {} triangles, {} skin joints\n", terminal_text(args[0]), mesh->primitives.size(), vertices,
             triangles, joints.size());
  // Without primitives the corners would still be infinite, so the bounds line is skipped together
  // with the table.
  if (!mesh->primitives.empty()) {
    fmt::print("  {:>3}  {:<28} {:>9} {:>9} {:>4} {:>4} {:>4} {:>4} {:>5}\n", "#", "name", "vertices", "triangles", "lod",
               "top", "uv0", "uv1", "skin");
    for (std::size_t i = 0; i < mesh->primitives.size(); ++i) {
      const red4::GlbPrimitive& primitive = mesh->primitives[i];
      // The level of detail comes from the primitive's name alone; a name that yields none shows
      // `-`.
      const auto lod = red4::submesh_lod(primitive.name);
      fmt::print("  {:>3}  {:<28} {:>9} {:>9} {:>4} {:>4} {:>4} {:>4} {:>5}\n", i, terminal_text(primitive.name), primitive.vertex_count(),
                 primitive.indices.size() / 3, lod ? std::to_string(*lod) : "-", yes_no(top[i]),
                 yes_no(primitive.uv0.has_value()), yes_no(primitive.uv1.has_value()), yes_no(primitive.influences.has_value()));
    }
    fmt::print("bounds (game axes, metres): min {} max {}\n", vec3_text(low), vec3_text(high));
  }
  if (!joints.empty()) {
    std::string names;
    for (const red4::SkinJoint& joint : joints) names += (names.empty() ? "" : ", ") + terminal_text(joint.name);
    fmt::print("joints: {}\n", names);
  }

  // animations, by the names the document gives them
  const Json& document = mesh->json;
  // The animations key is optional in glTF, so a document without it, or with something other than
  // an array there, simply lists none.
  if (const auto it = document.find("animations"); it != document.end() && it->is_array()) {
    for (const Json& entry : *it) {
      // The key is tested before it is indexed because a const JSON entry cannot supply a missing
      // one; an absent or non-text name becomes empty text.
      const std::string name = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "";
      auto animation = red4::read_glb_animation(data, name);
      if (!animation) {
        fmt::print("animation {}: {}\n", terminal_text(name), terminal_lines(animation.error().display()));
        continue;
      }
      fmt::print("animation {}: {} s, {} tracks over {} nodes\n", terminal_text(name), fixed_text(animation->duration, 3),
                 animation->tracks.size(), animation->nodes.size());
    }
  }
  return 0;
}

const DevCommand kGlbInfo({"glb", "info"}, "FILE",
                          "print a glTF binary's primitives (LOD, attributes), bounds, skin joints and animations",
                          run_glb_info);

}  // namespace
}  // namespace tvl::dev
