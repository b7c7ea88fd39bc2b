// The Send Feedback form: the field grid and the Attachments rows, drawn top to bottom.
#include "app/feedback/form.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/base/text.h"
#include "feedback/preview.h"
#include "feedback/request.h"
#include "gui/controls.h"
#include "gui/recorder.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tvl::app::feedback_window {

namespace {

// The grid's spacing across and down, in points.
constexpr float kGridSpacingX = 10.0f;
constexpr float kGridSpacingY = 8.0f;
// Shared by the title, description and contact fields, so their right edges line up.
constexpr float kFieldWidth = 400.0f;
constexpr int kDescriptionRows = 5;
// Space before an image row's name, in points.
constexpr float kImageRowIndent = 14.0f;

constexpr std::string_view kTitleHint = "One line: what went wrong, or your idea";
constexpr std::string_view kDescriptionHint = "What happened? Steps to reproduce:\n1. \n2. \nExpected: ...  Actual: ...";
constexpr std::string_view kContactHint = "Name, Discord or email (optional)";
constexpr std::string_view kContactHover = "Only if you'd like an answer; reports can be anonymous";

// The order here is the order of the buttons from left to right.
constexpr std::array<feedback::FeedbackKind, 3> kKinds{feedback::FeedbackKind::Bug, feedback::FeedbackKind::Idea,
                                                       feedback::FeedbackKind::Other};

gui::StyledText muted(std::string text) { return gui::colored_text(std::move(text), gui::palette().text_secondary); }

// A row's left cell: the field label centred on a one-line field.
void grid_label(std::string_view text) {
  // The cursor moves down by half the difference between field and font height: a 24 point field
  // and a 14 point font give 5. A font taller than the field would give a negative shift, which
  // the max turns into 0.
  const gui::StyledText styled = gui::field_label(ascii_upper(text));
  const float field_height = ImGui::GetFrameHeight();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                       std::max((field_height - gui::font_line_height(*styled.font)) * 0.5f, 0.0f));
  gui::label(styled);
}

// One kind button: a selectable with its kind's label in capitals, framed while selected,
// hovered or pressed. It lays itself out and records itself as a button named by the label as
// stored, with the selection as its toggled state.
bool kind_button(feedback::FeedbackKind kind, bool selected) {
  const std::string_view name = feedback::feedback_kind_label(kind);
  const std::string shown = ascii_upper(name);
  // The id comes from the stored label, so two kinds must not share one.
  const uint64_t id = gui::widget_id(fmt::format("##kind_{}", name));
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text = ImGui::CalcTextSize(shown.c_str());
  // Padding counts on both sides: a text of 30 x 14 with a padding of 8 x 4 takes 46 x 22. The
  // text is later drawn one padding in from the top left corner, which centres it.
  const gui::Response r =
      gui::allocate(id, {text.x + style.FramePadding.x * 2.0f, text.y + style.FramePadding.y * 2.0f}, gui::Sense::Click);
  if (r.rect.is_positive()) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImVec2 lo(r.rect.min.x, r.rect.min.y), hi(r.rect.max.x, r.rect.max.y);
    const ImGuiCol fill = r.pressed ? ImGuiCol_HeaderActive : r.hovered ? ImGuiCol_HeaderHovered : ImGuiCol_Header;
    // The selected kind keeps its frame while the form is locked, so the choice stays readable;
    // the hover and press highlights need an enabled button.
    if (selected || (r.enabled && (r.hovered || r.pressed))) {
      draw_list->AddRectFilled(lo, hi, ImGui::GetColorU32(fill), style.FrameRounding);
      // The trip through GetColorU32 applies the current style alpha, so the border fades together
      // with the fill and the text.
      draw_list->AddRect(lo, hi, ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(gui::to_packed(gui::idle_widget_border()))),
                         style.FrameRounding);
    }
    draw_list->AddText(ImVec2(lo.x + style.FramePadding.x, lo.y + style.FramePadding.y),
                       ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    if (r.hovered && r.enabled) gui::set_pointing_hand();
  }
  // Recorded even when the rectangle is empty and nothing was drawn.
  gui::record_widget(id, r.rect, {.role = gui::Role::Button, .label = std::string(name), .toggled = selected});
  return r.clicked && r.enabled;
}

void kind_buttons(feedback::FeedbackForm& form) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    // a click shows at once: the buttons after it read the new kind
    if (kind_button(kKinds[i], form.kind == kKinds[i])) form.kind = kKinds[i];
  }
}

