// Export Body on the user-interface side: availability and blockers, the files an export
// writes, the agent tool's checks and the window.
//
// [SECTION] Formats
// [SECTION] What the loaded body offers
// [SECTION] Files and names
// [SECTION] The agent tool's checks
// [SECTION] The window
#include "app/build/export_body.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/agent/arguments.h"
#include "app/app.h"
#include "app/build/export_job.h"
#include "app/project/commands.h"
#include "app/status_row.h"
#include "app/windows/file_dialog.h"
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

constexpr std::string_view kDrawnThroughPlainBodyText =
    "The game draws this body through the plain body's morphtarget (t0_000_pwa_base__full.morphtarget). Load the "
    "plain body to export it; the mod build rewrites its breast-size targets from this body.";
constexpr std::string_view kImportedWithoutMorphtargetText = "This imported body came without a .morphtarget.";
constexpr std::string_view kNoMorphtargetText =
    "This body has no morphtarget: of the game's bodies only female V's plain body is drawn through one.";
constexpr std::string_view kImportedNipplesText =
    "The nipple overlays are shaped for the game's player bodies only; an imported body keeps its own.";
constexpr std::string_view kNoNippleOverlayText = "Only V's player bodies have a nipple overlay.";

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

// The last component of a path given with either separator, without its extension.
std::string text_stem(std::string_view text) {
  std::string slashed(text);
  std::ranges::replace(slashed, '\\', '/');
  return fs::path(slashed).stem().string();
}

}  // namespace

// [SECTION] Formats

std::string_view export_format_name(ExportFormat format) { return format == ExportFormat::Glb ? "glb" : "mesh"; }

std::string_view export_format_label(ExportFormat format) {
  return format == ExportFormat::Glb ? "glTF (.glb)" : "Game mesh (.mesh)";
}

std::string_view export_format_hover(ExportFormat format) {
  return format == ExportFormat::Glb
             ? "For Blender and other 3D tools"
             : "The body as a game file, made by WolvenKit from the game's own: ready to pack into a mod";
}

std::optional<ExportFormat> export_format_from_extension(const fs::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".mesh") return ExportFormat::Mesh;
  if (extension == ".glb") return ExportFormat::Glb;
  return std::nullopt;
}

// [SECTION] What the loaded body offers

bool base_body_row_matches_path(std::string_view depot_path, const red4::CompanionMesh& row) {
  return red4::normalize_depot_path(red4::companion_body_depot_path(row)) == depot_path;
}

std::optional<ExportBodyAvailability> export_body_availability(const App& app) {
  if (!app.shaping.loaded) return std::nullopt;
  const bodies::LoadedBody& loaded = *app.shaping.loaded;
  ExportBodyAvailability availability;
  if (!loaded.entry.imported) {
    const std::string depot_path = red4::normalize_depot_path(loaded.entry.depot_path);
    if (const std::optional<red4::BodyVariants> family = red4::body_variants_of(depot_path)) {
      if (family->base == depot_path) {
        availability.own_morphtarget = true;
      } else {
        availability.drawn_through_plain_body = true;
      }
    }
    for (const red4::CompanionMesh* row : red4::companions_of_body(depot_path)) {
      if (row->kind == red4::CompanionKind::Nipple && base_body_row_matches_path(depot_path, *row)) {
        availability.nipple_overlay = std::string(row->file);
        break;
      }
    }
  } else {
    availability.own_morphtarget = imported_morphtarget_file(app).has_value();
    availability.imported = true;
  }
  availability.tools_linked = app.env.game.has_value() && app.env.wolvenkit_cli != nullptr;
  return availability;
}

std::optional<fs::path> imported_morphtarget_file(const App& app) {
  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported) return std::nullopt;
  fs::path morphtarget = app.shaping.loaded->source.mesh;
  morphtarget.replace_extension("morphtarget");
  std::error_code error;
  if (!fs::is_regular_file(morphtarget, error)) return std::nullopt;
  return morphtarget;
}

