// The build, deploy and export tools and their snapshot sections.
#include "app/build/tools.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/build_answers.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/build/body_files.h"
#include "app/build/build_pane.h"
#include "app/build/deploy.h"
#include "app/build/deploy_check.h"
#include "app/build/export_body.h"
#include "app/build/export_choices.h"
#include "app/build/export_job.h"
#include "app/build/group_wardrobe.h"
#include "app/build/includes.h"
#include "app/build/output_target.h"
#include "app/build/start_build.h"
#include "app/project/fingerprint.h"
#include "app/base/status_row.h"
#include "app/wardrobe/listing.h"
#include "red4/mods/moved_mods.h"

namespace tvl::app::build {

namespace {

using bodies::BodyGroup;

// [SECTION] Texts

constexpr std::string_view kDeployCheckStartedText =
    "deploy check started, as the Deploy button runs it: poll get_state; while busy it checks, then either `dialog` "
    "asks (conflict: check_again or cancel over MCP, the rest is the user's; overwrite: replace or cancel) or busy "
    "is the build. get_state's deploy_check.last_check holds the result either way";
constexpr std::string_view kCheckStartedText =
    "check started; poll get_state until busy is null, then read deploy_check.last_check";
constexpr std::string_view kExportStartedText =
    "export started in the background; poll get_state until busy is null, then read status";

// [SECTION] Values as the agents write them

std::string_view layout_name(red4::ModLayout layout) {
  // These are the same words `parse_layout` accepts, so a layout read from an answer or the
  // snapshot can be passed back to set_output as it stands.
  return layout == red4::ModLayout::Redmod ? "redmod" : "archive";
}

std::string_view tab_name(OutputTab tab) { return tab == OutputTab::Export ? "export" : "deploy"; }

// The match is exact, case included: "redmod" gives Redmod, "Redmod" gives none. The caller
// decides what none means; `check_output_arguments` turns it into a refusal.
std::optional<red4::ModLayout> parse_layout(std::string_view text) {
  if (text == "archive") return red4::ModLayout::Archive;
  if (text == "redmod") return red4::ModLayout::Redmod;
  return std::nullopt;
}

std::optional<OutputTab> parse_tab(std::string_view text) {
  if (text == "deploy") return OutputTab::Deploy;
  if (text == "export") return OutputTab::Export;
  return std::nullopt;
}

// "female V" or "male V", as the build's lists name the V groups.
std::string_view v_group_name(red4::VGroup group) { return group == red4::VGroup::Male ? "male V" : "female V"; }

// The loaded body's group; none without a loaded body.
std::optional<BodyGroup> loaded_group(const App& app) {
  // Tested first because the next line reads through `loaded`. Callers compare the result with a
  // group directly, and an empty optional equals no group.
  if (!app.shaping.loaded) return std::nullopt;
  return bodies::body_group_of(app.shaping.loaded->entry.depot_path);
}

// Both parts of the Unique V rig framework detection are there: the framework and the archive
// holding its player files.
bool unique_v_rig_shown(const App& app) { return app.build.unique_v_framework && app.build.unique_v_framework->legacy; }

// Starts from an explicit array so that an empty list is written as an empty array and not as
// null, which the sections here keep for "does not apply".
Json text_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// [SECTION] set_output

// The checked arguments of set_output, before anything changes.
struct OutputChanges {
  // An empty optional in this struct means the argument was not given, and `apply_output_changes`
  // then leaves that setting as it is.
  std::optional<project::WardrobeFit> fit;
  std::optional<bool> refit;
  // The one member that is filled whenever the check succeeds, with or without a `group` argument.
  // It picks whose refit switch is written and which group the answer describes.
  BodyGroup group;
  std::optional<std::string> mod_name;
  std::optional<red4::ModLayout> layout;
  std::optional<bool> unique_v_rig;
  std::optional<OutputTab> tab;
};

// Takes the App as const and only collects values, so a refusal at any step leaves every setting
// untouched. The first bad argument ends the check, and its text is the whole answer.
std::expected<OutputChanges, std::string> check_output_arguments(const App& app, const Json& arguments) {
  OutputChanges changes;
  const std::optional<std::string> fit_text = agent::optional_text_argument(arguments, "wardrobe_fit");
  if (fit_text) {
    changes.fit = project::parse_wardrobe_fit(*fit_text);
    if (!changes.fit) return std::unexpected(fmt::format("unknown wardrobe_fit `{}` (default, small or big)", *fit_text));
  }
  changes.refit = agent::optional_bool_argument(arguments, "refit_wardrobe");
  // Kept apart from the resolved group below, which looks the same whether the caller named it or
  // it was filled in. The wardrobe_fit rule further down needs to know which it was.
  const bool group_given = agent::optional_text_argument(arguments, "group").has_value();

  // Resolved on every call, even when only the mod name or the tab is being set, so a group that
  // cannot be resolved refuses the whole call.
  auto group = bodies::body_group_argument(app, arguments);
  if (!group) return std::unexpected(std::move(group.error()));
  changes.group = std::move(*group);
  // Applies to a filled-in group as well as a named one. Without refit_wardrobe an NPC group
  // passes, and the answer then gives null for its refit switch.
  if (changes.refit && !changes.group.is_v())
    return std::unexpected(fmt::format("{} is an NPC group: it has no wardrobe (pass group: female_v or male_v)",
                                       bodies::body_group_label(changes.group)));
  // Only an explicitly named other group contradicts wardrobe_fit. With wardrobe_fit "small" and
  // group male_v the call is refused; with "small" and no group it passes whatever group was
  // resolved, because the fit is written to female V in any case.
  if (group_given && changes.fit && changes.group != BodyGroup::female_v())
    return std::unexpected(std::string("wardrobe_fit is female V's (group female_v)"));

  if (const std::optional<std::string> layout = agent::optional_text_argument(arguments, "layout")) {
    changes.layout = parse_layout(*layout);
    if (!changes.layout) return std::unexpected(fmt::format("unknown layout `{}`", *layout));
  }
  if (const std::optional<std::string> tab = agent::optional_text_argument(arguments, "tab")) {
    changes.tab = parse_tab(*tab);
    if (!changes.tab) return std::unexpected(fmt::format("unknown output tab `{}`", *tab));
  }
  changes.mod_name = agent::optional_text_argument(arguments, "mod_name");
  changes.unique_v_rig = agent::optional_bool_argument(arguments, "unique_v_rig");
  return changes;
}

// Relies on `check_output_arguments` having passed: a refit value here implies that
// `changes.group` is a V group. Nothing in this function can refuse, so the changes go in
// together.
void apply_output_changes(App& app, const OutputChanges& changes) {
  // Written to female V and not to `changes.group`, which may be another group when the caller
  // named none.
  if (changes.fit) set_group_wardrobe_fit(app, BodyGroup::female_v(), *changes.fit);
  if (changes.refit) set_group_wardrobe_refit(app, changes.group, *changes.refit);
  if (changes.mod_name) app.build.mod_name = *changes.mod_name;
  if (changes.layout) app.build.mod_layout = *changes.layout;
  if (changes.unique_v_rig) app.build.unique_v_rig = *changes.unique_v_rig;
  if (changes.tab) app.build.output_tab = *changes.tab;
}

// Reads the App after the changes were applied, so the answer shows the values now in force,
// including those the call did not mention.
Json output_answer_json(const App& app, const BodyGroup& group) {
  const std::optional<BodyGroup> loaded = loaded_group(app);
  Json answer = Json::object();
  answer["mod_name"] = app.build.mod_name;
  answer["group"] = bodies::body_group_id(group);
  // The wardrobe setting is looked up only for a V group; null tells an agent that the switch does
  // not exist there, which is different from false.
  answer["refit_wardrobe"] = group.is_v() ? Json(bodies::body_group_settings(app, group).wardrobe.refit) : Json(nullptr);
  answer["layout"] = layout_name(app.build.mod_layout);
  answer["tab"] = tab_name(app.build.output_tab);
  answer["unique_v_rig"] = app.build.unique_v_rig;
  answer["unique_v_rig_shown"] = unique_v_rig_shown(app);
  answer["wardrobe_fit"] =
      project::wardrobe_fit_name(bodies::body_group_settings(app, BodyGroup::female_v()).wardrobe.fit);
  // An empty optional compares unequal to a group, so this is false without a loaded body. The fit
  // above is reported either way.
  answer["wardrobe_fit_shown"] = loaded == BodyGroup::female_v();
  answer["unsaved_changes"] = project::has_unsaved_changes(app);
  return answer;
}

// [SECTION] deploy and export

// The first steps deploy and export share: the busy rule, the tools, the garment list, then the
// mod name and both V groups' refit switches (these two stay set after a later refusal).
std::optional<std::string> prepare_build_tool(App& app, const Json& arguments) {
  // Comes before any write, so a running job never has its settings changed by a refused call. The
  // three checks after it also come before the writes, for the same reason.
  if (auto busy = agent::busy_refusal(app)) return busy;
  if (!app.env.game) return std::string("set the game folder first (set_paths)");
  if (!app.env.wolvenkit_cli) return std::string("set the WolvenKit CLI first (set_paths)");
  if (!wardrobe::garments_are_listed(app))
    return std::string("the garments are not listed yet; poll get_state and try again");
  if (std::optional<std::string> name = agent::optional_text_argument(arguments, "mod_name"))
    app.build.mod_name = std::move(*name);
  // Three cases: true or false sets both V groups alike, and leaving the argument out keeps each
  // group's own switch. set_output differs here, as it writes one group only.
  if (const std::optional<bool> refit = agent::optional_bool_argument(arguments, "refit_wardrobe")) {
    set_group_wardrobe_refit(app, BodyGroup::female_v(), *refit);
    set_group_wardrobe_refit(app, BodyGroup::male_v(), *refit);
  }
  return std::nullopt;
}

// The shared last steps: the guard on an existing archive, then the build, which an agent's
// build never reveals.
mcp::ToolReply build_to(App& app, const Json& arguments, BuildDestination destination, std::string_view tool) {
  // Leaving the argument out counts as false, so replacing a file takes an explicit true.
  const bool overwrite = agent::optional_bool_argument(arguments, "overwrite").value_or(false);
  // The target is worked out from the App and the destination, so this must run after the call's
  // mod name and layout are stored; run earlier, it would look for the archive of the previous
  // settings.
  if (const auto existing = agent::existing_target(mod_output_target(app, destination)); existing && !overwrite)
    return std::unexpected(
        fmt::format("{} already exists; pass overwrite: true to replace it", agent::path_text(*existing)));
  // `start_build` returns a text when it refuses and nothing when the build thread runs, so a
  // value here is the failure case.
  if (std::optional<std::string> refused = start_build(app, std::move(destination)))
    return std::unexpected(std::move(*refused));
  // Set only once the build has started: a refused start leaves the flag as it was, and a
  // successful one has it cleared whatever it held before.
  app.build.deploy.reveal_after_build = false;
  return agent::text_reply(fmt::format("{} started; poll get_state until busy is null", tool));
}

// [SECTION] Snapshot sections

Json unique_v_framework_json(const std::optional<red4::UniqueVFramework>& framework) {
  // Three states reach the agent: null when no detection is held, an object whose `legacy` is null
  // when a framework was found without its player archive, and an object with both filled.
  if (!framework) return nullptr;
  Json object = Json::object();
  if (framework->legacy) {
    const red4::UniqueVArchive& legacy = *framework->legacy;
    Json archive = Json::object();
    archive["mod"] = legacy.mod;
    archive["archive"] = agent::path_json(legacy.archive);
    archive["entities"] = text_array(legacy.entities);
    archive["female"] = legacy.female;
    archive["male"] = legacy.male;
    object["legacy"] = std::move(archive);
  } else {
    object["legacy"] = nullptr;
  }
  Json archivexl = Json::array();
  for (const std::filesystem::path& file : framework->archivexl) archivexl.push_back(agent::path_json(file));
  object["archivexl"] = std::move(archivexl);
  return object;
}

Json build_contents_json(const App& app) {
  // One row list serves the whole function: the includes are summarized from it and `row_labels`
  // looks their entries up in it again, so both must get the same list.
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  const BuildIncludes includes = summarize_build_includes(rows, app.body_list.include_map, app);
  Json build = Json::object();
  const std::optional<std::string> summary = bodies::included_body_groups_summary(app);
  build["includes"] = summary ? Json(*summary) : Json(nullptr);
  Json groups = Json::array();
  // Groups are written as ids, the form a `group` argument takes, while `wardrobe` and `physics`
  // below use the readable "female V" and "male V".
  for (const BodyGroup& group : includes.groups) groups.push_back(bodies::body_group_id(group));
  build["groups"] = std::move(groups);
  build["bodies_written"] = text_array(bodies::row_labels(rows, includes.reshaped));
  build["bodies_unmodified"] = text_array(bodies::row_labels(rows, includes.at_defaults));
  build["left_out"] = text_array(bodies::row_labels(rows, includes.unticked_edited));
  build["body_files"] = text_array(list_build_body_files(app.body_list.entries, includes));
  Json wardrobe = Json::array();
  for (const red4::VGroup group : includes.wardrobe_groups) wardrobe.push_back(v_group_name(group));
  build["wardrobe"] = std::move(wardrobe);
  Json physics = Json::array();
  for (const red4::VGroup group : includes.physics_groups) physics.push_back(v_group_name(group));
  build["physics"] = std::move(physics);
  build["physics_fitted_to_imported"] = text_array(bodies::row_labels(rows, includes.physics_imported));
  // Depends on the groups alone. The lists above are still present when it is true, so an agent
  // can read from `left_out` which edited bodies are not ticked.
  build["nothing_to_build"] = includes.groups.empty();
  return build;
}

}  // namespace

// [SECTION] Tools

mcp::ToolReply set_output_tool(App& app, const Json& arguments) {
  // Checking and applying are separate steps so that a call works whole or not at all: a valid
  // wardrobe_fit sent with layout "zip" is refused and the fit stays unchanged.
  auto changes = check_output_arguments(app, arguments);
  if (!changes) return std::unexpected(std::move(changes.error()));
  apply_output_changes(app, *changes);
  return agent::json_reply(output_answer_json(app, changes->group));
}

mcp::ToolReply deploy_tool(App& app, const Json& arguments) {
  if (auto refused = prepare_build_tool(app, arguments)) return std::unexpected(std::move(*refused));
  // any other text than "redmod" is the plain archive: the layout is never refused here
  if (const std::optional<std::string> layout = agent::optional_text_argument(arguments, "layout"))
    app.build.mod_layout = *layout == "redmod" ? red4::ModLayout::Redmod : red4::ModLayout::Archive;
  // Built after the layout argument was stored, so "redmod" gives an install in the Redmod layout,
  // and a call without the argument uses the layout the pane already had.
  const BuildDestination destination{red4::ArchiveTarget::Install{app.build.mod_layout}};

  // This path returns without reading `overwrite`: an archive already in place is put as a
  // question in the dialog, while the direct path below refuses.
  if (agent::optional_bool_argument(arguments, "check").value_or(false)) {
    // Raised before the check begins, so it is already in place for whatever the check goes on to
    // do. It stays up when the check is accepted.
    app.build.deploy.started_by_agent = true;
    if (std::optional<std::string> refused = begin_deploy_check(app, destination)) {
      // no deploy is under way, so nothing may carry the flag into the next one
      app.build.deploy.started_by_agent = false;
      return std::unexpected(std::move(*refused));
    }
    return agent::text_reply(std::string(kDeployCheckStartedText));
  }
  return build_to(app, arguments, destination, "deploy");
}

mcp::ToolReply export_tool(App& app, const Json& arguments) {
  if (auto refused = prepare_build_tool(app, arguments)) return std::unexpected(std::move(*refused));
  // Read after the shared steps, so the busy and setup refusals take precedence over a bad path.
  // No layout is read here, and the pane's layout stays as it was.
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  return build_to(app, arguments, BuildDestination{red4::ArchiveTarget::Export{std::move(*path)}}, "export");
}

// An empty destination asks for the check with no deploy behind it. The shared build steps are not
// run, so a refusal can come only from `begin_deploy_check`.
mcp::ToolReply check_conflicts_tool(App& app, const Json&) {
  if (std::optional<std::string> refused = begin_deploy_check(app, std::nullopt)) return std::unexpected(std::move(*refused));
  return agent::text_reply(std::string(kCheckStartedText));
}

// Uses the busy rule alone and not `prepare_build_tool`: writing one body changes neither the mod
// name nor the refit switches, and does not wait for the garment list.
mcp::ToolReply export_body_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  auto choices = parse_export_body_args(app, arguments, *path);
  if (!choices) return std::unexpected(std::move(choices.error()));
  // as export does: a file already there (the body file or one written beside it) is replaced
  // only when asked
  if (!agent::optional_bool_argument(arguments, "overwrite").value_or(false))
    if (const std::optional<ExportBodyAvailability> availability = export_body_availability(app)) {
      // The files are listed from the choices left after the blockers are applied, so a file for
      // an option this body cannot export does not cause a refusal. Without an availability this
      // guard is skipped and `start_body_export` gives the answer.
      const ExportChoices taken = effective_export_choices(*choices, export_option_blockers(*availability));
      for (const std::filesystem::path& file : list_body_export_files(*path, taken, availability->nipple_overlay))
        if (const auto existing = agent::existing_target(file))
          return std::unexpected(
              fmt::format("{} already exists; pass overwrite: true to replace it", agent::path_text(*existing)));
    }

