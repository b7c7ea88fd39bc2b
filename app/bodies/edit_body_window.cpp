// The Edit Body window: the four-row grid, the re-import note and the buttons.
#include "app/bodies/edit_body_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/bodies/game_body_combo.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/text.h"
#include "gui/confirm_footer.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/widgets.h"

namespace tvl::app::bodies {

namespace {

// Draws the Edit Body window as a two-column table of labels and fields, with a note and the SAVE
// footer below it. The fields write straight into the form, and the note and footer are worked out
// from the form after the table, so they follow an edit in the same frame. The small text
// functions hold the wording and depend on the form or the change alone. Nothing is saved here:
// the footer's answer goes back to the caller.
constexpr float kGridSpacingX = 10.0f;
constexpr float kGridSpacingY = 8.0f;
constexpr float kFieldWidth = 420.0f;
// The field is drawn at this width less one item spacing, so field and gap together take 392 and
// leave 28 of the 420 points for the folder button. That lines the row's right edge up with the
// full-width fields.
constexpr float kPathFieldWidth = 392.0f;  // less the item spacing, beside the folder button
constexpr float kFieldHeight = 26.0f;

constexpr std::string_view kSkinBaseText =
    "Skin texture for the preview: a .png, a game .xbm, or a mod .archive to find the body's skin in. Leave empty to "
    "use the one the body's materials name.";

// A field 26 points high: the frame's padding grows to fit.
gui::Response tall_field(std::string_view label, std::string& text, std::string_view hint, float width,
                         std::string_view accessible_label = {}) {
  // A frame is as high as its font plus twice the padding: a 16-point font gets 5 points above and
  // below, which makes 26. A font larger than 26 gets no padding, and the field then grows past
  // the row height.
  const float pad = std::max((kFieldHeight - ImGui::GetFontSize()) * 0.5f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad));
  const gui::Response r = gui::text_field(label, text, hint, width, accessible_label);
  ImGui::PopStyleVar();
  return r;
}

// A field label of the grid, centred on the 26-point fields of its row.
void grid_label(std::string_view text) {
  const gui::StyledText styled = gui::field_label(text);
  // Half the height left over goes above the label: an 18-point line moves down by 4. Only the
  // vertical position changes, so the label keeps its column's left edge.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max((kFieldHeight - gui::font_line_height(*styled.font)) * 0.5f, 0.0f));
  gui::label(styled);
}

// A file picked in the open-file dialog replaces `text` with its display text.
void pick_into(std::string& text, const windows::DialogDescription& description) {
  // A dialog closed without a choice leaves the text as it was.
  if (const auto chosen = windows::open_file_dialog(description)) text = decode_utf8_lossy(chosen->string());
}

}  // namespace

std::optional<std::string_view> edit_body_note(const EditBodyChange& change) {
  // Any other kind of change gives no note, so a plain rename shows nothing under the grid.
  if (std::holds_alternative<edit_body_change::NewSource>(change)) return "Saving imports the body again from the new path.";
  if (std::holds_alternative<edit_body_change::ReplacesChanged>(change))
    return "Saving imports the body again under the new body.";
  return std::nullopt;
}

std::string skin_hover_text(const EditBodyForm& form) {
  const std::string_view trimmed = trim_white_space(form.skin);
  if (trimmed.empty()) return std::string(kSkinBaseText);
  // The trimmed text is compared, so spaces typed around the found path keep the "Found
  // automatically" wording, while any other edit to the path drops it. With no automatic source
  // recorded the plain form below is used.
  if (form.auto_skin && trimmed == *form.auto_skin)
    return fmt::format("{}\n\nFound automatically. {}", trimmed, kSkinBaseText);
  return fmt::format("{}\n\n{}", trimmed, kSkinBaseText);
}

std::string_view save_button_hover(const EditBodyForm& form) {
  // The same trimmed-name test decides whether SAVE is enabled and whether save_edited_body
  // accepts the form; keep the three in step.
  return trim_white_space(form.name).empty() ? "Give it a name" : "Keep the changes (a new file or target imports it again)";
}

gui::ConfirmAnswer show_edit_body(EditBodyForm& form) {
  gui::window_heading("Edit Body");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  // Cell padding applies on both sides of a cell, so half of each spacing gives 10 points between
  // columns and 8 between rows. It is pushed before the table begins and popped outside the `if`,
  // which keeps the style stack balanced when the table is not drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacingX * 0.5f, kGridSpacingY * 0.5f));
  if (ImGui::BeginTable("edit_body", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Name");
    ImGui::TableNextColumn();
    gui::hover_text(tall_field("##name", form.name, {}, kFieldWidth, "Name"), "The name it has in the body lists");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Path");
    ImGui::TableNextColumn();
    gui::hover_text(tall_field("##source", form.source, "Not recorded (imported by an older version)",
                               kPathFieldWidth - spacing),
                    "The body .mesh or mod .archive it was imported from");
    ImGui::SameLine();
    // An id scope for each folder button, as the grid draws two of them in one window.
    ImGui::PushID("source");
    if (gui::folder_button(false, "Pick a body .mesh or mod .archive").clicked)
      pick_into(form.source, {.title = "Body Source",
                              .filters = {{"Body mesh or mod archive", {"mesh", "archive"}}, {"All files", {"*"}}}});
    ImGui::PopID();

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Replaces");
    ImGui::TableNextColumn();
    const gui::Response target = game_body_combo("##edit_target", form.replaces, kFieldWidth);
    gui::hover_text(target, "The game body it replaces; changing it imports it again");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Skin");
    ImGui::TableNextColumn();
    // Narrowed like the Path field, to leave room for the folder button beside it.
    gui::hover_text(tall_field("##skin", form.skin, "Skin texture for preview", kPathFieldWidth - spacing),
                    skin_hover_text(form));
    ImGui::SameLine();
    ImGui::PushID("skin");
    if (gui::folder_button(false, "Pick a skin texture (.png or .xbm) or a mod .archive").clicked)
      pick_into(form.skin, {.title = "Skin Texture",
                            .filters = {{"Texture or mod archive", {"png", "xbm", "archive"}},
                                        {"Texture", {"png", "xbm"}},
                                        {"Mod archive", {"archive"}}}});
    ImGui::PopID();
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  gui::add_space(6.0f);
  // Worked out anew each frame from the form as it stands, so the note comes and goes while the
  // user edits. The result is used for its wording alone.
  if (const auto note = edit_body_note(apply_edit_body(form)))
    gui::label(gui::colored_text(std::string(*note), gui::palette().yellow));

  const bool named = !trim_white_space(form.name).empty();
  return gui::confirm_footer("SAVE", named, save_button_hover(form), "Close without changing it");
}

}  // namespace tvl::app::bodies