ExportOptionBlockers export_option_blockers(const ExportBodyAvailability& availability) {
  const std::optional<std::string> needs_tools =
      availability.tools_linked ? std::nullopt : std::optional<std::string>(kNeedsToolsText);
  ExportOptionBlockers blockers;
  blockers.mesh = needs_tools;
  if (availability.own_morphtarget) {
    blockers.morphtarget = needs_tools;
  } else if (availability.drawn_through_plain_body) {
    blockers.morphtarget = std::string(kDrawnThroughPlainBodyText);
  } else if (availability.imported) {
    blockers.morphtarget = std::string(kImportedWithoutMorphtargetText);
  } else {
    blockers.morphtarget = std::string(kNoMorphtargetText);
  }
  if (availability.nipple_overlay) {
    blockers.nipples = needs_tools;
  } else if (availability.imported) {
    blockers.nipples = std::string(kImportedNipplesText);
  } else {
    blockers.nipples = std::string(kNoNippleOverlayText);
  }
  return blockers;
}

ExportChoices effective_export_choices(const ExportChoices& asked, const ExportOptionBlockers& blockers) {
  return {.format = asked.format,
          .include_morphtarget =
              asked.format == ExportFormat::Mesh && asked.include_morphtarget && !blockers.morphtarget,
          .include_nipples = asked.include_nipples && !blockers.nipples};
}

// [SECTION] Files and names

std::vector<fs::path> list_body_export_files(const fs::path& path, const ExportChoices& choices,
                                             const std::optional<std::string>& nipple_overlay) {
  std::vector<fs::path> files{path};
  if (choices.format == ExportFormat::Mesh && choices.include_morphtarget) {
    fs::path morphtarget = path;
    morphtarget.replace_extension("morphtarget");
    files.push_back(std::move(morphtarget));
  }
  if (choices.include_nipples && nipple_overlay) {
    std::string stem = text_stem(*nipple_overlay);
    if (stem.empty()) stem = "nipple";
    fs::path overlay = path;
    overlay.replace_filename(fmt::format("{}.{}", stem, export_format_name(choices.format)));
    files.push_back(std::move(overlay));
  }
  return files;
}

std::string default_export_file_name(const App& app, ExportFormat format) {
  std::string stem;
  if (app.shaping.loaded) stem = text_stem(app.shaping.loaded->source.depot_path);
  if (stem.empty()) stem = "body";
  return fmt::format("{}.{}", stem, export_format_name(format));
}

std::vector<std::string> export_window_writes(const App& app) {
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return {};
  const ExportChoices choices = effective_export_choices(app.build.export_choices, export_option_blockers(*availability));
  std::vector<std::string> names;
  for (const fs::path& file : list_body_export_files(default_export_file_name(app, choices.format), choices,
                                                     availability->nipple_overlay))
    names.push_back(red4::display_path(file.filename()));
  return names;
}

std::string describe_body_export(const std::vector<fs::path>& files) {
  if (files.empty()) return "Nothing exported";
  std::string text = fmt::format("Exported body to {}", red4::display_path(files.front()));
  if (files.size() > 1) {
    std::vector<std::string> others;
    for (size_t i = 1; i < files.size(); ++i) others.push_back(red4::display_path(files[i].filename()));
    text += fmt::format(", with {}", fmt::join(others, " and "));
  }
  return text;
}

// [SECTION] The agent tool's checks