  // The outcome has three cases: an error becomes the refusal, another text is the answer of an
  // export that is already done, and none means a worker is still writing.
  const Outcome outcome = start_body_export(app, *path, *choices);
  // Shown in the app too, before the reply is chosen, so the user sees the same result or error
  // the agent gets.
  show_outcome(app, outcome);
  if (outcome && outcome->kind == StatusKind::Error) return std::unexpected(outcome->text);
  if (outcome) return agent::text_reply(outcome->text);  // written at once
  return agent::text_reply(std::string(kExportStartedText));  // said nothing: its worker runs
}

// [SECTION] Snapshot sections

Json output_state_json(const App& app) {
  const std::optional<BodyGroup> loaded = loaded_group(app);
  Json output = Json::object();
  output["mod_name"] = app.build.mod_name;
  // Follows the loaded body's group, whereas set_output answers for the group it resolved, so the
  // two can differ. `loaded` is tested first because the rest reads through it.
  output["refit_wardrobe"] =
      loaded && loaded->is_v() ? Json(bodies::body_group_settings(app, *loaded).wardrobe.refit) : Json(nullptr);
  output["layout"] = layout_name(app.build.mod_layout);
  output["tab"] = tab_name(app.build.output_tab);
  output["unique_v_rig"] = app.build.unique_v_rig;
  output["unique_v_rig_shown"] = unique_v_rig_shown(app);
  output["unique_v_framework"] = unique_v_framework_json(app.build.unique_v_framework);
  output["pane_open"] = app.build.pane.open;
  output["pane_shown"] = static_cast<double>(pane_visible_fraction(app.build.pane));
  output["wardrobe_fit"] =
      project::wardrobe_fit_name(bodies::body_group_settings(app, BodyGroup::female_v()).wardrobe.fit);
  output["wardrobe_fit_shown"] = loaded == BodyGroup::female_v();
  output["build"] = build_contents_json(app);
  return output;
}

