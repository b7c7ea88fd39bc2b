// Export Body on the user-interface side: the agent tool's checks and the window.
//
// [SECTION] The agent tool's checks
// [SECTION] The window
#include "app/build/export_body.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/kit/agent/arguments.h"
#include "app/base/app.h"
#include "app/build/export_job.h"
#include "app/project/commands.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/text.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/widgets.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::build {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGlbHasNoMorphtargetText = "Only a game mesh (.mesh) has a morphtarget.";
constexpr std::string_view kIncludeMorphtargetHover =
    "Also write the body's .morphtarget next to the .mesh, as the mod build makes it: the game draws female V from "
    "the copy of the body inside it, so it carries the shaped body, and the character creator's breast sizes are "
    "rewritten to their shaped bodies (the game's when not modified).";
constexpr std::string_view kIncludeNipplesHover =
    "The game draws V's nipples on a separate overlay mesh over the breasts. Also write it, fitted to this body and "
    "with Nipple Size and Protrusion applied, as the mod build makes it.";
constexpr std::string_view kExportButtonHover = "Choose where to save it";
constexpr std::string_view kWaitForTaskText = "Wait for the current task to finish";
constexpr std::string_view kMorphtargetNote = "Side by side, in the folder you pick; the morphtarget takes the body file's name.";
constexpr std::string_view kSideBySideNote = "Side by side, in the folder you pick.";

// Vertical gaps of the window, in points.
constexpr float kBeforeFormat = 8.0f;
constexpr float kBeforeOptions = 6.0f;
constexpr float kBeforeWrites = 10.0f;
constexpr float kBeforeActions = 12.0f;

}  // namespace

// [SECTION] The agent tool's checks

std::expected<ExportChoices, std::string> parse_export_body_args(const App& app, const Json& arguments,
                                                                  const fs::path& path) {
  // Empty when the path ends in neither known extension. That is an error only when no format
  // argument is given to settle the question.
  const std::optional<ExportFormat> path_format = export_format_from_extension(path);
  ExportChoices choices;
  if (const std::optional<std::string> format = agent::optional_text_argument(arguments, "format")) {
    const std::string& given = *format;
    // read as the extension of a file name, so any letter case names a format
    const std::optional<ExportFormat> asked = export_format_from_extension(fs::path("export." + given));
    // An empty format ends up here too, since the extension of "export." is a bare dot.
    if (!asked) return std::unexpected(fmt::format("unknown format `{}`; use mesh or glb", given));
    // Only a contradicting extension is refused. With format "mesh", a path "body" passes and
    // "body.glb" does not.
    if (path_format && *path_format != *asked)
      return std::unexpected(fmt::format("path does not end in .{}", export_format_name(*asked)));
    choices.format = *asked;
  } else {
    if (!path_format) return std::unexpected(std::string("path must end in .mesh or .glb (or pass format)"));
    choices.format = *path_format;
  }
  // A flag that is not given counts as false, so an export writes the companion files only on
  // request.
  const auto flag = [&](std::string_view key) { return agent::optional_bool_argument(arguments, key).value_or(false); };
  choices.include_morphtarget = flag("include_morphtarget");
  choices.include_nipples = flag("include_nipples");

  // The body is looked at after the format, so a wrong format or path is reported even when
  // nothing is loaded.
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return std::unexpected(std::string("load a body first"));
  const ExportOptionBlockers blockers = export_option_blockers(*availability);
  // Asked before the blocker, so a glb request hears about its format first. Unlike the window,
  // which shows such an option unticked, the tool refuses the whole request, so the caller is not
  // left with fewer files than it asked for.
  if (choices.include_morphtarget && choices.format == ExportFormat::Glb)
    return std::unexpected(std::string("include_morphtarget needs format mesh"));
  if (choices.include_morphtarget && blockers.morphtarget)
    return std::unexpected(fmt::format("include_morphtarget: {}", *blockers.morphtarget));
  // There is no format condition here: the overlay can be written as mesh or as glb.
  if (choices.include_nipples && blockers.nipples)
    return std::unexpected(fmt::format("include_nipples: {}", *blockers.nipples));
  return choices;
}

// [SECTION] The window

void export_format_choice(App& app) {
  for (const ExportFormat format : {ExportFormat::Mesh, ExportFormat::Glb}) {
    if (format != ExportFormat::Mesh) ImGui::SameLine();
    const gui::Response choice = gui::radio_button(export_format_label(format), app.build.export_choices.format == format);
    gui::hover_text(choice, export_format_hover(format));
    // Stored at once, so the rows drawn further down in the same frame already follow the new
    // format.
    if (choice.clicked) app.build.export_choices.format = format;
  }
}

