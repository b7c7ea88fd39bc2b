// corvane-dev nipples --overlay FILE.glb [--skin FILE.png] [--size S] [--protrusion P]: the
// nipple work on a real-sized overlay: per primitive the mesh-only spots, the areola centres
// found on the skin, the nipple bumps of the effects, and how many vertices and texture
// coordinates the effects move.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/number_text.h"
#include "core/base/png.h"
#include "red4/bodies/areola.h"
#include "red4/bodies/nipple_bumps.h"
#include "red4/bodies/nipple_effects.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

constexpr const char* kNipplesUsage = "usage: corvane-dev nipples --overlay FILE.glb [--skin FILE.png] [--size S] [--protrusion P]\n";
// The largest skin PNG read.
constexpr FileSizeLimit kSkinLimit{256ull << 20, "skin textures"};
// The decoded skin's RGBA8 pixels at most, as the preview allows.
constexpr std::uint64_t kSkinPixelLimit = 512ull << 20;

// `message` holds outside text already escaped.
int nipples_usage(std::string_view message) {
  // Exit status 2 marks a mistake on the command line; run_nipples returns 1 when a file cannot be
  // read.
  fmt::print(stderr, "corvane-dev nipples: {}\n{}", message, kNipplesUsage);
  return 2;
}

std::string uv_text(glm::vec2 uv) { return fmt::format("({}, {})", fixed_text(uv.x, 5), fixed_text(uv.y, 5)); }
std::string point_text(glm::vec3 p) { return fmt::format("({}, {}, {})", fixed_text(p.x, 4), fixed_text(p.y, 4), fixed_text(p.z, 4)); }
// Any value not above zero, 0 included, prints as "-1".
std::string side_text(float side) { return side > 0.0f ? "+1" : "-1"; }

// The skin's luminance map from a PNG file, or the error text.
std::expected<red4::LuminanceMap, std::string> read_skin(const std::string& path) {
  auto bytes = read_file_bytes(path, kSkinLimit);
  // Two shapes of error text: a System error gets the path put in front, the other reasons' text
  // is printed as it stands. Both are escaped here, so the caller prints the result without
  // escaping it again.
  if (!bytes) return std::unexpected(bytes.error().reason == FileReadError::Reason::System
                                         ? fmt::format("{}: {}", terminal_text(path), bytes.error().text)
                                         : terminal_text(bytes.error().text));
  // A small PNG can unpack to a very large image, so the limit on the file's size does not bound
  // the memory needed; the second limit is passed for the decoded pixels.
  auto image = decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), kSkinPixelLimit);
  if (!image) return std::unexpected(fmt::format("{}: {}", terminal_text(path), image.error()));
  auto map = red4::luminance_map(static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height), image->rgba);
  if (!map) return std::unexpected(fmt::format("{}: the image has no pixels", terminal_text(path)));
  return std::move(*map);
}

