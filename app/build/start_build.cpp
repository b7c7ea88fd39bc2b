// Starting a build: the refusals in the order they are tested, the job copied out of the App,
// and the build thread.
//
// [SECTION] Wardrobe plans
// [SECTION] The bodies a build writes
// [SECTION] Starting
#include "app/build/start_build.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/build/build_task.h"
#include "app/build/includes.h"
#include "app/build/unique_v.h"
#include "app/kit/settings/user_folders.h"
#include "app/wardrobe/listing.h"
#include "app/model/wardrobe/refit_choice.h"
#include "core/base/log.h"
#include "core/base/worker.h"
#include "core/config/profile_match.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/build_driver.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/glb/geometry.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::build {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStillListingReason = "the garments are still being listed; deploy again in a moment";

// The body group of a V group.
bodies::BodyGroup body_group_of_v(red4::VGroup group) {
  return group == red4::VGroup::Female ? bodies::BodyGroup::female_v() : bodies::BodyGroup::male_v();
}

// The selected slider set's profile for the loaded body; null when there is none.
const config::Profile* selected_profile(const App& app) {
  const bodies::Shaping& shaping = app.shaping;
  if (!shaping.selected_slider_set || *shaping.selected_slider_set >= shaping.slider_sets.size()) return nullptr;
  const config::SliderConfig& set = shaping.slider_sets[*shaping.selected_slider_set];
  if (shaping.profile_index >= set.profile.size()) return nullptr;
  return &set.profile[shaping.profile_index];
}

// The loaded body's nipple effects under the selected profile and the live values.
red4::NippleEffects loaded_nipple_effects(const App& app) {
  const config::Profile* profile = selected_profile(app);
  return profile ? red4::nipple_effect_values(*profile, app.shaping.slider_values) : red4::NippleEffects{};
}

// The loaded body's shape: its parts (arms joined after its own), first-LOD mask and `positions`.
red4::ShapedBody loaded_shaped_body(const bodies::LoadedBody& loaded, red4::MorphedPositions positions) {
  const std::size_t arm_submeshes =
      loaded.walk_arms ? loaded.parts.size() - loaded.walk_arms->join.first_arm_submesh : 0;
  return red4::make_shaped_body(loaded.parts, loaded.first_lod, std::move(positions), arm_submeshes);
}

// What start_build reads of the loaded body, settled once.
struct LoadedSnapshot {
  const bodies::LoadedBody* body = nullptr;
  std::optional<std::size_t> index;  // its row in the body list
  bool included = false;             // ticked and reshaped
  bodies::SharedPositions shaped;    // the preview's shaped positions, arms joined
};

// [SECTION] Wardrobe plans

// The slider set a body other than the loaded one is fitted to the garments with: the one it was
// edited with when it has stored values, else the selected set when it covers the body, else the
// first set that does; and that set's profile for the body.
std::optional<std::pair<std::size_t, std::size_t>> fit_body_slider_set(const App& app, const BodyEntry& entry,
                                                                        const bodies::BodyEdits* stored) {
  const std::string depot_path = red4::normalize_depot_path(entry.depot_path);
  const auto covering = [&](std::size_t set) { return config::find_profile_for_depot_path(app.shaping.slider_sets[set], depot_path); };
  std::optional<std::size_t> set;
  if (stored && !stored->values.empty()) {
    set = bodies::find_slider_set_for_body(app, stored->config_path, stored->config_name, entry.depot_path);
  } else if (app.shaping.selected_slider_set && *app.shaping.selected_slider_set < app.shaping.slider_sets.size() &&
             covering(*app.shaping.selected_slider_set)) {
    set = app.shaping.selected_slider_set;
  } else {
    for (std::size_t i = 0; i < app.shaping.slider_sets.size() && !set; ++i)
      if (covering(i)) set = i;
  }
  if (!set) return std::nullopt;
  const std::optional<std::size_t> profile = covering(*set);
  if (!profile) return std::nullopt;
  return std::pair(*set, *profile);
}

