// The Inspector tab's three sections, drawn top to bottom over the App's Inspector state.
#include "app/bodies/inspector_tab.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "core/config/region_text.h"
#include "gui/controls.h"
#include "gui/widgets.h"

namespace tvl::app::bodies {

namespace {

// Cap on the indices selection_label_text spells out; with 20 selected vertices it lists 16 and
// ends in "... +4".
constexpr size_t kSelectionShown = 16;
constexpr float kRegionTextHeight = 130.0f;

// Box sizes and the soft edge, metres.
constexpr float kHalfMin = 0.005f, kHalfMax = 1.0f, kHalfReset = 0.1f;
// Only the box has a fixed upper limit for the soft edge; the sphere's is its current radius, set
// in region_tool_section.
constexpr float kBoxFalloffMax = 0.3f, kFalloffReset = 0.04f;
constexpr float kRadiusMin = 0.005f, kRadiusMax = 0.6f, kRadiusReset = 0.08f;

void hint_line(std::string_view text) { gui::label(gui::colored_text(std::string(text), gui::palette().text_secondary)); }

// A button with its hover text, and another for the disabled state.
bool hover_button(std::string_view label, bool enabled, std::string_view hover, std::string_view disabled_hover = {}) {
  // Without a disabled_hover, a disabled button keeps its normal hover text.
  const gui::Response r = gui::button(label, enabled);
  gui::hover_text(r, enabled || disabled_hover.empty() ? hover : disabled_hover);
  // True only while `enabled` holds, and callers build on that: COPY AS REGION dereferences its
  // optional region and CENTER ON PICK indexes the mesh with the pick right behind this result.
  return r.clicked && enabled;
}

void picked_vertex_section(const InspectorState& state, std::span<const morph::Submesh> base,
                           std::span<const std::vector<morph::Vec3>> shaped) {
  const gui::Palette p = gui::palette();
  // The pick lives in the state while `base` is handed in anew each frame, so it may not fit this
  // mesh. The submesh index has to be tested before it is used to look up the vertex count.
  const bool valid = state.pick && state.pick->submesh < base.size() &&
                     state.pick->vertex < base[state.pick->submesh].positions.size();
  if (!valid) {
    hint_line("Click the body to pick a vertex.");
    return;
  }
  const VertexRef pick = *state.pick;
  const morph::Submesh& submesh = base[pick.submesh];
  const morph::Vec3 base_position = submesh.positions[pick.vertex];
  morph::Vec3 morphed = base_position;
  // `shaped` may hold fewer submeshes or vertices than the base. The base position then stands in,
  // so "Morphed" reads the same as "Base pos" instead of indexing past the end.
  if (pick.submesh < shaped.size() && pick.vertex < shaped[pick.submesh].size()) morphed = shaped[pick.submesh][pick.vertex];
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 1.0f));
  if (ImGui::BeginTable("pick", 2, ImGuiTableFlags_SizingFixedFit)) {
    auto row = [](std::string_view name, std::string value, gui::Color color) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      gui::label(gui::field_label(name));
      ImGui::TableNextColumn();
      gui::label(gui::colored_text(std::move(value), color));
    };
    row("Submesh", fmt::format("{}  {}", pick.submesh, submesh.name), p.text);
    row("Vertex", fmt::format("#{}", pick.vertex), p.cyan);
    row("Base pos", inspector_position_text(base_position), p.text);
    row("Morphed", inspector_position_text(morphed), p.text_secondary);
    ImGui::EndTable();
  }
  // Outside the `if`, because the style was pushed before BeginTable and must be popped even when
  // the table is not drawn; EndTable belongs only to a table that began.
  ImGui::PopStyleVar();
  if (hover_button("COPY POSITION", true, "Base mesh position, as configs use"))
    gui::copy_text(inspector_position_text(base_position));
  ImGui::SameLine();
  if (hover_button("COPY INDEX", true, "The vertex's index in its submesh")) gui::copy_text(fmt::format("{}", pick.vertex));
}

