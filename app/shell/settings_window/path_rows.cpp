// The Game folder and WolvenKit CLI rows and the linking and unlinking behind them.
#include "app/shell/settings_window/path_rows.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/bodies/body_load.h"
#include "app/build/unique_v.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/text.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/recorder.h"
#include "gui/widgets.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app::settings {

namespace {

namespace fs = std::filesystem;

// The grid's spacing across and down, in points.
constexpr float kGridSpacingX = 10.0f;
constexpr float kGridSpacingY = 6.0f;
// The badge's inner margin and the opacities of its outline and fill.
constexpr float kBadgeMarginX = 6.0f;
constexpr float kBadgeMarginY = 2.0f;
constexpr uint8_t kBadgeOutlineAlpha = 160;
constexpr uint8_t kBadgeFillAlpha = 18;

std::string display_text(const fs::path& path) { return decode_utf8_lossy(path.string()); }

// Trimming turns a text of nothing but white space into an empty path, which the verdicts and the
// apply functions take as no path given; spaces inside the path stay.
fs::path trimmed_path(std::string_view text) { return fs::path(std::string(trim_white_space(text))); }

// What a row shows and calls; the two rows differ only in these.
struct PathRow {
  // Becomes the field's ImGui id behind "##", which keeps it out of the drawn text, so it must
  // differ between the rows.
  std::string_view id;
  std::string_view label;
  std::string_view label_hover;
  std::string_view hint;
  std::string_view field_hover;
  std::string_view browse_hover;
  // This and the next field are member pointers: the row table stays constant while path_row reads
  // and writes the form of the App it is given.
  std::string SettingsForm::*text;
  PathCheck SettingsForm::*check;
  // Only judges the text; linking and unlinking are left to apply.
  PathCheck (*verdict)(std::string_view);
  // An empty result means no path was chosen, and the row's text then stays as it was.
  std::optional<fs::path> (*browse)();
  // Takes no text: it reads the form, so the text has to be written there first.
  void (*apply)(App&);
};

std::optional<fs::path> browse_game_folder() {
  return windows::pick_folder_dialog({.title = "Cyberpunk 2077 folder"});
}

// The dialog lists the CLI's own file names: the Linux CLI has no extension.
std::optional<fs::path> browse_wolvenkit_cli() {
  windows::FileFilter filter{.name = "WolvenKit CLI", .extensions = {}, .names = {}};
  for (std::string_view name : red4::kWolvenKitCliNames) filter.names.emplace_back(name);
  return windows::open_file_dialog({.title = "WolvenKit.CLI.exe", .filters = {std::move(filter)}});
}

constexpr PathRow kGameRow{
    .id = "game_dir",
    .label = "Game folder",
    .label_hover = "Where Cyberpunk 2077 is installed",
    .hint = "the Cyberpunk 2077 folder",
    .field_hover = "The Cyberpunk 2077 install folder (the one holding bin and archive). Type or paste a path, or use "
                   "the folder button.",
    .browse_hover = "Choose the game folder",
    .text = &SettingsForm::game_dir_text,
    .check = &SettingsForm::game_dir_check,
    .verdict = game_folder_verdict,
    .browse = browse_game_folder,
    .apply = apply_game_folder_path,
};

constexpr PathRow kCliRow{
    .id = "wolvenkit_cli",
    .label = "WolvenKit CLI",
    .label_hover = "The WolvenKit command-line tool the app uses to read and write game files",
    .hint = "WolvenKit.CLI.exe or its folder",
    .field_hover = "WolvenKit.CLI.exe, or the folder it is in. An installed copy of this app finds its own.",
    .browse_hover = "Choose WolvenKit.CLI.exe",
    .text = &SettingsForm::wolvenkit_cli_text,
    .check = &SettingsForm::wolvenkit_cli_check,
    .verdict = wolvenkit_cli_verdict,
    .browse = browse_wolvenkit_cli,
    .apply = apply_wolvenkit_cli_path,
};

// Draws one table row of four cells: label, field, browse button, badge. Typing only refreshes the
// check; the link changes when the field loses focus or the browse dialog returns, so a half-typed
// path does not unlink anything.
void path_row(App& app, const PathRow& row, float field_width) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  gui::hover_text(gui::label(gui::field_label(row.label)), row.label_hover);

