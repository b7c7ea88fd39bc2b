// The body group banner and the in-build chip.
#include "app/bodies/group_banner.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/include_ticks.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/recorder.h"
#include "gui/widgets.h"

namespace tvl::app::bodies {

namespace {

// Draws a body group's banner: a heading with a chip at the right end of its line, then the
// description. Whether the group is in builds is worked out from the App's include map on each
// draw and passed down as a plain bool, so the chip and heading functions need no App. The chip's
// size is measured from its text both when the heading row is laid out and when the chip is drawn,
// and the two must agree for it to sit flush right.
constexpr gui::FontId kChipFont{gui::FontFamily::Display, 14.0f};
constexpr gui::Vec2 kChipPadding{8.0f, 2.0f};  // points around the chip's text
constexpr uint8_t kChipOutlineAlpha = 110;
constexpr float kSpaceAfterBanner = 4.0f;

gui::Vec2 chip_text_size(std::string_view text) {
  ImFont* f = gui::font(kChipFont);
  // Without a font the text measures zero, and the chip shrinks to its padding, 16 by 4 points.
  if (f == nullptr) return {};
  // No width limit and no wrapping, so the text is measured as one line. The end pointer is passed
  // because a string_view need not end in a null character.
  const ImVec2 size = f->CalcTextSizeA(kChipFont.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  return {size.x, size.y};
}

gui::Vec2 chip_size(std::string_view text) {
  const gui::Vec2 t = chip_text_size(text);
  // Padding counts on both sides: a text of 60 by 17 points gives a chip of 76 by 21.
  return {t.x + 2.0f * kChipPadding.x, t.y + 2.0f * kChipPadding.y};
}

}  // namespace

InBuildChipLook in_build_chip_look(bool included) {
  const gui::Palette p = gui::palette();
  if (included) return {"IN BUILD", p.cyan, kInBuildHover};
  return {"NOT IN BUILD", p.text_secondary, kNotInBuildHover};
}

gui::Response in_build_chip(bool included) {
  const InBuildChipLook look = in_build_chip_look(included);
  const gui::Response r = gui::allocate(gui::widget_id("##in_build_chip"), chip_size(look.text), gui::Sense::Hover);
  gui::DrawListPainter painter = gui::painter();
  painter.stroke_rect(r.rect, 0.0f, 1.0f, look.color.at_alpha(kChipOutlineAlpha));
  if (ImFont* f = gui::font(kChipFont); f != nullptr) {
    const gui::Vec2 t = chip_text_size(look.text);
    // Half the text's size back from the chip's centre, which leaves the padding even on all
    // sides.
    const ImVec2 at(r.rect.center().x - t.x * 0.5f, r.rect.center().y - t.y * 0.5f);
    painter.draw_list()->AddText(f, kChipFont.size, at, gui::to_packed(look.color), look.text.data(),
                                 look.text.data() + look.text.size());
  }
  // The text is painted straight into the draw list, so the label is recorded by hand here.
  gui::record_widget(r.id, r.rect, {.role = gui::Role::Label, .value = std::string(look.text)});
  gui::hover_text(r, look.hover);
  return r;
}

bool body_group_in_build(const App& app, const BodyGroup& group) {
  // Rows and groups are rebuilt on every call, so a tick changed in Manage Bodies shows on the
  // next draw.
  const std::vector<BodyRow> rows = body_rows(app);
  const std::vector<GroupMembers> groups = split_into_body_groups(rows);
  const std::vector<GroupMembers> included = included_body_groups(app.body_list.include_map, rows, groups);
  return std::ranges::any_of(included, [&](const GroupMembers& g) { return g.group == group; });
}

gui::Color group_description_color(gui::DisplaySwitches switches) {
  return switches.high_contrast ? gui::Color::rgb(200, 212, 222) : gui::Color::rgb(133, 149, 165);
}

void group_banner_heading(const BodyGroup& group, std::string_view word, bool included) {
  // The heading at the left, the chip right-aligned and centred on the heading's line.
  const float row_top = ImGui::GetCursorScreenPos().y;
  // Read before the heading is drawn, because drawing it moves the layout cursor to the next line.
  const float row_right = ImGui::GetCursorScreenPos().x + gui::available_width();
  const gui::Response heading =
      gui::label(gui::heading_text(fmt::format("{} {}", body_group_label(group), word)));
  gui::hover_text(heading, body_group_description(group));
  const float row_bottom = ImGui::GetCursorScreenPos().y;
  const gui::Vec2 chip = chip_size(in_build_chip_look(included).text);
  const float heading_height = std::max(heading.rect.height(), chip.y);
  // Normally the chip ends at the row's right edge. In a narrow row it stays one item spacing
  // right of the heading instead of covering it, and may then run past the edge. Vertically, a
  // 21-point chip beside a 31-point heading starts 5 points down.
  ImGui::SetCursorScreenPos(ImVec2(std::max(row_right - chip.x, heading.rect.max.x + ImGui::GetStyle().ItemSpacing.x),
                                   row_top + (heading_height - chip.y) * 0.5f));
  in_build_chip(included);
  // Back to the heading's left edge, below whichever of heading and chip reaches lower, so the
  // description does not start under the chip.
  ImGui::SetCursorScreenPos(ImVec2(heading.rect.min.x, std::max(row_bottom, ImGui::GetCursorScreenPos().y)));
}

void show_body_group_banner(const App& app, const BodyGroup& group, std::string_view word) {
  // Scopes the ids of the widgets drawn inside, such as the chip's fixed "##in_build_chip".
  ImGui::PushID("group_banner");
  group_banner_heading(group, word, body_group_in_build(app, group));
  gui::wrapped_label(gui::StyledText{std::string(body_group_description(group)), std::nullopt,
                                     group_description_color(gui::display_switches())});
  gui::add_space(kSpaceAfterBanner);
  ImGui::PopID();
}

}  // namespace tvl::app::bodies
