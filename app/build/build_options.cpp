// The Build pane's options: their texts and the options area drawn top to bottom.
//
// [SECTION] Layout choices
// [SECTION] Includes
// [SECTION] Unique V
// [SECTION] Destination and deploy check
// [SECTION] Drawing
#include "app/build/build_options.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/include_ticks.h"
#include "app/build/build_result.h"
#include "app/build/deploy.h"
#include "app/build/deploy_check.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/recorder.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "red4/error.h"
#include "red4/game/mod_output.h"
#include "red4/mods/conflicts.h"

namespace tvl::app::build {

namespace {

// The blue of a clear deploy check.
constexpr gui::Color kClearBlue = gui::Color::rgb(77, 166, 255);

// Vertical spaces between the option blocks, in points.
constexpr float kSmallSpace = 4.0F;
constexpr float kSectionSpace = 12.0F;

constexpr std::string_view kModNameHover =
    "Name of the archive the mod is saved as. Deploying again with the same name replaces it.";
constexpr std::string_view kIncludesHover =
    "A build holds exactly the bodies ticked in Body > Manage Bodies, and the wardrobe and physics of their groups.";
constexpr std::string_view kNothingTicked =
    "Nothing is ticked, so there is nothing to build. Tick bodies in Manage Bodies (a body ticks itself when you "
    "first move one of its sliders).";
constexpr std::string_view kPlainBodyShared =
    "Female V's plain, small and big breast bodies (and imported bodies that replace them) share one wardrobe and "
    "one set of physics in game.";
constexpr std::string_view kDeployCheckNote =
    "Deploy first looks for other body mods in the way and for what an imported body needs from its mod.";

// The physics' wardrobe amount must exceed this for the cloth to count as on.
constexpr float kClothAmountThreshold = 0.01F;

bool holds(std::span<const red4::VGroup> groups, std::optional<red4::VGroup> group) {
  // An empty optional is never held, so a group without a V group counts as outside both the
  // wardrobe and the physics lists.
  return group && std::ranges::find(groups, *group) != groups.end();
}

std::string_view wardrobe_fit_body_name(project::WardrobeFit fit) {
  switch (fit) {
    case project::WardrobeFit::Default: return "default body";
    case project::WardrobeFit::Small: return "small-breast body";
    case project::WardrobeFit::Big: return "big-breast body";
  }
  // An enum variable can hold a value outside its named ones; such a fit reads as the default body
  // instead of running off the end of the function.
  return "default body";
}

// "{heading}: {names}" with each mod's name once, in row order; none for no rows.
std::optional<std::string> mod_names_line(std::string_view heading, const std::vector<const red4::ConflictingMod*>& rows) {
  // Returning none, not a bare heading, is what lets deploy_check_lines leave the line out.
  if (rows.empty()) return std::nullopt;
  // These are views into the rows' own name strings, so the mods behind the pointers must stay
  // alive until the join below has copied the text.
  std::vector<std::string_view> names;
  // The search through the names gathered so far keeps first-seen order, which sorting would lose:
  // rows A, B, A under "Installed by hand" give "Installed by hand: A, B".
  for (const red4::ConflictingMod* row : rows)
    if (std::ranges::find(names, std::string_view(row->name)) == names.end()) names.push_back(row->name);
  return fmt::format("{}: {}", heading, fmt::join(names, ", "));
}

}  // namespace

// [SECTION] Layout choices

std::string_view mod_layout_choice_label(red4::ModLayout layout) {
  // The build bar's summary takes its text from here too, so a new wording changes both the radio
  // button and the bar.
  return layout == red4::ModLayout::Redmod ? "REDmod" : "archive/pc/mod";
}

std::string_view mod_layout_hover(red4::ModLayout layout) {
  return layout == red4::ModLayout::Redmod
             ? "A REDmod in mods\\<name>: loaded when the game starts with REDmod enabled (the -modded option)."
             : "A plain archive mod in archive\\pc\\mod: the game loads it on every start, no other tools needed.";
}

// [SECTION] Includes

std::string group_line_text(const GroupLineFacts& facts) {
  using Kind = bodies::BodyGroup::Kind;
  // NPC groups leave here, before the wardrobe and physics facts are read, so whatever those
  // fields hold cannot show in the line.
  if (facts.group.kind == Kind::Npc) return fmt::format("{}: body only (NPC clothes stay the game's)", facts.label);
  // Three outcomes: no refit, a refit without a named body for male V, and otherwise a refit that
  // names the body chosen by the fit. The fit is ignored when there is no refit.
  std::string wardrobe;
  if (!facts.wardrobe_refit)
    wardrobe = "wardrobe not refit";
  else if (facts.group.kind == Kind::MaleV)
    wardrobe = "wardrobe refit";
  else
    wardrobe = fmt::format("wardrobe refit to the {}", wardrobe_fit_body_name(facts.fit));
  std::string physics = "no physics";
  if (facts.physics) {
    // Two fitted bodies A and B give "physics (fitted to A, B)"; with no imported body the
    // parenthesis is dropped.
    const std::string base = facts.fitted_to.empty()
                                 ? std::string("physics")
                                 : fmt::format("physics (fitted to {})", fmt::join(facts.fitted_to, ", "));
    // Both conditions are needed, and the comparison is strict: with cloth in the mod, an amount
    // of 0.01 still reads "physics on", while 0.5 reads "physics and cloth on".
    const bool cloth = facts.cloth_in_mod && facts.wardrobe_amount > kClothAmountThreshold;
    physics = base + (cloth ? " and cloth on" : " on");
  }
  // A female V group refit to the small body, with physics and cloth, ends up as "{label}:
  // wardrobe refit to the small-breast body, physics and cloth on".
  return fmt::format("{}: {}, {}", facts.label, wardrobe, physics);
}

std::vector<GroupLineFacts> group_line_facts(const App& app, const BuildIncludes& includes,
                                             std::span<const bodies::BodyRow> rows) {
  std::vector<GroupLineFacts> lines;
  for (const bodies::BodyGroup& group : includes.groups) {
    const project::GroupSettings settings = bodies::body_group_settings(app, group);
    const std::optional<red4::VGroup> v_group = v_group_of(group);
    // Whether the group gets a wardrobe refit or physics is taken from the includes, which say
    // what the build will do; the fit, the cloth switch and the cloth amount are taken from the
    // group's stored settings.
    GroupLineFacts facts{.group = group,
                         .label = bodies::body_group_label(group),
                         .wardrobe_refit = holds(includes.wardrobe_groups, v_group),
                         .fit = settings.wardrobe.fit,
                         .physics = holds(includes.physics_groups, v_group),
                         .cloth_in_mod = settings.physics.cloth_in_mod,
                         .wardrobe_amount = settings.physics.wardrobe};
    // The includes name imported bodies by row index, across all groups, so each group scans the
    // whole list and keeps the bodies whose depot path belongs to it. An index past the end of the
    // rows is skipped.
    for (const std::size_t index : includes.physics_imported)
      if (index < rows.size() && bodies::body_group_of(rows[index].depot_path) == group)
        facts.fitted_to.push_back(rows[index].label);
    lines.push_back(std::move(facts));
  }
  return lines;
}

bool plain_body_note_shown(const BuildIncludes& includes, std::span<const bodies::BodyRow> rows) {
  bool female_body = false;
  for (const std::size_t index : includes.reshaped) {
    // Imported bodies are passed over because the note is about the game's own bodies; an index
    // outside the rows is passed over as well.
    if (index >= rows.size() || rows[index].imported) continue;
    const std::optional<project::WardrobeFit> variant = project::female_body_variant_of(rows[index].depot_path);
    if (!variant) continue;
    // One reshaped plain body settles the answer wherever it stands in the list, so the loop may
    // not return true early: small then plain gives false, small then big gives true.
    if (*variant == project::WardrobeFit::Default) return false;
    female_body = true;
  }
  return female_body;
}

std::optional<std::string> unticked_edited_line(const BuildIncludes& includes, std::span<const bodies::BodyRow> rows) {
  if (includes.unticked_edited.empty()) return std::nullopt;
  return fmt::format("Not ticked (edits kept): {}", fmt::join(bodies::row_labels(rows, includes.unticked_edited), ", "));
}

std::string plain_body_note_hover() {
  return fmt::format(
      "{}\n\nHer three sizes are drawn through the plain body's morphtarget, which holds all three. So a build with "
      "only the small or big body ticked still writes the plain body (as the game has it, or as you shaped it when "
      "ticked) and that morphtarget; otherwise the character creator's other sizes would break.",
      kPlainBodyShared);
}

// [SECTION] Unique V

std::string unique_v_rig_hover(const std::filesystem::path& archive, bool enabled) {
  std::string text = fmt::format(
      "With physics in the mod, Deploy and Export rewrite V's player files. Build them from the Unique V rig "
      "framework's copies ({}) instead of the game's, so V keeps her own deformation rig and rig deform mods (Rig "
      "Deform - Angel and others) keep working alongside the jiggle.",
      red4::display_path(archive));
  if (enabled) return text;
  return fmt::format(
      "{}\n\nOnly matters with Enable physics on (Physics tab): without physics the mod leaves V's player files alone.",
      text);
}

// [SECTION] Destination and deploy check

std::string install_path_text(const App& app) {
  // This test has to come first, since the path below dereferences the game folder.
  if (!app.env.game) return "Set the game folder in File > Settings to deploy";
  return fmt::format("Installs to {}", red4::display_path(red4::mod_archive_path(*app.env.game, app.build.mod_layout, app.build.mod_name)));
}

DeployCheckLines deploy_check_lines(const red4::DeployCheckReport& report, std::chrono::steady_clock::time_point now) {
  // A check time later than `now` counts as zero age; a negative age would turn into a huge number
  // in the unsigned casts below.
  const auto age = std::max(now - report.check_time, std::chrono::steady_clock::duration::zero());
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age);
  // Only the remainder after the whole seconds is converted, so it stays below 1,000,000,000 and
  // fits 32 bits: an age of 2.5 s becomes 2 and 500,000,000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - whole);
  const std::string ago = format_elapsed(static_cast<uint64_t>(whole.count()), static_cast<uint32_t>(nanos.count()));
  DeployCheckLines lines{.clear = deploy_check_clear(report)};
  // The clear headline carries no counts. The other one gives the mods in the way and the problems
  // as separate numbers, so one of them may be 0.
  lines.headline = lines.clear ? fmt::format("Checked {} ago: nothing in the way", ago)
                               : fmt::format("Checked {} ago: {} in the way, {} problem(s)", ago,
                                             deploy_check_in_the_way(report), report.problems.size());
  for (const std::string& problem : report.problems) lines.problems.push_back(fmt::format("! {}", problem));
  // The groups keep this fixed order, and a heading without mods yields none and is skipped.
  // Elements of a braced list are const, so each line is copied out, not moved.
  for (const auto& line : {mod_names_line("Managed by Vortex", red4::mods_managed_by_vortex(report.conflicts)),
                           mod_names_line("Installed by hand", red4::mods_installed_by_hand(report.conflicts)),
                           mod_names_line("Used as installed", red4::mods_used_as_installed(report.conflicts))})
    if (line) lines.groups.push_back(*line);
  return lines;
}