// Only CLEAR raises `changed`; copying the region leaves the state as it was.
void selection_section(InspectorState& state, bool& changed) {
  const gui::Palette p = gui::palette();
  if (state.selection.empty()) {
    hint_line("Shift+click vertices to collect indices.");
    return;
  }
  gui::wrapped_label(gui::colored_text(selection_label_text(state.selection), p.yellow));
  // Worked out before the buttons, since its presence decides three things: the error line,
  // whether COPY AS REGION is enabled, and whether there is a region to dereference on a click.
  const auto region = selection_region(state);
  if (!region) gui::label(gui::colored_text("Selection spans submeshes; an indices region needs one.", p.error));
  if (hover_button("COPY AS REGION", region.has_value(), "Copy the selected vertices as a config [[profile.region]]",
                   "Select vertices in one submesh"))
    gui::copy_text(config::region_to_toml(*region));
  ImGui::SameLine();
  if (hover_button("CLEAR", true, "Forget the selected vertices")) {
    state.selection.clear();
    changed = true;
  }
}

// The shape and CENTER ON PICK are offered at all times; everything below them needs a center.
// Each edit here raises `changed`, except to the region id, and nothing lowers it again.
void region_tool_section(InspectorState& state, std::span<const morph::Submesh> base, bool& changed) {
  const gui::Palette p = gui::palette();
  // Shape, and CENTER ON PICK at the right end of the same row.
  const float row_right = ImGui::GetCursorPosX() + gui::available_width();
  // A click on the shape already chosen is ignored, so it does not report a change.
  auto shape_label = [&](std::string_view text, InspectorShape shape, std::string_view hover) {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const gui::Response r = gui::selectable(text, state.shape == shape, {size.x, 0.0f});
    gui::hover_text(r, hover);
    if (r.clicked && state.shape != shape) {
      state.shape = shape;
      changed = true;
    }
  };
  shape_label("Sphere", InspectorShape::Sphere, "A round region: a radius and a soft edge");
  ImGui::SameLine();
  shape_label("Box", InspectorShape::Box, "A box region: half its size on each axis, and a soft edge");
  ImGui::SameLine();
  const std::string_view center_text = "CENTER ON PICK";
  // A button is as wide as its text plus the frame padding on both sides; this must match what the
  // button draws for it to end at the row's right edge.
  const float button_width = ImGui::CalcTextSize(center_text.data(), center_text.data() + center_text.size()).x +
                             ImGui::GetStyle().FramePadding.x * 2.0f;
  // Right-aligned, but never moved left of the cursor, so a narrow panel does not put the button
  // over the shape names. With row_right 300 and a 110 wide button it starts at 190, or at 220 if
  // the names already reach that far.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), row_right - button_width));
  // The same bounds test as in picked_vertex_section; it enables the button and thereby guards the
  // indexing behind it.
  const bool picked = state.pick && state.pick->submesh < base.size() &&
                      state.pick->vertex < base[state.pick->submesh].positions.size();
  if (hover_button(center_text, picked, "Put the region's center on the picked vertex",
                   "Click the body to pick a vertex first")) {
    // Takes the vertex from the base mesh, not its morphed position, in line with COPY POSITION.
    state.center = InspectorCenter{state.pick->submesh, base[state.pick->submesh].positions[state.pick->vertex]};
    changed = true;
  }

  // Tested after the button, so a center placed in this frame brings up the controls below at
  // once.
  if (!state.center) {
    hint_line("Pick a vertex to place the region.");
    return;
  }
  gui::label(gui::colored_text(fmt::format("CENTER {}", inspector_position_text(state.center->position)), p.text_secondary));

  // Both shapes edit the same `falloff`, so switching shape carries its value over; only the
  // slider's range differs.
  if (state.shape == InspectorShape::Box) {
    inspector_value_row(changed, state.half[0], kHalfMin, kHalfMax, "half x", kHalfReset);
    inspector_value_row(changed, state.half[1], kHalfMin, kHalfMax, "half y", kHalfReset);
    inspector_value_row(changed, state.half[2], kHalfMin, kHalfMax, "half z", kHalfReset);
    inspector_value_row(changed, state.falloff, 0.0f, kBoxFalloffMax, "falloff", kFalloffReset);
  } else {
    inspector_value_row(changed, state.radius, kRadiusMin, kRadiusMax, "radius", kRadiusReset);
    // Drawn after the radius row so that its range follows a radius changed in this frame. The
    // reset value is capped too: radius 0.08 resets to 0.04, radius 0.02 resets to 0.02.
    inspector_value_row(changed, state.falloff, 0.0f, state.radius, "falloff", std::min(state.radius, kFalloffReset));
  }

  const gui::Response mirror = gui::checkbox("Mirror X", state.mirror);
  gui::hover_text(mirror, "Add a copy mirrored across the body's center line");
  changed |= mirror.changed;
  ImGui::SameLine();
  const gui::Response weights = gui::checkbox("Show weights", state.show_weights);
  gui::hover_text(weights, "Shade the body by how strongly the region affects each vertex");
  changed |= weights.changed;

  // Counted after all the controls above, so the number already reflects this frame's edits. A
  // count of 0 is shown in the error color.
  const size_t affects = affects_count(state, base);
  gui::label(gui::colored_text(fmt::format("AFFECTS {} VERTICES", affects), affects > 0 ? p.cyan : p.error));

  // The region id changes the text below at once; it is no change of the preview.
  constexpr std::string_view kRegionIdHover = "The id the region gets in the config text below";
  gui::hover_text(gui::label(gui::field_label("Region id")), kRegionIdHover);
  const gui::Response id = gui::text_field("##region_id", state.region_id, {}, gui::available_width(), "Region id");
  gui::hover_text(id, kRegionIdHover);

  // Rebuilt every frame, so typing into the box changes nothing.
  std::string text = inspector_region_text(state);
  gui::text_area("##region_text", text, {gui::available_width(), kRegionTextHeight});
  // Built again from the state instead of copying `text`, which the box above may have altered
  // through typing.
  if (hover_button("COPY REGION TOML", true, "Paste into a .corvs config")) gui::copy_text(inspector_region_text(state));
}

}  // namespace