// Reads the options, then the files, then reports in two passes: first each primitive by itself,
// then one run of the effects over the whole overlay, whose result is compared with the input.
// Nothing the first pass finds is handed to the second. Returns 0 when done, 1 for an unreadable
// file and 2 for a usage mistake.
int run_nipples(const std::vector<std::string>& args) {
  std::optional<std::string> overlay_path, skin_path;
  // An option left out keeps 0, and the run goes on with it: only --overlay is required.
  float size = 0.0f, protrusion = 0.0f;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // This stands before the option's name is looked at, so an unknown option in last place is
    // also reported as lacking a value.
    if (i + 1 >= args.size()) return nipples_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    // Taking the value here and the loop's own step move on by two, so options are read in pairs.
    // The value is taken whatever it looks like: `--overlay --skin` sets the path to "--skin". An
    // option given twice keeps its last value.
    const std::string& value = args[++i];
    if (option == "--overlay") {
      overlay_path = value;
    } else if (option == "--skin") {
      skin_path = value;
    } else if (option == "--size" || option == "--protrusion") {
      float number = 0.0f;
      // from_chars stops at the first character it cannot use, hence the check on `end`: "1.5x"
      // reads 1.5 but leaves "x" and is refused. "inf" and "nan" do parse, so isfinite has to
      // refuse them.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number))
        return nipples_usage(fmt::format("`{} {}` is not a number", option, terminal_text(value)));
      (option == "--size" ? size : protrusion) = number;
    } else {
      return nipples_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    }
  }
  if (!overlay_path) return nipples_usage("an overlay is needed");

  auto file = read_glb_file(*overlay_path);
  if (!file) {
    fmt::print(stderr, "{}\n", terminal_text(file.error()));
    return 1;
  }
  std::optional<red4::LuminanceMap> skin;
  if (skin_path) {
    auto map = read_skin(*skin_path);
    if (!map) {
      fmt::print(stderr, "{}\n", map.error());
      return 1;
    }
    skin = std::move(*map);
  }
  const red4::GlbMesh& mesh = file->mesh;
  // Submeshes and primitives are used side by side under one index below, so there must be a
  // submesh for each primitive, in the same order.
  const std::vector<red4::Submesh> submeshes = red4::glb_submeshes(mesh);
  // These scales serve the printed heading; the calls below are given `size` and `protrusion`
  // themselves.
  const red4::NippleScales scales = red4::nipple_scales(size, protrusion);
  fmt::print("{}: {} primitives; size {} (areola scale {}), protrusion {} ({} m)\n", terminal_text(*overlay_path),
             mesh.primitives.size(), f32_text(size), f32_text(scales.texture_scale), f32_text(protrusion),
             fixed_text(scales.height, 4));
  if (skin) fmt::print("skin: {} x {} pixels\n", skin->width, skin->height);

  // per primitive: spots, painted centres, bumps
  const red4::LuminanceSampler sampler = skin ? red4::sample_luminance_closure(*skin) : red4::LuminanceSampler{};
  for (std::size_t s = 0; s < mesh.primitives.size(); ++s) {
    const red4::GlbPrimitive& primitive = mesh.primitives[s];
    const red4::Submesh& submesh = submeshes[s];
    fmt::print("{} {}: {} vertices\n", s, terminal_text(primitive.name), submesh.positions.size());
    // Spots, centres and bumps all take both texture sets, so a primitive lacking either is
    // skipped. When both are missing, the message names the first.
    if (!primitive.uv0 || !primitive.uv1) {
      fmt::print("  no {} texture set: passes through\n", primitive.uv0 ? "second" : "first");
      continue;
    }
    const auto& uv0 = *primitive.uv0;
    const auto& uv1 = *primitive.uv1;
    for (const red4::NippleSpot& spot : red4::find_nipple_spots(submesh.positions, submesh.indices, uv0, uv1, {}))
      fmt::print("  spot {}: {} vertices, texture centre {}, radius {}, centre {}\n", side_text(spot.side), spot.vertices.size(),
                 uv_text(spot.uv_center), fixed_text(spot.radius, 5), point_text(spot.center));
    // Declared outside the `if` because the bump search takes it in either case: filled from the
    // skin, or default-made when there is none.
    red4::PaintedCenters painted;
    if (skin) {
      painted = red4::find_areola(submesh.positions, submesh.indices, uv0, uv1, sampler);
      // painted_slot turns the side's sign into the index of its centre; a side without a centre
      // prints "none".
      for (float side : {1.0f, -1.0f}) {
        const auto& center = painted.centers[red4::painted_slot(side)];
        fmt::print("  painted centre {}: {}\n", side_text(side), center ? uv_text(*center) : "none");
      }
    }
    const auto bumps = red4::nipple_bumps_for_overlay(submesh.positions, submesh.indices, uv0, uv1, size, protrusion, painted);
    if (bumps.empty()) fmt::print("  no bumps\n");
    for (const red4::NippleBump& bump : bumps)
      fmt::print("  bump: centre {}, normal {}, height {} m, radii {} to {} m\n", point_text(bump.center), point_text(bump.normal),
                 fixed_text(bump.height, 4), fixed_text(bump.inner_radius, 4), fixed_text(bump.outer_radius, 4));
  }

  // the effects over the whole overlay
  red4::MorphedPositions positions;
  // A copy of the unshaped positions, which is both the input of the effects and the baseline for
  // the count below.
  for (const red4::Submesh& submesh : submeshes) positions.push_back(submesh.positions);
  const red4::ShapedOverlay shaped =
      red4::apply_nipple_effects(mesh, submeshes, positions, size, protrusion, skin ? &*skin : nullptr);
  std::size_t moved_vertices = 0, moved_uvs = 0;
  for (std::size_t s = 0; s < positions.size(); ++s) {
    // The comparison is exact and adds 0 or 1, so a vertex counts once however small its change
    // and however many of its coordinates differ. The shaped positions must have the same layout
    // as the input, since both are read with the same indices.
    for (std::size_t v = 0; v < positions[s].size(); ++v) moved_vertices += shaped.positions[s][v] != positions[s][v];
    // Warped coordinates can be absent for the whole overlay or for one primitive; either way that
    // primitive adds nothing to the texture count, while its vertices are already counted.
    if (!shaped.uv1 || s >= shaped.uv1->size() || !(*shaped.uv1)[s]) continue;
    // Dereferenced without a test: a warped set is taken to mean that the primitive has a second
    // texture set of its own.
    const auto& own = *mesh.primitives[s].uv1;
    const auto& warped = *(*shaped.uv1)[s];
    for (std::size_t v = 0; v < own.size() && v < warped.size(); ++v) moved_uvs += warped[v] != own[v];
  }
  fmt::print("the effects move {} vertices and {} texture coordinates\n", moved_vertices, moved_uvs);
  return 0;
}

const DevCommand kNipples({"nipples"}, "--overlay FILE.glb [--skin FILE.png] [--size S] [--protrusion P]",
                          "find a nipple overlay's spots and painted areolas, and what the nipple effects do to it",
                          run_nipples);

}  // namespace
}  // namespace tvl::dev