// The body a V group's garments are refit to, or the reason there is none.
std::expected<red4::FitBody, std::string> wardrobe_fit_body(App& app, red4::VGroup group,
                                                            const project::GroupSettings& settings,
                                                            const LoadedSnapshot& loaded) {
  const std::string depot_path = bodies::player_body_path(group == red4::VGroup::Female, settings.wardrobe.fit);
  // the ticked body of that file, else the game's own at its defaults
  std::optional<std::size_t> found;
  bool at_defaults = false;
  for (std::size_t i = 0; i < app.body_list.entries.size() && !found; ++i) {
    if (red4::normalize_depot_path(app.body_list.entries[i].depot_path) == depot_path && bodies::is_included(app, app.body_list.entries[i]))
      found = i;
  }
  for (std::size_t i = 0; i < app.body_list.entries.size() && !found; ++i) {
    if (!app.body_list.entries[i].imported && red4::normalize_depot_path(app.body_list.entries[i].depot_path) == depot_path) {
      found = i;
      at_defaults = true;
    }
  }
  // skip_wardrobe puts the group label in front; naming it here too would read it twice
  if (!found) return std::unexpected(std::string("there is no player body to refit to"));

  const BodyEntry& entry = app.body_list.entries[*found];
  if (!at_defaults && found == loaded.index) {
    red4::FitBody::Loaded fit{loaded_shaped_body(*loaded.body, *loaded.shaped), std::nullopt};
    if (!entry.imported) fit.nipples = red4::FitNipples{entry.depot_path, loaded_nipple_effects(app)};
    return red4::FitBody{std::move(fit)};
  }

  const auto stored = at_defaults ? app.body_list.other_bodies.end() : app.body_list.other_bodies.find(body_key(entry));
  const bodies::BodyEdits* edits = stored == app.body_list.other_bodies.end() ? nullptr : &stored->second;
  const auto set = fit_body_slider_set(app, entry, edits);
  if (!set) return std::unexpected(fmt::format("{}: no slider set covers it", entry.label));
  config::SliderConfig slider_set = app.shaping.slider_sets[set->first];
  // The set's folder stays: its delta files are read from it when the build compiles the set.
  slider_set.path.clear();
  return red4::FitBody{red4::FitBody::Stored{red4::BuildBody{
      entry.label, entry.depot_path, entry.imported, std::move(slider_set), edits ? edits->values : morph::SliderValues{},
      set->second}}};
}

// The garments of the live group: the ticked ones listed, or why there are none.
std::expected<std::optional<red4::GarmentSource>, std::string> live_garments(const App& app) {
  std::vector<red4::GarmentFile> garments = wardrobe::garments_to_refit(app.wardrobe);
  if (!garments.empty()) return red4::GarmentSource{red4::GarmentSource::Listed{std::move(garments)}};
  if (!wardrobe::garments_are_listed(app)) return std::unexpected(std::string(kStillListingReason));
  if (app.wardrobe.scan_error)
    return std::unexpected(fmt::format("listing the garments failed ({}); rescan in Manage Wardrobe", *app.wardrobe.scan_error));
  return std::nullopt;
}

// A V group's wardrobe plan.
red4::WardrobePlan wardrobe_plan(App& app, red4::VGroup group, const LoadedSnapshot& loaded) {
  const bodies::BodyGroup body_group = body_group_of_v(group);
  const project::GroupSettings settings = bodies::body_group_settings(app, body_group);
  if (!settings.wardrobe.refit) return red4::WardrobePlan{red4::WardrobePlan::Off{}};

  red4::GarmentSource source;
  if (app.body_list.live_group == body_group) {
    auto listed = live_garments(app);
    if (!listed) return skip_wardrobe(group, listed.error());
    if (!*listed) return red4::WardrobePlan{red4::WardrobePlan::Off{}};
    source = std::move(**listed);
  } else {
    source.source = red4::GarmentSource::Stored{settings.wardrobe.enabled, app.env.game && app.env.game->phantom_liberty};
  }

  auto fit = wardrobe_fit_body(app, group, settings, loaded);
  if (!fit) return skip_wardrobe(group, fit.error());
  return red4::WardrobePlan{red4::WardrobePlan::Refit{
      red4::WardrobeRequest{std::move(source), settings.wardrobe.params, std::make_unique<red4::FitBody>(std::move(*fit))}}};
}

// [SECTION] The bodies a build writes

// The game file a body writes: its profile's output path, else its depot path; normalised.
std::string written_game_file(const config::Profile* profile, std::string_view depot_path) {
  return red4::normalize_depot_path(profile && profile->output_path ? *profile->output_path : depot_path);
}