  ImGui::TableNextColumn();
  const std::string field_id = fmt::format("##{}", row.id);
  const gui::Response field = gui::text_field(field_id, app.settings_form.*row.text, row.hint, field_width, row.label);
  gui::hover_text(field, row.field_hover);
  // Runs on each edit, so the badge follows the typing before anything is applied.
  if (field.changed) app.settings_form.*row.check = row.verdict(app.settings_form.*row.text);

  ImGui::TableNextColumn();
  // The dialog is handled before the loss of focus and excludes it, so a click that also takes the
  // focus from the field applies the row once in that frame, with the chosen path.
  if (gui::folder_button(false, row.browse_hover).clicked) {
    // Chosen or cancelled, the row's text is applied.
    if (std::optional<fs::path> chosen = row.browse()) app.settings_form.*row.text = display_text(*chosen);
    row.apply(app);
  } else if (field.lost_focus) {
    row.apply(app);
  }

  ImGui::TableNextColumn();
  // Drawn after the apply, so the badge already shows the result of this frame's change.
  validation_badge(app.settings_form.*row.check);
}

}  // namespace

// 800 points available give 550; below 550 available the minimum wins, so 500 gives 300 and not
// 250.
float setup_field_width(float available) { return std::max(available - kSetupRowBesidesField, kSetupFieldMinWidth); }

// Opens the install only to learn whether it can be opened, then drops it; apply_game_folder_path
// opens it again when the text is applied.
PathCheck game_folder_verdict(std::string_view text) {
  const fs::path path = trimmed_path(text);
  if (path.empty()) return PathCheck::unchecked();
  auto install = red4::open_game_install(path);
  return install ? PathCheck::valid() : PathCheck::refused(install.error().display());
}

// The CLI's counterpart: the probe's result is dropped here too, and neither the App nor the
// settings change.
PathCheck wolvenkit_cli_verdict(std::string_view text) {
  const fs::path path = trimmed_path(text);
  if (path.empty()) return PathCheck::unchecked();
  auto cli = red4::probe_wolvenkit_cli(path);
  return cli ? PathCheck::valid() : PathCheck::refused(cli.error().display());
}

// Reserves the badge's space first and paints into the rectangle it got back. An unchecked path
// reserves nothing, so its cell stays empty.
void validation_badge(const PathCheck& check) {
  if (check.state == PathCheck::State::Unchecked) return;
  const gui::Palette p = gui::palette();
  const bool valid = check.state == PathCheck::State::Valid;
  const std::string_view text = valid ? "VALID" : "INVALID";
  const gui::Color color = valid ? p.ok : p.error;
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // The margin counts on both sides: a text of 40 by 13 points gives a badge of 52 by 17.
  const gui::Vec2 size{text_size.x + 2.0f * kBadgeMarginX, text_size.y + 2.0f * kBadgeMarginY};
  const gui::Response badge = gui::allocate(gui::next_auto_id("badge"), size, gui::Sense::Hover);
  if (badge.rect.is_positive()) {
    gui::DrawListPainter painter = gui::DrawListPainter::current_window();
    painter.fill_rect(badge.rect, color.at_alpha(kBadgeFillAlpha));
    painter.stroke_rect(badge.rect, 0.0f, 1.0f, color.at_alpha(kBadgeOutlineAlpha));
    ImGui::GetWindowDrawList()->AddText(ImVec2(badge.rect.min.x + kBadgeMarginX, badge.rect.min.y + kBadgeMarginY),
                                        gui::to_packed(color), text.data(), text.data() + text.size());
  }
  gui::record_widget(badge.id, badge.rect, {.role = gui::Role::Label, .value = std::string(text)});
  // Only a refused path has a problem to explain, so a valid badge gets no hover text.
  if (!valid) gui::hover_text(badge, check.problem);
}

