// corvane-dev wardrobe [GAME_DIR] CACHE_DIR BODY_DEPOT_PATH SLIDER_SET [--set ID=VALUE]... [--cloth]:
// one V group's wardrobe as a build makes it: the group's garments listed as the build lists
// them (every garment of the body kind, no selection), the body shaped from the slider set and
// the values, every garment refit into the cache's wardrobe work folder and, with --cloth, the
// loose ones laid out with their cloth built (intensity 1). Every text the stages send is
// printed as "sent: {}" in the order sent, then what they made (with each garment's "shape:"
// line) and "time: {step} {seconds} s".
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/model/wardrobe/refit_choice.h"
#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/refit/push_out.h"
#include "red4/build/cloth_stage.h"
#include "red4/build/player_bodies.h"
#include "red4/build/wardrobe_stage.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/mesh_precision.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWardrobeUsage =
    "usage: corvane-dev wardrobe [GAME_DIR] CACHE_DIR BODY_DEPOT_PATH SLIDER_SET [--set ID=VALUE]... [--cloth]\n";
// The arguments before the options in the full form, GAME_DIR included.
constexpr std::size_t kWardrobeLeading = 4;
// The cloth multiplier of a group at its default.
constexpr float kClothIntensity = 1.0f;

// `message` holds outside text already escaped.
int wardrobe_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev wardrobe: {}\n{}", message, kWardrobeUsage);
  return 2;
}

// The game body's label, else its file name.
std::string body_label(std::string_view depot_path) {
  const std::string normalized = red4::normalize_depot_path(depot_path);
  for (const red4::GameBody& body : red4::GAME_BODIES)
    if (body.depot_path == normalized) return std::string(body.label);
  return normalized.substr(normalized.rfind('\\') + 1);
}

// Prints every text on standard output as "sent: {}", one at a time (pool threads send too).
red4::StatusFn print_sent() {
  auto lock = std::make_shared<std::mutex>();
  return [lock](std::string_view text) {
    const std::lock_guard guard(*lock);
    fmt::print("sent: {}\n", terminal_lines(text));
    std::fflush(stdout);
  };
}

// Seconds since `start`, and `start` moved to now.
double lap(std::chrono::steady_clock::time_point& start) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - start).count();
  start = now;
  return seconds;
}

// "shape: {depot path} turned: {n} {changed|unchanged}": how many triangles the refit turned by
// more than 90° and whether the refit glTF is still the garment's own (below the game's grid),
// as the mod build would judge it; "shape: {depot path} unreadable" when a glTF cannot be read.
void print_refit_shape(const red4::RefitOutput& output) {
  auto before = red4::read_glb_mesh_file(output.file.glb);
  auto after = red4::read_glb_mesh_file(output.refit_glb);
  if (!before || !after || before->primitives.size() != after->primitives.size()) {
    fmt::print("shape: {} unreadable\n", terminal_text(output.file.depot_path));
    return;
  }
  std::size_t turned = 0;
  for (std::size_t i = 0; i < before->primitives.size(); ++i) {
    const std::vector<glm::vec3> from = red4::primitive_positions(*before, before->primitives[i]);
    const std::vector<glm::vec3> to = red4::primitive_positions(*after, after->primitives[i]);
    turned += refit::count_turned_triangles(from, to, before->primitives[i].indices);
  }
  const bool unchanged = red4::compare_mesh_content(*before, *after) != red4::MeshContentChange::Changed;
  fmt::print("shape: {} turned: {} {}\n", terminal_text(output.file.depot_path), turned, unchanged ? "unchanged" : "changed");
}