// The breast-size family of the built bodies, or the refusal of imported and game bodies of it
// built together.
std::expected<std::optional<red4::BodyVariants>, std::string> built_body_family(std::span<const red4::BuildBody> bodies,
                                                                               const LoadedSnapshot& loaded) {
  struct Kept {
    red4::BodyVariants family;
    bool imported = false;
  };
  std::vector<Kept> kept;
  for (const red4::BuildBody& body : bodies)
    if (auto family = red4::body_variants_of(body.depot_path)) kept.push_back({std::move(*family), body.import_folder.has_value()});
  if (loaded.included)
    if (auto family = red4::body_variants_of(loaded.body->entry.depot_path))
      kept.push_back({std::move(*family), loaded.body->entry.imported.has_value()});
  const bool any_imported = std::ranges::any_of(kept, [](const Kept& k) { return k.imported; });
  const auto game_body = std::ranges::find_if(kept, [](const Kept& k) { return !k.imported; });
  if (any_imported && game_body != kept.end())
    return std::unexpected(std::string(
        "an imported body replaces the plain feminine body, so her breast sizes can't be built with it; untick them "
        "(or the imported body) in Body > Manage Bodies"));
  if (game_body == kept.end()) return std::nullopt;
  return std::move(game_body->family);
}

// The refusal of two built bodies writing one game file, the earlier body named first (the
// loaded body comes last); nothing when every file is written once.
std::optional<std::string> same_file_refusal(std::span<const red4::BuildBody> bodies, const App& app,
                                             const LoadedSnapshot& loaded) {
  std::vector<std::pair<std::string, std::string_view>> written;  // (game file, label)
  for (const red4::BuildBody& body : bodies) {
    const config::Profile* profile =
        body.profile < body.slider_set.profile.size() ? &body.slider_set.profile[body.profile] : nullptr;
    written.emplace_back(written_game_file(profile, body.depot_path), body.label);
  }
  if (loaded.included)
    written.emplace_back(written_game_file(selected_profile(app), loaded.body->entry.depot_path), loaded.body->entry.label);
  for (std::size_t later = 1; later < written.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (written[earlier].first != written[later].first) continue;
      return fmt::format("{} and {} both replace the same game file; untick one of them in Body > Manage Bodies",
                         written[earlier].second, written[later].second);
    }
  }
  return std::nullopt;
}

// The loaded body's mesh for the mod: its glTF rewritten with the shaped positions, imported over
// its own mesh at the profile's output path (else its depot path).
red4::BuildMesh loaded_build_mesh(const App& app, const bodies::LoadedBody& loaded, std::vector<std::uint8_t> glb) {
  red4::BuildMesh mesh;
  mesh.source = loaded.source.mesh;
  const config::Profile* profile = selected_profile(app);
  mesh.depot_path = profile && profile->output_path ? *profile->output_path : loaded.entry.depot_path;
  mesh.glb = red4::GlbSource::from_bytes(std::move(glb));
  if (loaded.entry.imported) {
    fs::path morphtarget = loaded.source.mesh;
    morphtarget.replace_extension("morphtarget");
    std::error_code error;
    if (fs::is_regular_file(morphtarget, error)) mesh.morphtarget = std::move(morphtarget);
  }
  mesh.has_morphtarget = true;
  mesh.must_change = true;
  return mesh;
}

// [SECTION] Starting

// A refusal's text: the error's own words (an I/O error with its "io: " prefix).
std::string refusal_text(const red4::Red4Error& error) {
  return error.kind() == red4::Red4Error::Kind::Io ? error.display() : error.text();
}

// The checks before anything is copied: an export's target, then the tools, the body and its set.
std::optional<std::string> refuse_before_snapshot(App& app, const BuildDestination& destination) {
  if (const auto* exported = std::get_if<BuildDestination::Export>(&destination.where)) {
    const std::optional<fs::path> game_dir = app.env.game ? std::optional(app.env.game->dir) : std::nullopt;
    if (auto refused = red4::refuse_protected_output(game_dir, exported->path); !refused) return refusal_text(refused.error());
    if (auto refused = red4::check_save_target(exported->path); !refused) return refusal_text(refused.error());
  }
  // a name no file system takes is refused before any work, not after the build
  if (auto refused = red4::mod_name_length_refusal(app.build.mod_name)) return refused;
  bodies::sync_body_variants(app);
  refresh_unique_v_framework(app);
  if (!app.env.game) return "set the game folder first";
  if (!app.env.wolvenkit_cli) return "set the WolvenKit CLI first";
  if (!app.shaping.loaded) return "no body loaded";
  // a selection past the list (the sets were loaded again) selects nothing
  const std::optional<std::size_t> selected = app.shaping.selected_slider_set;
  if (!selected || *selected >= app.shaping.slider_sets.size()) return "no configuration selected";
  return std::nullopt;
}

}  // namespace