Json export_body_state_json(const App& app) {
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return nullptr;
  const ExportOptionBlockers blockers = export_option_blockers(*availability);
  // For each option null means it is available, and a text is the reason it is not.
  const auto blocker_json = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };

  Json object = Json::object();
  object["open"] = app.windows.export_body.has_value();
  // The choices are given as stored, even for an option that is blocked; `writes` below is where
  // the blockers take effect. An option can thus be true here and add no file there.
  object["format"] = export_format_name(app.build.export_choices.format);
  object["include_morphtarget"] = app.build.export_choices.include_morphtarget;
  object["include_nipples"] = app.build.export_choices.include_nipples;
  Json unavailable = Json::object();
  unavailable["mesh"] = blocker_json(blockers.mesh);
  unavailable["morphtarget"] = blocker_json(blockers.morphtarget);
  unavailable["nipples"] = blocker_json(blockers.nipples);
  object["unavailable"] = std::move(unavailable);

  // No path has been chosen at this point, so the default file name stands in. An export_body call
  // to another path writes its files under that path instead.
  const std::vector<std::filesystem::path> files =
      list_body_export_files(default_export_file_name(app, app.build.export_choices.format),
                             effective_export_choices(app.build.export_choices, blockers),
                             availability->nipple_overlay);
  object["writes"] = text_array(paths_to_strings(files));
  return object;
}

Json deploy_check_section_json(const App& app) {
  Json object = Json::object();
  object["last_check"] = app.build.deploy.last_check ? deploy_check_state_json(*app.build.deploy.last_check, monotonic_now(app)) : Json(nullptr);
  // Listed from the backup folder on each call and not kept in the App, so the snapshot follows
  // what is on disk.
  object["moved_mods"] = text_array(paths_to_strings(red4::list_moved_mod_backups(moved_mods_folder())));
  return object;
}

// The table is static because the returned span only points at it; a plain local array would be
// gone once the function returns.
std::span<const agent::ToolRow> tool_rows() {
  static constexpr agent::ToolRow kRows[] = {
      {"set_output", set_output_tool},
      {"deploy", deploy_tool},
      {"export", export_tool},
      {"check_conflicts", check_conflicts_tool},
      {"export_body", export_body_tool},
  };
  return kRows;
}

}  // namespace tvl::app::build