int run_wardrobe(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, kWardrobeLeading);
  if (args.size() < 3) return wardrobe_usage("a cache folder, a body's depot path and a slider set are needed");
  const std::string& depot_path = args[1];
  const std::string& slider_set_path = args[2];
  morph::SliderValues values;
  bool cloth = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--cloth") {
      cloth = true;
      continue;
    }
    if (option != "--set") return wardrobe_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    if (i + 1 >= args.size()) return wardrobe_usage("`--set` needs a value");
    const std::string& value = args[++i];
    const std::size_t equals = value.find('=');
    float number = 0.0f;
    const char* end = value.data() + value.size();
    if (equals == std::string::npos || equals == 0) return wardrobe_usage(fmt::format("`--set {}` is not ID=VALUE", terminal_text(value)));
    const auto [stop, error] = std::from_chars(value.data() + equals + 1, end, number);
    if (error != std::errc() || stop != end) return wardrobe_usage(fmt::format("`--set {}`: not a number", terminal_text(value)));
    values[value.substr(0, equals)] = number;
  }
  const std::optional<red4::VGroup> group = red4::player_body_group(depot_path);
  if (!group) return wardrobe_usage(fmt::format("{} is not one of V's bodies; only V's groups have a wardrobe", terminal_text(depot_path)));

  // the body as a build stores it
  auto set = config::load_slider_set(slider_set_path);
  if (!set) {
    fmt::print(stderr, "{}\n", terminal_lines(config::fmt_config_error(set.error())));
    return 1;
  }
  const auto profile = config::find_profile_for_depot_path(*set, depot_path);
  if (!profile) return wardrobe_usage(fmt::format("{} has no profile for {}", terminal_text(slider_set_path), terminal_text(depot_path)));
  const config::Profile& record = set->profile[*profile];
  for (const auto& [id, value] : values)
    if (std::none_of(record.slider.begin(), record.slider.end(), [&](const config::Slider& s) { return s.id == id; }))
      return wardrobe_usage(fmt::format("profile {} has no slider `{}`", *profile, terminal_text(id)));
  red4::FitBody fit{red4::FitBody::Stored{
      red4::BuildBody{body_label(depot_path), red4::normalize_depot_path(depot_path), std::nullopt, std::move(*set),
                      std::move(values), *profile}}};

  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  const red4::PipelineContext ctx = setup->context();
  const red4::StatusFn status = print_sent();
  const bool female = *group == red4::VGroup::Female;
  auto start = std::chrono::steady_clock::now();

  auto garments = app::wardrobe::list_garments_for_build(ctx, female, setup->game.phantom_liberty, std::nullopt, {}, status);
  if (!garments) return fail(garments.error());
  fmt::print("garments: {}\n", garments->size());
  const double listing = lap(start);
  if (garments->empty()) {
    fmt::print("no garments; nothing to refit\n");
    return 0;
  }

  auto wardrobe = red4::refit_wardrobe_stage(fit, *garments, refit::RefitParams{}, *group, ctx, status);
  if (!wardrobe) {
    fmt::print(stderr, "{}\n", terminal_lines(wardrobe.error().chain_text()));
    return 1;
  }
  const double refit = lap(start);
  for (const red4::RefitOutput& output : wardrobe->refit)
    fmt::print("refit: {} glb: {}\n", terminal_text(output.file.depot_path), terminal_text(red4::display_path(output.refit_glb)));
  for (const red4::RefitOutput& output : wardrobe->refit) print_refit_shape(output);
  for (const std::string& failure : wardrobe->failures) fmt::print("failed: {}\n", terminal_lines(failure));
  fmt::print("bumps: {}\n", wardrobe->target.nipple_bumps.size());

  std::optional<double> laid_out;
  if (cloth) {
    const red4::ClothStageInput input{*group, kClothIntensity, wardrobe->refit, wardrobe->target, wardrobe->body_positions};
    auto made = red4::lay_out_wardrobe_cloth(ctx, input, status);
    if (!made) {
      fmt::print(stderr, "{}\n", terminal_lines(made.error().chain_text()));
      return 1;
    }
    laid_out = lap(start);
    for (const auto& [garment, bones] : made->per_garment) fmt::print("cloth: {} bones: {}\n", terminal_text(garment), bones);
    for (const red4::ExtraFile& file : made->cloth) fmt::print("cloth file: {}\n", terminal_text(file.depot_path));
    for (const std::string& failure : made->failures) fmt::print("cloth failed: {}\n", terminal_lines(failure));
  }
  fmt::print("time: listing {:.3f} s\n", listing);
  fmt::print("time: refit {:.3f} s\n", refit);
  if (laid_out) fmt::print("time: cloth {:.3f} s\n", *laid_out);
  return 0;
}

const DevCommand kWardrobe({"wardrobe"}, "[GAME_DIR] CACHE_DIR BODY_DEPOT_PATH SLIDER_SET [--set ID=VALUE]... [--cloth]",
                           "refit every garment of a V body's kind to the shaped body as a build does (the cache's\n"
                           "      refit/wardrobe folder), with --cloth also the loose garments' cloth; prints every text sent,\n"
                           "      what was made and the time of each step",
                           run_wardrobe);

}  // namespace
}  // namespace tvl::dev
