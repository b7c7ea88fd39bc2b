// corvane-dev refit BODY_GLB SHAPED_GLB GARMENT_GLB [--out FILE]: refits a garment from a
// body to the same body shaped (as `corvane-dev morph --out` writes it), over the body's first
// level of detail with the default fit, and says how far each garment primitive moved; --out
// writes the refit garment as a glTF binary.
#include <cstdio>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "core/refit/garment_refit.h"
#include "core/refit/refit_target.h"
#include "red4/glb/geometry.h"
#include "testkit/dev/body_target.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

constexpr const char* kRefitUsage = "usage: corvane-dev refit BODY_GLB SHAPED_GLB GARMENT_GLB [--out FILE]\n";

// Reads all three files, checks that body and shaped body match, builds one target from them and
// refits each garment primitive against it. The output is written last, so a primitive that fails
// leaves no file behind.
int run_refit(const std::vector<std::string>& args) {
  // --out is accepted in one place, after the three files, so five arguments mean an output file
  // from here on.
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--out")) {
    fmt::print(stderr, "{}", kRefitUsage);
    return 2;
  }
  std::vector<GlbFile> files;
  for (std::size_t i = 0; i < 3; ++i) {
    auto file = read_glb_file(args[i]);
    if (!file) {
      fmt::print(stderr, "{}\n", terminal_text(file.error()));
      return 1;
    }
    files.push_back(std::move(*file));
  }
  const auto base = red4::glb_submeshes(files[0].mesh), shaped = red4::glb_submeshes(files[1].mesh);
  // Body and shaped body are paired by primitive index, so their counts must agree before anything
  // is compared.
  if (base.size() != shaped.size()) {
    fmt::print(stderr, "{} has {} primitives, {} has {}\n", terminal_text(args[0]), base.size(), terminal_text(args[1]),
               shaped.size());
    return 1;
  }

  // the target: the body's first level of detail, base and shaped, as one mesh
  const std::vector<bool> top = red4::top_lod_mask(files[0].mesh);
  std::vector<std::vector<glm::vec3>> shaped_positions;
  for (std::size_t s = 0; s < base.size(); ++s) {
    // Vertices are paired by index too: vertex 7 of the shaped primitive must be vertex 7 of the
    // base one moved. Primitives outside the first level of detail may differ, as they are not
    // part of the target.
    if (top[s] && base[s].positions.size() != shaped[s].positions.size()) {
      fmt::print(stderr, "{}: {} has {} vertices in {}, {} has {}\n", terminal_text(base[s].name), terminal_text(args[0]),
                 base[s].positions.size(), terminal_text(base[s].name), terminal_text(args[1]), shaped[s].positions.size());
      return 1;
    }
    // Pushed for each primitive, also those outside the mask, so that the list keeps the body's
    // primitive indices.
    shaped_positions.push_back(shaped[s].positions);
  }
  auto body = body_refit_target(files[0].mesh, shaped_positions);
  if (!body) {
    fmt::print(stderr, "{}\n", terminal_text(body.error()));
    return 1;
  }
  const refit::RefitTarget& target = body->target;

  const refit::RefitParams params;
  red4::MorphedPositions refit_positions;
  for (const red4::Submesh& garment : red4::glb_submeshes(files[2].mesh)) {
    // Every garment primitive is refit by itself, against the same target and with the same
    // default parameters.
    auto result = refit::refit_garment(target, garment.positions, garment.indices, params);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", terminal_text(garment.name), terminal_text(result.error()));
      return 1;
    }
    // The largest straight-line distance between a vertex's old and new place; it stays 0 for a
    // primitive without vertices. It covers the whole refit, while the push figures come from the
    // result itself.
    float farthest = 0.0f;
    for (std::size_t v = 0; v < garment.positions.size(); ++v)
      farthest = std::max(farthest, glm::length(result->positions[v] - garment.positions[v]));
    fmt::print("{}: {} vertices, the farthest moved {} m, {} pushed out (largest push {} m)\n", terminal_text(garment.name),
               garment.positions.size(), fixed_text(farthest, 4), result->moved, fixed_text(result->max_push, 4));
    // Moved out after the report above, which still reads these positions. The order is that of
    // the garment's primitives, by which the new positions are matched when the file is written.
    refit_positions.push_back(std::move(result->positions));
  }
  if (args.size() == 5) {
    auto glb = red4::write_glb_positions(files[2].mesh, refit_positions);
    if (!glb) {
      fmt::print(stderr, "{}\n", terminal_lines(glb.error().display()));
      return 1;
    }
    // Without --out the command ends with its report and touches no file.
    if (auto written = write_glb_file(args[4], *glb); !written) {
      fmt::print(stderr, "{}\n", terminal_text(written.error()));
      return 1;
    }
    fmt::print("wrote {}\n", terminal_text(args[4]));
  }
  return 0;
}

const DevCommand kRefit({"refit"}, "BODY_GLB SHAPED_GLB GARMENT_GLB [--out FILE]",
                        "refit a garment's glTF from a body to the body shaped", run_refit);

}  // namespace
}  // namespace tvl::dev
