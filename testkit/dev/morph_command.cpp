// corvane-dev morph SLIDER_SET BODY_GLB [--profile N | --body DEPOT_PATH] [--set ID=VALUE]...
// [--out FILE]: compiles a slider-set profile against a body's glTF binary, shapes it with
// the given slider values (the others at their defaults) and says how far it moved; --out
// writes the shaped body as a glTF binary.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/glb/geometry.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/glb_file.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

// Shapes a body read from a GLB file with one slider-set profile and measures the result against
// the positions it started from. run_morph parses all options before it opens a file, so those
// mistakes end with status 2, while unreadable input, an unknown profile or slider, and failed
// compiling or writing end with 1. The set is cut to the body, compiled against its submeshes and
// evaluated with the given values. The parsed mesh is kept to the end because the optional output
// file is made from it and the shaped positions.
constexpr const char* kMorphUsage =
    "usage: corvane-dev morph SLIDER_SET BODY_GLB [--profile N | --body DEPOT_PATH] [--set ID=VALUE]... [--out FILE]\n";

// `message` holds outside text already escaped.
int morph_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev morph: {}\n{}", message, kMorphUsage);
  return 2;
}

int run_morph(const std::vector<std::string>& args) {
  if (args.size() < 2) return morph_usage("a slider set and a body are needed");
  std::optional<std::size_t> profile;
  std::optional<std::string> body_path, out;
  morph::SliderValues values;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Each option takes a value, so this test runs before the name is looked at; an unknown option
    // in last place is reported as lacking its value.
    if (i + 1 >= args.size()) return morph_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    const std::string& value = args[++i];
    if (option == "--profile") {
      std::size_t number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      // from_chars stops at the first character it cannot use, so the end is compared too: `2x`
      // parses as 2 but stops at the x and is refused.
      if (error != std::errc() || end != value.data() + value.size()) return morph_usage(fmt::format("bad profile number `{}`", terminal_text(value)));
      profile = number;
    } else if (option == "--body") {
      body_path = value;
    } else if (option == "--set") {
      const std::size_t equals = value.find('=');
      float number = 0.0f;
      // A null pointer marks a missing `=`; the test below checks it first, before the placeholder
      // result is looked at.
      const char* first = equals == std::string::npos ? nullptr : value.data() + equals + 1;
      const auto parsed = first ? std::from_chars(first, value.data() + value.size(), number) : std::from_chars_result{};
      // from_chars also accepts `inf` and `nan`, which isfinite keeps out of the slider values.
      if (!first || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || !std::isfinite(number))
        return morph_usage(fmt::format("`--set {}` is not ID=VALUE", terminal_text(value)));
      // The id ends at the first `=`: `a=0.5` stores 0.5 under `a`, while `a=b=1` was refused
      // above because `b=1` is no number. A repeated id keeps its last value.
      values[value.substr(0, equals)] = number;
    } else if (option == "--out") {
      out = value;
    } else {
      return morph_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    }
  }

  auto slider_set = config::load_slider_set(args[0]);
  if (!slider_set) {
    fmt::print(stderr, "{}\n", terminal_text(config::fmt_config_error(slider_set.error())));
    return 1;
  }
  auto body = read_glb_file(args[1]);
  if (!body) {
    fmt::print(stderr, "{}\n", terminal_text(body.error()));
    return 1;
  }
  // The lookup runs after all options are read and replaces any number from --profile, whatever
  // their order on the command line.
  if (body_path) {
    profile = config::find_profile_for_depot_path(*slider_set, *body_path);
    if (!profile) {
      fmt::print(stderr, "{} has no profile for {}\n", terminal_text(args[0]), terminal_text(*body_path));
      return 1;
    }
  }
  // With neither option the first profile is used. The bounds test that follows must precede the
  // indexing, and it also refuses a set without profiles.
  const std::size_t chosen = profile.value_or(0);
  if (chosen >= slider_set->profile.size()) {
    fmt::print(stderr, "{} has {} profiles; there is no profile {}\n", terminal_text(args[0]), slider_set->profile.size(),
               chosen);
    return 1;
  }
  const config::Profile& profile_record = slider_set->profile[chosen];
  // A mistyped id is an error here, so it cannot pass for a slider that moves nothing.
  for (const auto& [id, value] : values) {
    const bool known = std::any_of(profile_record.slider.begin(), profile_record.slider.end(),
                                   [&](const config::Slider& slider) { return slider.id == id; });
    if (!known) {
      fmt::print(stderr, "profile {} has no slider `{}`\n", chosen, terminal_text(id));
      return 1;
    }
  }

  std::vector<morph::Submesh> mesh;
  // The names, positions and indices are moved out of the list glb_submeshes returns, so
  // body->mesh stays whole for writing the output.
  for (red4::Submesh& submesh : red4::glb_submeshes(body->mesh))
    mesh.push_back({std::move(submesh.name), std::move(submesh.positions), std::move(submesh.indices)});
  // the set cut to the body's own submeshes, as a build fits it: a set that also shapes V's
  // joined arms (their submeshes follow the body's) keeps its body part
  const config::SliderConfig own =
      red4::trim_morph_set_to_submeshes(*slider_set, chosen, static_cast<std::uint32_t>(mesh.size()));
  auto model = morph::compile_morph_for_authored_mesh(own, chosen, mesh);
  if (!model) {
    fmt::print(stderr, "{}\n", terminal_text(config::fmt_config_error(model.error())));
    return 1;
  }
  const morph::MorphedPositions shaped =
      morph::evaluate_morph(*model, morph::values_with_defaults(profile_record, values));

  std::size_t vertices = 0, moved = 0;
  float largest = 0.0f;
  for (std::size_t s = 0; s < mesh.size(); ++s)
    for (std::size_t v = 0; v < mesh[s].positions.size(); ++v) {
      // Submeshes and vertices are paired by index, so the evaluated positions must keep the order
      // and counts of the mesh that was compiled.
      const float distance = glm::length(shaped[s][v] - mesh[s].positions[v]);
      ++vertices;
      // The comparison adds 0 or 1. Shifts up to a millionth of a metre count as unmoved, yet they
      // still take part in the largest distance.
      moved += distance > 1e-6f;
      largest = std::max(largest, distance);
    }
  fmt::print("profile {} \"{}\": {} submeshes, {} sliders, {} set\n", chosen, terminal_text(profile_record.name), mesh.size(),
             profile_record.slider.size(), values.size());
  // With four decimals, a shift of 0.00002 m counts as moved although the farthest distance reads
  // as zero.
  fmt::print("moved {} of {} vertices, the farthest {} m\n", moved, vertices, fixed_text(largest, 4));
  if (out) {
    auto glb = red4::write_glb_positions(body->mesh, shaped);
    if (!glb) {
      fmt::print(stderr, "{}\n", terminal_lines(glb.error().display()));
      return 1;
    }
    // The bytes go through a temporary sibling file, so a failed write is reported without a
    // half-written file at the given path.
    if (auto written = write_glb_file(*out, *glb); !written) {
      fmt::print(stderr, "{}\n", terminal_text(written.error()));
      return 1;
    }
    fmt::print("wrote {}\n", terminal_text(*out));
  }
  return 0;
}

const DevCommand kMorph({"morph"}, "SLIDER_SET BODY_GLB [--profile N | --body DEPOT_PATH] [--set ID=VALUE]... [--out FILE]",
                        "shape a body's glTF with a slider-set profile and slider values", run_morph);

}  // namespace
}  // namespace tvl::dev