// The order of the tests picks the reason shown: while a task runs the hover asks to wait, even if
// the game folder is missing too. The hovers are string literals, so the returned view stays valid
// after the call.
CheckNowLook check_now_look(bool busy, bool game, bool cli) {
  if (busy) return {false, "Wait for the current task to finish"};
  if (!game || !cli) return {false, "Needs the game folder and WolvenKit CLI"};
  return {true, "Look for other body mods in the way now, without deploying"};
}

// [SECTION] Drawing

namespace {

gui::StyledText dim(std::string text) { return {std::move(text), std::nullopt, gui::palette().text_secondary}; }

// The summary of what a build includes, in light text, named "Includes: {}" for agents and tests.
void includes_summary_label(const std::string& summary) {
  // A wrap position of 0 wraps at the right edge of the window's content. Each push here needs its
  // pop below, or the wrapping and colour would leak into the widgets that follow.
  ImGui::PushTextWrapPos(0.0F);
  ImGui::PushStyleColor(ImGuiCol_Text, gui::to_packed(gui::palette().text));
  // The text is drawn unformatted, so a percent sign in a group's name is printed as it is.
  ImGui::TextUnformatted(summary.data(), summary.data() + summary.size());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  // ImGui reports the rectangle of the last item submitted, so both corners must be read before
  // anything else is drawn.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // The recorded label has the "Includes: " prefix, while its value is the bare summary as drawn.
  gui::record_widget(gui::next_auto_id("includes_summary"), {{min.x, min.y}, {max.x, max.y}},
                     {.role = gui::Role::Label, .label = fmt::format("Includes: {}", summary), .value = summary});
}

// What the build includes and why (the Manage Bodies button, the included groups and a line for
// each, the plain body's note, the edited bodies left unticked), then the Unique V body rig.
void show_includes(App& app) {
  gui::add_space(kSmallSpace);
  // the label sits on the button's text line
  ImGui::AlignTextToFramePadding();
  gui::hover_text(gui::label(gui::field_label("Includes")), kIncludesHover);
  ImGui::SameLine();
  const gui::Response manage = gui::button("MANAGE BODIES");
  gui::hover_text(manage, "Tick the bodies the build includes");
  // The window is created only when absent, so a click while it is open does not reset it.
  if (manage.clicked && !app.windows.manage_bodies) app.windows.manage_bodies.emplace();

  // the body rows are read once for the whole block
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  const std::string summary = bodies::included_body_groups_text(app.body_list.include_map, rows);
  if (summary.empty())
    gui::wrapped_label(gui::StyledText{std::string(kNothingTicked), std::nullopt, gui::palette().error});
  else
    includes_summary_label(summary);

  // The includes point at bodies by their position in `rows`, so the helpers below must be given
  // this same vector; rows read anew could pair an index with another body.
  const BuildIncludes includes = summarize_build_includes(rows, app.body_list.include_map, app);
  for (const GroupLineFacts& facts : group_line_facts(app, includes, rows)) gui::wrapped_label(dim(group_line_text(facts)));
  if (plain_body_note_shown(includes, rows))
    gui::hover_text(gui::wrapped_label(dim(std::string(kPlainBodyNote))), plain_body_note_hover());
  if (const std::optional<std::string> line = unticked_edited_line(includes, rows)) gui::wrapped_label(dim(*line));

  // the Unique V body rig, only when the framework names an archive
  gui::add_space(kSmallSpace);
  // Leaving here is fine only while the rig option is the last part of the block; anything added
  // below would vanish along with it. The test also guards the dereferences of the framework
  // further down.
  if (!app.build.unique_v_framework || !app.build.unique_v_framework->legacy) return;
  const bool enabled = !includes.physics_groups.empty();
  gui::Response box;
  {
    // The scope ends right after the checkbox, so the hover is attached outside the disabled
    // state. The response is declared before the scope for that reason.
    gui::DisabledScope disabled(!enabled);
    box = gui::checkbox("Use Unique V body rig", app.build.unique_v_rig);
  }
  gui::hover_text(box, unique_v_rig_hover(app.build.unique_v_framework->legacy->archive, enabled));
}

// The Deploy tab: the layout, the install path and the deploy check.
void show_deploy_destination(App& app) {
  for (const red4::ModLayout layout : {red4::ModLayout::Archive, red4::ModLayout::Redmod}) {
    if (layout != red4::ModLayout::Archive) ImGui::SameLine();
    // The selected state is read before the click is applied, so after a click the radio buttons
    // show the new choice from the next frame on.
    const gui::Response choice = gui::radio_button(mod_layout_choice_label(layout), app.build.mod_layout == layout);
    gui::hover_text(choice, mod_layout_hover(layout));
    if (choice.clicked) app.build.mod_layout = layout;
  }
  // Drawn after the loop, so the path follows a layout click within the same frame.
  gui::wrapped_label(dim(install_path_text(app)));

  gui::add_space(kSectionSpace);
  gui::label(gui::heading_text("Deploy check"));
  // Until a check has been stored, just the note and the button appear.
  if (app.build.deploy.last_check) {
    const gui::Palette p = gui::palette();
    const DeployCheckLines lines = deploy_check_lines(*app.build.deploy.last_check, monotonic_now(app));
    gui::wrapped_label(gui::StyledText{lines.headline, std::nullopt, lines.clear ? kClearBlue : p.yellow});
    for (const std::string& problem : lines.problems) gui::wrapped_label(gui::StyledText{problem, std::nullopt, p.yellow});
    for (const std::string& group : lines.groups) gui::wrapped_label(dim(group));
  }
  gui::wrapped_label(dim(std::string(kDeployCheckNote)));
  const CheckNowLook look = check_now_look(app.tasks.busy.has_value(), app.env.game.has_value(), app.env.wolvenkit_cli != nullptr);
  const gui::Response check = gui::button("CHECK NOW", look.enabled);
  gui::hover_text(check, look.hover);
  // The enabled state is tested again beside the click, so a click reported for a disabled button
  // starts nothing.
  if (check.clicked && look.enabled) {
    // Passing no destination asks for the check alone; the pane's primary button calls the same
    // function with an install destination to deploy. A returned text means the check was refused,
    // and it is shown as an error outcome.
    if (const std::optional<std::string> refusal = begin_deploy_check(app, std::nullopt))
      show_outcome(app, build_result(app, status_error(*refusal)));
  }
}

}  // namespace