void setup_grid(App& app, float field_width) {
  // ImGui pads each cell on both sides, so half the spacing per side adds up to the full 10 and 6
  // points between neighbouring cells.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacingX / 2.0f, kGridSpacingY / 2.0f));
  if (ImGui::BeginTable("setup", 4, ImGuiTableFlags_SizingFixedFit)) {
    path_row(app, kGameRow, field_width);
    path_row(app, kCliRow, field_width);
    ImGui::EndTable();
  }
  // Popped outside the branch, because the push happened whether or not the table began; EndTable
  // belongs only to a table that did.
  ImGui::PopStyleVar();
}

// Opens the folder before touching the current link, so an accepted folder replaces the old one
// directly, while an empty or refused text ends in unlink_game_folder.
void apply_game_folder_path(App& app) {
  const fs::path path = trimmed_path(app.settings_form.game_dir_text);
  if (path.empty()) {
    app.settings_form.game_dir_check = PathCheck::unchecked();
    unlink_game_folder(app);
    return;
  }
  auto install = red4::open_game_install(path);
  if (!install) {
    app.settings_form.game_dir_check = PathCheck::refused(install.error().display());
    unlink_game_folder(app);
    return;
  }
  // Set before the early return below, so the badge is right even when the folder was already
  // linked.
  app.settings_form.game_dir_check = PathCheck::valid();
  // Leaving the field with an unchanged text ends here, without a save or a reload of the body.
  // Paths compare by spelling, so another way of writing the same folder does not count as equal.
  if (app.env.game && app.env.game->dir == path) return;
  app.settings.game_dir = path;
  save_settings(app.settings);
  app.tasks.status = status_info_owned(fmt::format("Using game at {}", display_text(path)));
  // The install goes into the App before the next two calls, because they are handed nothing but
  // the App.
  app.env.game = std::move(*install);
  build::refresh_unique_v_framework(app);
  show_outcome(app, bodies::load_start_body(app));
}

void apply_wolvenkit_cli_path(App& app) {
  const fs::path path = trimmed_path(app.settings_form.wolvenkit_cli_text);
  if (path.empty()) {
    app.settings_form.wolvenkit_cli_check = PathCheck::unchecked();
    unlink_wolvenkit_cli(app);
    return;
  }
  auto cli = red4::probe_wolvenkit_cli(path);
  if (!cli) {
    app.settings_form.wolvenkit_cli_check = PathCheck::refused(cli.error().display());
    unlink_wolvenkit_cli(app);
    return;
  }
  app.settings_form.wolvenkit_cli_check = PathCheck::valid();
  // Must be set before the CLI is moved into the shared pointer below, which makes it const.
  cli->material_depot = data_folder() / "depot";
  // Compares the executable the probe found, not the typed text, so naming either the CLI or its
  // folder can match the one already linked.
  if (app.env.wolvenkit_cli && app.env.wolvenkit_cli->exe == cli->exe) return;
  // Stores the executable found, even when the text named its folder.
  app.settings.wolvenkit_cli = cli->exe;
  save_settings(app.settings);
  app.tasks.status = status_info_owned(fmt::format("Using WolvenKit CLI at {}", display_text(cli->exe)));
  // Work already running keeps the runner it was handed.
  app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>(std::move(*cli));
  show_outcome(app, bodies::load_start_body(app));
}

void unlink_game_folder(App& app) {
  // A folder can be stored without being linked, and it has to be cleared too. When neither is
  // there, leaving an empty field writes no file and reports nothing.
  const bool known = app.env.game.has_value() || app.settings.game_dir.has_value();
  app.env.game.reset();
  if (known) {
    app.settings.game_dir.reset();
    save_settings(app.settings);
    app.tasks.status = status_error("Game folder unlinked");
  }
  // Runs in either case and after the reset, so the framework is looked for with no game linked.
  build::refresh_unique_v_framework(app);
}

void unlink_wolvenkit_cli(App& app) {
  const bool known = app.env.wolvenkit_cli != nullptr || app.settings.wolvenkit_cli.has_value();
  // Gives up only the App's share; a task that holds the pointer keeps its runner alive.
  app.env.wolvenkit_cli.reset();
  if (!known) return;
  app.settings.wolvenkit_cli.reset();
  save_settings(app.settings);
  app.tasks.status = status_error("WolvenKit CLI unlinked");
}

}  // namespace tvl::app::settings