std::string inspector_position_text(const morph::Vec3& position) {
  return fmt::format("[{:.4f}, {:.4f}, {:.4f}]", position.x, position.y, position.z);
}

// Names vertices by index alone, without their submesh, so equal numbers from two submeshes look
// the same here.
std::string selection_label_text(std::span<const VertexRef> selection) {
  std::string text = fmt::format("{} vertices:", selection.size());
  for (size_t i = 0; i < std::min(selection.size(), kSelectionShown); ++i) text += fmt::format(" {}", selection[i].vertex);
  if (selection.size() > kSelectionShown) text += fmt::format(" ... +{}", selection.size() - kSelectionShown);
  return text;
}

// The line feed goes in only between blocks; without any regions the result is an empty string.
std::string inspector_region_text(const InspectorState& state) {
  std::string text;
  for (const config::Region& region : inspector_regions(state)) {
    if (!text.empty()) text += '\n';
    text += config::region_to_toml(region);
  }
  return text;
}

size_t affects_count(const InspectorState& state, std::span<const morph::Submesh> base) {
  const auto weights = region_weights(state, base);
  if (!weights) return 0;
  return static_cast<size_t>(std::ranges::count_if(weights->second, [](float w) { return w > 0.0f; }));
}

// Sets `changed` but never clears it, so one flag can be passed through several rows and collect
// their edits.
void inspector_value_row(bool& changed, float& value, float min, float max, std::string_view label, float reset) {
  gui::label(gui::field_label(label));
  if (gui::slider_row(value, 3, label, reset, min, max).changed) changed = true;
}

// One flag gathers the edits of the second and third sections; the first gets none because it only
// reads the state.
bool inspector_sections(InspectorState& state, std::span<const morph::Submesh> base,
                        std::span<const std::vector<morph::Vec3>> shaped) {
  bool changed = false;
  gui::collapsible_section("Picked vertex", [&] { picked_vertex_section(state, base, shaped); });
  gui::collapsible_section("Selection", [&] { selection_section(state, changed); });
  gui::collapsible_section("Region tool", [&] { region_tool_section(state, base, changed); });
  return changed;
}

}  // namespace tvl::app::bodies