std::expected<ExportChoices, std::string> parse_export_body_args(const App& app, const Json& arguments,
                                                                  const fs::path& path) {
  const std::optional<ExportFormat> path_format = export_format_from_extension(path);
  ExportChoices choices;
  if (const std::optional<std::string> format = agent::optional_text_argument(arguments, "format")) {
    const std::string& given = *format;
    // read as the extension of a file name, so any letter case names a format
    const std::optional<ExportFormat> asked = export_format_from_extension(fs::path("export." + given));
    if (!asked) return std::unexpected(fmt::format("unknown format `{}`; use mesh or glb", given));
    if (path_format && *path_format != *asked)
      return std::unexpected(fmt::format("path does not end in .{}", export_format_name(*asked)));
    choices.format = *asked;
  } else {
    if (!path_format) return std::unexpected(std::string("path must end in .mesh or .glb (or pass format)"));
    choices.format = *path_format;
  }
  const auto flag = [&](std::string_view key) { return agent::optional_bool_argument(arguments, key).value_or(false); };
  choices.include_morphtarget = flag("include_morphtarget");
  choices.include_nipples = flag("include_nipples");

  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return std::unexpected(std::string("load a body first"));
  const ExportOptionBlockers blockers = export_option_blockers(*availability);
  if (choices.include_morphtarget && choices.format == ExportFormat::Glb)
    return std::unexpected(std::string("include_morphtarget needs format mesh"));
  if (choices.include_morphtarget && blockers.morphtarget)
    return std::unexpected(fmt::format("include_morphtarget: {}", *blockers.morphtarget));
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
    if (choice.clicked) app.build.export_choices.format = format;
  }
}

void include_morphtarget_checkbox(App& app, const ExportOptionBlockers& blockers) {
  const bool enabled = app.build.export_choices.format == ExportFormat::Mesh && !blockers.morphtarget;
  // a disabled box shows unticked while the stored choice stays
  bool shown = enabled && app.build.export_choices.include_morphtarget;
  gui::DisabledScope disabled(!enabled);
  const gui::Response box = gui::checkbox("Include morphtarget", shown);
  if (enabled) {
    gui::hover_text(box, kIncludeMorphtargetHover);
    if (box.changed) app.build.export_choices.include_morphtarget = shown;
  } else {
    gui::hover_text(box, blockers.morphtarget ? std::string_view(*blockers.morphtarget) : kGlbHasNoMorphtargetText);
  }
}

void include_nipples_checkbox(App& app, const ExportOptionBlockers& blockers) {
  const bool enabled = !blockers.nipples;
  bool shown = enabled && app.build.export_choices.include_nipples;
  gui::DisabledScope disabled(!enabled);
  const gui::Response box = gui::checkbox("Include nipple shape", shown);
  if (enabled) {
    gui::hover_text(box, kIncludeNipplesHover);
    if (box.changed) app.build.export_choices.include_nipples = shown;
  } else {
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
    reason = *blockers.mesh;
  }
  const gui::Response exported = gui::button("EXPORT...", !reason);
  gui::hover_text(exported, reason ? *reason : kExportButtonHover);
  if (exported.clicked && !reason) action = ExportBodyAction::Export;
  ImGui::SameLine();
  if (gui::button("CANCEL").clicked) action = ExportBodyAction::Cancel;
  return action;
}

ExportBodyAction show_export_body_window(App& app) {
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return ExportBodyAction::Nothing;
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
  const std::vector<std::string> writes = export_window_writes(app);
  gui::wrapped_label(gui::colored_text(fmt::format("{}", fmt::join(writes, ", ")), p.cyan));
  if (writes.size() >= 2) {
    const bool morphtarget_taken = effective_export_choices(app.build.export_choices, blockers).include_morphtarget;
    gui::wrapped_label(gui::colored_text_from_str(morphtarget_taken ? kMorphtargetNote : kSideBySideNote, p.text_secondary));
  }

  gui::add_space(kBeforeActions);
  return export_body_actions(app, blockers);
}

void export_from_window(App& app) {
  const ExportFormat format = app.build.export_choices.format;
  const windows::FileFilter filter =
      format == ExportFormat::Glb ? windows::FileFilter{"glTF binary", {"glb"}} : windows::FileFilter{"Cyberpunk mesh", {"mesh"}};
  const std::optional<fs::path> chosen = windows::save_file_dialog(
      {.title = "Export Body", .filters = {filter}, .file_name = default_export_file_name(app, format)});
  if (!chosen) return;
  show_outcome(app, start_body_export(app, project::ensure_extension(*chosen, export_format_name(format)),
                                      app.build.export_choices));
}


}  // namespace tvl::app::build