red4::WardrobePlan skip_wardrobe(red4::VGroup group, std::string_view reason) {
  std::string text = fmt::format("{}: {}", red4::label_of(group), reason);
  TVL_INFO(red4::kBuildLogTarget, "wardrobe not refit: {}", text);
  return red4::WardrobePlan{red4::WardrobePlan::Skipped{std::move(text)}};
}

std::vector<red4::GroupPhysicsRequest> group_physics_requests(std::span<const red4::VGroup> physics_groups,
                                                              const App& app) {
  std::vector<red4::GroupPhysicsRequest> requests;
  for (const red4::VGroup group : physics_groups) {
    const project::GroupPhysics physics = bodies::body_group_settings(app, body_group_of_v(group)).physics;
    requests.push_back({group, physics.breasts, physics.glutes});
  }
  return requests;
}

std::vector<red4::ImportedPhysicsBody> imported_physics_bodies(std::span<const std::size_t> indices,
                                                               std::span<const BodyEntry> bodies,
                                                               const BodyEntry& loaded,
                                                               const red4::MorphedPositions& loaded_positions) {
  std::vector<red4::ImportedPhysicsBody> requests;
  for (const std::size_t index : indices) {
    const BodyEntry& entry = bodies[index];
    if (!entry.imported) continue;
    fs::path glb_file = red4::depot_to_local_path(*entry.imported, entry.depot_path);
    glb_file.replace_extension("glb");
    std::optional<red4::MorphedPositions> shaped;
    if (entry == loaded) shaped = loaded_positions;
    requests.push_back({body_key(entry), entry.label, entry.depot_path, std::move(glb_file), std::move(shaped)});
  }
  return requests;
}

red4::BuildResult<red4::BuildSummary> run_build_driver(BuildJob job) {
  std::vector<std::string> body_keys;
  body_keys.reserve(job.build.bodies.size());
  for (const red4::BuildBody& body : job.build.bodies)
    body_keys.push_back(body_key(BodyEntry{body.label, body.depot_path, body.import_folder}));
  const red4::StatusFn status = status_sender(job.sender);
  const std::vector<settings::ImportedGarments>& imported = job.imported_garments;
  const red4::GarmentLister list_garments = [&imported](const red4::PipelineContext& ctx, red4::VGroup group,
                                                        const red4::GarmentSource::Stored& stored,
                                                        const red4::StatusFn& sent) {
    return wardrobe::list_garments_for_build(ctx, group == red4::VGroup::Female, stored.phantom_liberty,
                                             stored.selection, imported, sent);
  };
  return red4::run_build_job(std::move(job.build), body_keys, settings::data_folder(), status, list_garments);
}

JobMessage run_build_thread(BuildJob job, const BuildDriver& driver) {
  red4::BuildResult<red4::BuildSummary> result = driver ? driver(std::move(job)) : run_build_driver(std::move(job));
  return JobMessage{job::ModBuilt{std::move(result)}};
}

std::optional<std::string> start_build(App& app, BuildDestination destination) {
  return start_build_with(app, std::move(destination), {});
}