void field_grid(feedback::FeedbackForm& form) {
  // Cell padding applies on each side of a cell, so half the spacing goes in: 10 across becomes 5
  // per side, and two neighbouring cells add up to 10 again.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacingX * 0.5f, kGridSpacingY * 0.5f));
  // EndTable may only be called when BeginTable returned true, while the style variable has to be
  // popped either way.
  if (ImGui::BeginTable("feedback_form", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Kind");
    ImGui::TableNextColumn();
    kind_buttons(form);

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Title");
    ImGui::TableNextColumn();
    gui::text_field("##feedback_title", form.title, kTitleHint, kFieldWidth, "Title", feedback::kTitleMaxChars);

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Description");
    ImGui::TableNextColumn();
    // Five text lines plus the frame padding above and below: with a line height of 16 and a
    // padding of 3 that is 5 * 16 + 6 = 86.
    const float rows_high = ImGui::GetTextLineHeight() * kDescriptionRows + ImGui::GetStyle().FramePadding.y * 2.0f;
    gui::text_area("##feedback_description", form.description, {kFieldWidth, rows_high}, kDescriptionHint,
                   "Description", feedback::kDescriptionMaxChars);

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grid_label("Contact");
    ImGui::TableNextColumn();
    const gui::Response contact = gui::text_field("##feedback_contact", form.contact, kContactHint, kFieldWidth,
                                                  "Contact", feedback::kContactMaxChars);
    gui::hover_text(contact, kContactHover);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// The picture of the screenshot, its caption, or nothing.
void screenshot_cell(const feedback::FeedbackForm& form, std::optional<uint64_t> texture) {
  if (form.screenshot) {
    const gui::Vec2 size = screenshot_cell_size(form.screenshot->width, form.screenshot->height);
    // The tint multiplies the picture's colours, so white shows it unchanged. An excluded
    // screenshot stays visible in the other tint, so the user still sees what the box would
    // attach.
    const ImVec4 tint = form.include_screenshot ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f)
                                                : ImVec4(kExcludedTint / 255.0f, kExcludedTint / 255.0f,
                                                         kExcludedTint / 255.0f, 1.0f);
    const std::string hover = screenshot_hover_text(*form.screenshot);
    if (texture) {
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*texture)), ImVec2(size.x, size.y),
                   ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), tint);
    } else {
      // the texture comes with the next frame: keep the cell's place
      ImGui::Dummy(ImVec2(size.x, size.y));
    }
    // This and the hover test below refer to the last item, be it the picture or its placeholder,
    // so no other item may come between.
    gui::record_last_item({.role = gui::Role::Image, .label = hover});
    // The text goes through "%s" because SetTooltip reads its first argument as a format. The
    // hover flag keeps the tooltip working while the form is locked.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover.c_str());
    return;
  }
  if (auto caption = screenshot_caption(form)) gui::label(muted(std::move(*caption)));
}

// A small button whose accessible name differs from its text: REMOVE of one image.
bool remove_button(size_t position, const std::string& accessible_name, bool enabled) {
  // Every row's button has the text REMOVE, so the row's position has to be part of the id or the
  // buttons would collide.
  ImGui::PushID(static_cast<int>(position));
  const uint64_t id = gui::widget_id("REMOVE");
  // Taken whether or not the button is enabled; a request that meets a disabled button has no
  // effect, because the click below also asks for `enabled`.
  const auto request = gui::take_access_request(id);
  gui::DisabledScope disabled(!enabled);
  bool clicked = false;
  {
    const gui::WidgetBorderScope border;
    clicked = ImGui::SmallButton("REMOVE");
  }
  if (request && request->action == gui::AccessAction::Click && enabled) clicked = true;
  gui::record_last_item({.role = gui::Role::Button, .label = accessible_name});
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Leave this image out");
  ImGui::PopID();
  return clicked && enabled;
}