void include_morphtarget_checkbox(App& app, const ExportOptionBlockers& blockers) {
  // Two separate things turn the box off: the glb format, which the user can change in the row
  // above, and a blocker that comes from the body or the tools.
  const bool enabled = app.build.export_choices.format == ExportFormat::Mesh && !blockers.morphtarget;
  // a disabled box shows unticked while the stored choice stays
  bool shown = enabled && app.build.export_choices.include_morphtarget;
  // The scope object lives until the function returns, so the box and its hover text are both
  // handled inside it.
  gui::DisabledScope disabled(!enabled);
  const gui::Response box = gui::checkbox("Include morphtarget", shown);
  if (enabled) {
    gui::hover_text(box, kIncludeMorphtargetHover);
    // The choice is written only while the box is enabled. Otherwise the forced false would
    // replace the user's tick: tick the box, switch to glb and it shows empty, switch back to mesh
    // and it is ticked again.
    if (box.changed) app.build.export_choices.include_morphtarget = shown;
  } else {
    // A blocker outranks the format, as changing the format would not help then. Without a
    // blocker, glb is the only reason left for the box to be off.
    gui::hover_text(box, blockers.morphtarget ? std::string_view(*blockers.morphtarget) : kGlbHasNoMorphtargetText);
  }
}

void include_nipples_checkbox(App& app, const ExportOptionBlockers& blockers) {
  // The format plays no part here, unlike for the morphtarget.
  const bool enabled = !blockers.nipples;
  bool shown = enabled && app.build.export_choices.include_nipples;
  gui::DisabledScope disabled(!enabled);
  const gui::Response box = gui::checkbox("Include nipple shape", shown);
  if (enabled) {
    gui::hover_text(box, kIncludeNipplesHover);
    if (box.changed) app.build.export_choices.include_nipples = shown;
  } else {
    // The dereference holds because the box is disabled only when this blocker has a text.
    gui::hover_text(box, *blockers.nipples);
  }
}

ExportBodyAction export_body_actions(App& app, const ExportOptionBlockers& blockers) {
  ExportBodyAction action = ExportBodyAction::Nothing;
  // One task at a time: an export started while another task runs would run beside it.
  std::optional<std::string_view> reason;
  if (app.tasks.busy) {
    reason = kWaitForTaskText;
  } else if (app.build.export_choices.format == ExportFormat::Mesh && blockers.mesh) {
    // Only the mesh format is held back by this blocker; a glb export stays possible without the
    // tools. The view points into the caller's blockers, which must outlive this call.
    reason = *blockers.mesh;
  }
  const gui::Response exported = gui::button("EXPORT...", !reason);
  gui::hover_text(exported, reason ? *reason : kExportButtonHover);
  if (exported.clicked && !reason) action = ExportBodyAction::Export;
  ImGui::SameLine();
  // CANCEL takes no enabled flag, so it can be clicked while a task runs or the export is blocked.
  if (gui::button("CANCEL").clicked) action = ExportBodyAction::Cancel;
  return action;
}

ExportBodyAction show_export_body_window(App& app) {
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  // Availability is empty exactly when no body is loaded, so this return is also what makes the
  // dereference of the loaded body below valid.
  if (!availability) return ExportBodyAction::Nothing;
  // Worked out once per frame and handed to every row, so the boxes, the note and the button agree
  // on what is blocked.
  const ExportOptionBlockers blockers = export_option_blockers(*availability);
  const gui::Palette p = gui::palette();

  gui::window_heading("Export body");
  gui::wrapped_label(fmt::format("{}, with the sliders as they are now.", app.shaping.loaded->entry.label));

  gui::add_space(kBeforeFormat);
  gui::label(gui::field_label("Format"));
  export_format_choice(app);

  gui::add_space(kBeforeOptions);
  include_morphtarget_checkbox(app, blockers);
  include_nipples_checkbox(app, blockers);

  gui::add_space(kBeforeWrites);
  gui::label(gui::field_label("Writes"));
  // Asked after the format and option rows have been drawn, so a click in this frame already shows
  // in the list.
  const std::vector<std::string> writes = export_window_writes(app);
  gui::wrapped_label(gui::colored_text(fmt::format("{}", fmt::join(writes, ", ")), p.cyan));
  if (writes.size() >= 2) {
    // The effective choices are used because a stored tick can sit behind a disabled box. With
    // only the nipple overlay taken there are two files and the plain note; once a morphtarget is
    // written, the note also explains its name.
    const bool morphtarget_taken = effective_export_choices(app.build.export_choices, blockers).include_morphtarget;
    gui::wrapped_label(gui::colored_text_from_str(morphtarget_taken ? kMorphtargetNote : kSideBySideNote, p.text_secondary));
  }

  gui::add_space(kBeforeActions);
  return export_body_actions(app, blockers);
}

void export_from_window(App& app) {
  // One value feeds the filter, the suggested name and the final extension, which keeps the three
  // in step.
  const ExportFormat format = app.build.export_choices.format;
  const windows::FileFilter filter =
      format == ExportFormat::Glb ? windows::FileFilter{"glTF binary", {"glb"}} : windows::FileFilter{"Cyberpunk mesh", {"mesh"}};
  const std::optional<fs::path> chosen = windows::save_file_dialog(
      {.title = "Export Body", .filters = {filter}, .file_name = default_export_file_name(app, format)},
      app.env.game_folder());
  if (!chosen) return;
  show_outcome(app, start_body_export(app, project::ensure_extension(*chosen, export_format_name(format)),
                                      app.build.export_choices));
}

}  // namespace tvl::app::build