std::optional<std::string> start_build_with(App& app, BuildDestination destination, const BuildStartSeams& seams) {
  if (auto refused = refuse_before_snapshot(app, destination)) return refused;

  // what the build includes
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  const BuildIncludes includes = summarize_build_includes(rows, app.body_list.include_map, app);
  if (includes.groups.empty())
    return "nothing to build: no body is included. Tick the bodies to build in Body > Manage Bodies (a body ticks "
           "itself when you first move one of its sliders)";

  LoadedSnapshot loaded;
  loaded.body = &*app.shaping.loaded;
  const auto loaded_row = std::ranges::find(app.body_list.entries, loaded.body->entry);
  if (loaded_row != app.body_list.entries.end()) loaded.index = static_cast<std::size_t>(loaded_row - app.body_list.entries.begin());
  loaded.included = loaded.index && std::ranges::find(includes.reshaped, *loaded.index) != includes.reshaped.end();
  // always present once a body is loaded
  loaded.shaped = *bodies::shaped_positions(app);

  red4::BuildJob job;
  job.not_ticked = bodies::row_labels(rows, includes.unticked_edited);
  std::ranges::sort(job.not_ticked);

  // the other bodies, each from its stored edits
  for (const std::size_t index : includes.reshaped) {
    if (index == loaded.index) continue;
    const auto stored = app.body_list.other_bodies.find(rows[index].key);
    if (stored == app.body_list.other_bodies.end()) continue;  // not modified: cannot be among the reshaped
    auto body = snapshot_build_body(app, app.body_list.entries[index], stored->second);
    if (!body) return body.error();
    job.bodies.push_back(std::move(*body));
  }

  for (const red4::VGroup group : includes.wardrobe_groups) job.wardrobe.emplace_back(group, wardrobe_plan(app, group, loaded));
  job.physics = group_physics_requests(includes.physics_groups, app);
  for (const red4::VGroup group : includes.wardrobe_groups) {
    const project::GroupPhysics physics = bodies::body_group_settings(app, body_group_of_v(group)).physics;
    if (physics.enabled && physics.cloth_in_mod && physics.wardrobe > 0.01f)
      job.cloth[group == red4::VGroup::Female] = physics.wardrobe;
  }
  TVL_INFO(red4::kBuildLogTarget, "{}", build_includes_log_text(includes, app.body_list.include_map, rows));

  // the bodies' game files
  auto family = built_body_family(job.bodies, loaded);
  if (!family) return family.error();
  job.variants = std::move(*family);
  job.loaded_is_variant = job.variants && loaded.included && !loaded.body->entry.imported &&
                          red4::body_variants_contain(*job.variants, red4::normalize_depot_path(loaded.body->entry.depot_path));
  if (auto refused = same_file_refusal(job.bodies, app, loaded)) return refused;

  // the loaded body: its shaped positions without the joined arms, written into its glTF
  red4::BodyAndArmPositions split = red4::body_positions_with_arms(loaded.body->walk_arms, *loaded.shaped);
  job.imported_physics = imported_physics_bodies(includes.physics_imported, app.body_list.entries, loaded.body->entry, split.body);
  if (loaded.included) {
    auto glb = red4::write_glb_positions(loaded.body->glb, split.body);
    if (!glb) return refusal_text(glb.error());
    if (loaded.body->walk_arms) job.loaded_shape.emplace(loaded_shaped_body(*loaded.body, *loaded.shaped), loaded.body->walk_arms);
    job.loaded = loaded_build_mesh(app, *loaded.body, std::move(*glb));
  }
  job.fit_params = {bodies::body_group_settings(app, bodies::BodyGroup::female_v()).wardrobe.params,
                    bodies::body_group_settings(app, bodies::BodyGroup::male_v()).wardrobe.params};

  // the rest of the job
  job.loaded_depot_path = loaded.body->entry.depot_path;
  job.loaded_positions = std::move(split.body);
  if (app.build.unique_v_rig && app.build.unique_v_framework && app.build.unique_v_framework->legacy)
    job.unique_v = red4::unique_v_archive_for_build(*app.build.unique_v_framework->legacy);
  job.nipples = loaded_nipple_effects(app);
  job.slider_set_source = red4::display_path(app.shaping.slider_sets[*app.shaping.selected_slider_set].folder);
  job.game = *app.env.game;
  job.mod_name = app.build.mod_name;
  job.wolvenkit = app.env.wolvenkit_cli;
  job.reshaped_count = job.bodies.size() + (loaded.included ? 1 : 0);
  job.loaded_included = loaded.included;
  job.loaded_imported = loaded.body->entry.imported.has_value();
  job.exporting = std::holds_alternative<BuildDestination::Export>(destination.where);
  job.destination = std::move(destination);

  // busy, banner and showcase, then the thread
  app.build.banner = BannerState{.started = monotonic_now(app), .ended = std::nullopt, .exporting = job.exporting};
  wardrobe::start_build_showcase(app, seams.showcase);
  // std::function copies its target: the move-only job travels in a shared holder
  auto held = std::make_shared<BuildJob>(BuildJob{app.tasks.job_sender, std::move(job), app.settings.imported_garments});
  TaskWork work = [held, driver = seams.driver](const JobSender&) { return run_build_thread(std::move(*held), driver); };
  TaskFailure failure = [](std::string text) {
    return JobMessage{job::ModBuilt{std::unexpected(red4::BuildError(std::move(text)))}};
  };
  const TaskStart start{.busy_text = std::string(kBuildingModText)};
  if (auto refused = start_build_task(app, start, std::move(work), std::move(failure), seams.spawner)) {
    // start_task has cleared the busy text and shows the error
    app.build.banner.reset();
    wardrobe::stop_showcase(app);
    return refused;
  }
  // a build an agent starts while a prompt asks leaves the prompt in place
  if (!app.build.deploy.asking()) app.build.deploy.stage = DeployBuilding{};
  return std::nullopt;
}

}  // namespace tvl::app::build