// Edits the form's include flags directly, but only records what the buttons ask for in `action`.
// One action fits in a frame, so a later button that fires overwrites an earlier one.
void attachments(feedback::FeedbackForm& form, bool editable, FeedbackAction& action, std::optional<uint64_t> texture) {
  gui::add_space(8.0f);
  gui::label(gui::heading_text(ascii_upper("Attachments")));
  gui::add_space(2.0f);

  // screenshot: the box and the cell centred on the taller of the two
  const float row_top = ImGui::GetCursorPosY();
  const float box_height = ImGui::GetFrameHeight();
  // Must follow the same choice as screenshot_cell: the picture's height with a screenshot, else
  // one line for the caption. With a box of 20 and a picture of 90 the row is 90 high, the box
  // starts 35 down and the picture at the top.
  const float cell_height =
      form.screenshot ? screenshot_cell_size(form.screenshot->width, form.screenshot->height).y : box_height;
  const float row_height = std::max(box_height, cell_height);
  ImGui::SetCursorPosY(row_top + (row_height - box_height) * 0.5f);
  gui::checkbox("Include a screenshot of the app", form.include_screenshot);
  ImGui::SameLine();
  ImGui::SetCursorPosY(row_top + (row_height - cell_height) * 0.5f);
  // The group makes picture or caption one item, so the layout continues below it as a whole.
  ImGui::BeginGroup();
  if (!form.screenshot) ImGui::AlignTextToFramePadding();
  screenshot_cell(form, texture);
  ImGui::EndGroup();

  // images
  const bool can_add = form.images.size() < feedback::kMaxImages;
  const gui::Response add = gui::button("ADD IMAGES...", editable && can_add);
  gui::hover_text(add, can_add ? "PNG or JPEG files, up to 5 MB each" : "Five images is the most a report takes");
  if (add.clicked && editable && can_add) action.kind = FeedbackAction::AddImages{};
  ImGui::SameLine();
  gui::label(muted(image_count_caption(form.images.size())));
  for (size_t i = 0; i < form.images.size(); ++i) {
    const feedback::FeedbackImage& image = form.images[i];
    // SameLine adds the item spacing after the dummy, so it is taken off here: with a spacing of 8
    // the dummy is 6 wide and the name starts 14 in.
    ImGui::Dummy(ImVec2(kImageRowIndent - ImGui::GetStyle().ItemSpacing.x, 1.0f));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    gui::label(image.name);
    ImGui::SameLine();
    gui::label(muted(feedback::report_size_text(image.bytes ? image.bytes->size() : 0)));
    ImGui::SameLine();
    // Only the index is recorded. Erasing here would pull the list from under this loop and the
    // `image` reference; handle_feedback_action erases after the frame and checks the index
    // against the list again.
    if (remove_button(i, remove_image_name(image.name), editable)) action.kind = FeedbackAction::RemoveImage{i};
  }

  // log and system information
  ImGui::AlignTextToFramePadding();
  gui::checkbox("Include the log", form.include_log);
  ImGui::SameLine();
  // The caption depends on the gathered log alone and stays the same whether or not the box is
  // ticked.
  gui::label(muted(log_caption(form.log)));
  ImGui::AlignTextToFramePadding();
  gui::checkbox("Include system info", form.include_system);
  ImGui::SameLine();
  gui::label(muted(fmt::format("version, {}, GPU, UI scale, tools found", tvl::feedback::kOsLineLabel == "Windows" ? "Windows" : "system")));
}

}  // namespace

// The width is fixed and the height follows the picture's proportions: 1920 x 1080 gives a height
// of 0.5625 times the cell width. A width of 0 counts as 1, which avoids a division by zero.
gui::Vec2 screenshot_cell_size(uint32_t width, uint32_t height) {
  const float w = static_cast<float>(std::max<uint32_t>(width, 1));
  return {kScreenshotCellWidth, kScreenshotCellWidth * static_cast<float>(height) / w};
}

// Width and height are those of the capture, not of the scaled cell; without PNG bytes the size is
// given for 0 bytes.
std::string screenshot_hover_text(const feedback::CapturedScreenshot& screenshot) {
  return fmt::format("The main window as it was when this opened ({} x {}, {})", screenshot.width, screenshot.height,
                     feedback::report_size_text(screenshot.png ? screenshot.png->size() : 0));
}

std::optional<std::string> screenshot_caption(const feedback::FeedbackForm& form) {
  // The order decides what shows: a picture needs no caption, even while a newer capture is under
  // way; then a running capture, then the error of the last one. With none of these the cell stays
  // empty.
  if (form.screenshot) return std::nullopt;
  if (form.screenshot_requested_at) return std::string("Capturing...");
  if (form.screenshot_error) return fmt::format("No screenshot: {}", *form.screenshot_error);
  return std::nullopt;
}

std::string image_count_caption(size_t images) {
  return fmt::format("{} of {} images, PNG or JPEG up to 5 MB each", images, feedback::kMaxImages);
}

std::string log_caption(const feedback::SharedBytes& log) {
  // Only a null log means that none was found; an empty one still gets the caption, with the size
  // of 0 bytes.
  if (!log) return "no log found";
  return fmt::format("the last {}, with your user name and keys removed", feedback::report_size_text(log->size()));
}

std::string remove_image_name(std::string_view image_name) { return fmt::format("Remove {}", image_name); }

// Text, kind and check boxes change `form` at once, while adding and removing images only sets
// `action`. With no such click `action` keeps the value it came with, so the caller has to pass it
// in as None.
void show_feedback_form(feedback::FeedbackForm& form, bool editable, FeedbackAction& action,
                        std::optional<uint64_t> screenshot_texture) {
  ImGui::PushID("feedback_form_area");
  {
    // The inner block ends the disabled scope before PopID, so both are undone in the reverse of
    // the order they were begun.
    gui::DisabledScope disabled(!editable);
    field_grid(form);
    attachments(form, editable, action, screenshot_texture);
  }
  ImGui::PopID();
}

}  // namespace tvl::app::feedback_window
