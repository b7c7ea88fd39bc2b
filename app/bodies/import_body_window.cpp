// The Import Body window: the source, the grid of found bodies and the two buttons.
#include "app/bodies/import_body_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/bodies/body_rows.h"
#include "app/bodies/game_body_combo.h"
#include "core/base/text.h"
#include "gui/confirm_footer.h"
#include "gui/controls.h"
#include "gui/widgets.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace {

// Both spacings are gaps between neighbouring cells. The table takes padding per side, so
// show_import_body pushes half of each: 5 and 4.
constexpr float kImportGridSpacingX = 10.0f;
constexpr float kImportGridSpacingY = 8.0f;
// Beyond this height the rows scroll inside their child area, which keeps the footer buttons from
// being pushed down by a long scan.
constexpr float kRowsMaxHeight = 260.0f;
constexpr float kTargetComboWidth = 240.0f;
constexpr float kNameFieldWidth = 220.0f;

constexpr std::string_view kFemaleMorphtargetNote =
    "Female V is drawn through a .morphtarget. If this body mod ships one, put it next to the .mesh (same name) and "
    "import again.";

// Female V's three player bodies carry "layer_female" in their depot paths.
bool replaces_female_v(size_t row) {
  // The range test must stay in front: it guards the catalogue access and makes an out-of-range
  // row count as not female V.
  return row < red4::GAME_BODIES.size() && red4::GAME_BODIES[row].depot_path.find("layer_female") != std::string_view::npos;
}

// Fills the four columns in the order of the headings in show_import_body: tick, target, name,
// morphtarget. Edits go straight into the candidate, so the checks made after the grid see them in
// the same frame.
void draw_candidate_row(ImportCandidate& candidate, size_t index, bool tick_enabled) {
  const std::string source_text = candidate_source_text(candidate);
  const gui::Palette p = gui::palette();
  // Rows reuse ids such as "tick" and "##name". The row index on the id stack keeps them apart,
  // and the PopID at the end must stay paired with it.
  ImGui::PushID(static_cast<int>(index));
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  {
    // The inner braces end the disabled scope right after the tick box, so a single found body can
    // still be retargeted and renamed.
    gui::DisabledScope disabled(!tick_enabled);
    const gui::Response tick = gui::tick_box("tick", fmt::format("Import {}", candidate.name), candidate.ticked);
    gui::hover_text(tick, source_text);
  }
  ImGui::TableNextColumn();
  // A known target is shown as plain text. Otherwise the combo writes the chosen catalogue row
  // into `candidate.replaces`, which the name field and the morphtarget note read afterwards.
  if (candidate.replaces_known) {
    const gui::Response shown = gui::label(gui::colored_text(std::string(game_body_label(candidate.replaces)), p.text));
    gui::hover_text(shown, source_text);
  } else {
    ImGui::PushID("import_target");
    const gui::Response combo = game_body_combo(fmt::format("##{}", index), candidate.replaces, kTargetComboWidth);
    ImGui::PopID();
    gui::hover_text(combo, "The game body this one replaces");
  }
  ImGui::TableNextColumn();
  // The field is found by the body it replaces; its toolkit id by the row.
  const gui::Response name = gui::text_field("##name", candidate.name, {}, kNameFieldWidth,
                                             fmt::format("Name for {}", game_body_label(candidate.replaces)));
  gui::hover_text(name, "The name it gets in the body lists");
  ImGui::TableNextColumn();
  if (candidate.has_morphtarget)
    gui::label(gui::colored_text("included", p.cyan));
  else
    gui::label(gui::colored_text("none", p.text_secondary));
  ImGui::PopID();
}

}  // namespace

// Unticked rows are skipped, so a blank name there does not block the import. With "Alba" and a
// blank name both ticked the result is false; unticking the blank one makes it true. An empty list
// is false.
bool import_rows_ready(const ImportDialogState& state) {
  bool any = false;
  for (const ImportCandidate& candidate : state.candidates) {
    if (!candidate.ticked) continue;
    any = true;
    if (trim_white_space(candidate.name).empty()) return false;
  }
  return any;
}

// Judged by the target chosen now, so the note comes and goes as the user ticks rows or changes a
// target.
bool female_morphtarget_note_shown(const ImportDialogState& state) {
  return std::ranges::any_of(state.candidates, [](const ImportCandidate& c) {
    return c.ticked && !c.has_morphtarget && replaces_female_v(c.replaces);
  });
}

// A read error takes precedence, as "no replacement found" would mislead when the source could not
// be read. The window asks for this text only when there are no candidates.
std::string import_body_empty_note(const ImportDialogState& state) {
  if (state.error) return fmt::format("Could not read it: {}", *state.error);
  return "No replacement for a known body found. Mods that add bodies under new paths (ArchiveXL body types) cannot be "
         "imported yet.";
}

// Uses the same test that enables the button, so the hint and the button's state cannot disagree.
std::string_view import_button_hover(const ImportDialogState& state) {
  return import_rows_ready(state) ? "Import the ticked bodies" : "Tick at least one body, and give each a name";
}

// Called once per frame while the window is open. It changes only `state` and returns the footer's
// answer; importing or closing is left to the caller.
gui::ConfirmAnswer show_import_body(ImportDialogState& state) {
  const gui::Palette p = gui::palette();
  gui::window_heading("Import Body");

  // The source row.
  gui::label(gui::field_label("Source"));
  ImGui::SameLine();
  const std::string source = state.source.string();
  const gui::Response shown = gui::label(gui::colored_text(source, p.text));
  gui::hover_text(shown, source);
  gui::add_space(6.0f);

  if (state.candidates.empty()) gui::wrapped_label(gui::colored_text(import_body_empty_note(state), p.yellow));

  // The grid in a scroll area no higher than 260.
  const float row_height = ImGui::GetFrameHeight() + kImportGridSpacingY;
  // The extra one is the heading row. With a frame height of 20 a row takes 28, so three bodies
  // need 28 * 4 + 8 = 120, while ten would need 316 and are held at 260.
  const float grid_height =
      std::min(kRowsMaxHeight, row_height * static_cast<float>(state.candidates.size() + 1) + kImportGridSpacingY);
  // ImGui wants EndChild even when BeginChild returns false, so that call stands outside the
  // block. EndTable is the opposite and belongs inside its own.
  if (ImGui::BeginChild("import_body_rows", ImVec2(0.0f, grid_height), false)) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kImportGridSpacingX * 0.5f, kImportGridSpacingY * 0.5f));
    if (ImGui::BeginTable("import_body", 4, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableNextRow();
      // The tick column gets no heading, so this cell is left empty.
      ImGui::TableNextColumn();
      ImGui::TableNextColumn();
      gui::label(gui::field_label("Replaces"));
      ImGui::TableNextColumn();
      gui::label(gui::field_label("Name"));
      ImGui::TableNextColumn();
      gui::label(gui::field_label("Morphtarget"));
      // A single found body is always imported.
      const bool tick_enabled = state.candidates.size() >= 2;
      for (size_t i = 0; i < state.candidates.size(); ++i) draw_candidate_row(state.candidates[i], i, tick_enabled);
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();

  // Asked after the grid is drawn, so a tick or target changed in this frame already counts.
  if (female_morphtarget_note_shown(state)) {
    gui::add_space(4.0f);
    gui::wrapped_label(gui::colored_text(std::string(kFemaleMorphtargetNote), p.yellow));
  }

  return gui::confirm_footer("IMPORT", import_rows_ready(state), import_button_hover(state), "Close without importing");
}

}  // namespace tvl::app::bodies