void show_build_options(App& app) {
  // the mod's name
  gui::add_space(kSmallSpace);
  gui::label(gui::heading_text("Mod"));
  gui::hover_text(gui::label(gui::field_label("Mod name")), kModNameHover);
  // The field's label starts with ##, which ImGui hides, so the visible name is the separate label
  // above and "Mod name" is passed on its own. Label and field share one hover text.
  gui::hover_text(gui::text_field("##mod_name", app.build.mod_name, {}, gui::available_width(), "Mod name"), kModNameHover);

  show_includes(app);

  // the destination tabs
  gui::add_space(kSectionSpace);
  gui::label(gui::heading_text("Destination"));
  int tab = static_cast<int>(app.build.output_tab);
  // The tab bar works on a plain int; a value other than Export is stored as Deploy, so the state
  // never holds a number that names no tab.
  if (gui::tab_bar_output(tab)) app.build.output_tab = tab == static_cast<int>(OutputTab::Export) ? OutputTab::Export : OutputTab::Deploy;

  // the Export tab's note, or the Deploy tab's layout, install path and deploy check
  gui::add_space(kSmallSpace);
  // The tab is read after the tab bar has updated it, so a click swaps the content below in the
  // same frame.
  if (app.build.output_tab == OutputTab::Export)
    gui::wrapped_label(dim(std::string(kExportTabNote)));
  else
    show_deploy_destination(app);
  gui::add_space(kSmallSpace);
}

}  // namespace tvl::app::build
