// The theme written into the toolkit: style values, colours, fonts and the program icon.
#include "gui/theme.h"

#include "gui/palette.h"
#include "gui/painter.h"

#include <imgui.h>

// Supplies the program's look: toolkit style values and colours taken from the palette, font
// families led by the embedded typefaces, and the icon as PNG bytes or a decoded image. The parts
// share no state and can be called in any order. Colours are copied out of palette() during the
// call, so a style already filled does not follow a later palette change until apply_theme_style
// runs on it again.
extern const unsigned char tvl_gui_app_icon_png[];
// The array's bound is unknown here, so sizeof cannot give the length and it comes as a separate
// symbol.
extern const unsigned long tvl_gui_app_icon_png_size;

namespace tvl::gui {

namespace {

// The toolkit blends with straight alpha, so the colour is unmultiplied first. Each byte then maps
// to 0 to 1, for example 51 to 0.2.
ImVec4 to_vec4(Color color) {
  uint8_t c[4];
  color.unmultiplied(c);
  return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
}

// Frame height of one interactive row: 17-point text plus 4 points above and below.
constexpr float kFramePaddingY = 4.0f;
constexpr float kGrabPadding = 2.0f;
// Slider handles are rectangles 0.45 as wide as they are high.
constexpr float kHandleAspect = 0.45f;

}  // namespace

Color idle_widget_border() { return palette().cyan.at_alpha(70); }

void apply_theme_style(ImGuiStyle& style) {
  const Palette p = palette();
  // Starts from the toolkit's defaults, which fields not set below keep. Anything the caller
  // changed before, such as scaled sizes, is lost, so scaling has to come after this call.
  style = ImGuiStyle();

  // Spacing, in points.
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(10.0f, kFramePaddingY);
  style.ItemInnerSpacing = ImVec2(6.0f, 4.0f);
  // The handle's height is the row less a gap above and below: 17 + 8 - 4 = 21 points, and 0.45 of
  // that makes it 9.45 wide. The 17 is the text size written out, so a new text size has to be
  // entered here too.
  style.GrabMinSize = kHandleAspect * (17.0f + 2.0f * kFramePaddingY - 2.0f * kGrabPadding);
  style.ScrollbarSize = 12.0f;

  // Square corners everywhere; strokes of one point.
  style.WindowRounding = style.ChildRounding = style.FrameRounding = style.PopupRounding = 0.0f;
  style.ScrollbarRounding = style.GrabRounding = style.TabRounding = 0.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.ChildBorderSize = 1.0f;
  style.TabBorderSize = 0.0f;

  ImVec4* c = style.Colors;
  const ImVec4 none(0, 0, 0, 0);
  c[ImGuiCol_Text] = to_vec4(p.text);
  c[ImGuiCol_TextDisabled] = to_vec4(p.text_secondary);
  c[ImGuiCol_WindowBg] = to_vec4(p.window);
  // Child regions stay clear so that a fill painted beneath them, such as a panel's, shows
  // through.
  c[ImGuiCol_ChildBg] = none;
  c[ImGuiCol_PopupBg] = to_vec4(p.window);
  // The border of windows, menus, popups and tooltips; interactive widgets push their own
  // (`idle_widget_border`) while the toolkit draws them.
  c[ImGuiCol_Border] = to_vec4(p.cyan.at_alpha(120));
  c[ImGuiCol_BorderShadow] = none;
  c[ImGuiCol_FrameBg] = to_vec4(p.raised);
  // The toolkit swaps the idle fill for this one instead of laying it on top, so the translucent
  // cyan blends with what lies behind the widget, not with the raised fill.
  c[ImGuiCol_FrameBgHovered] = to_vec4(p.cyan.at_alpha(55));
  c[ImGuiCol_FrameBgActive] = to_vec4(p.cyan.at_alpha(90));
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = to_vec4(p.window);
  c[ImGuiCol_MenuBarBg] = to_vec4(p.window);
  c[ImGuiCol_ScrollbarBg] = to_vec4(p.deep);
  c[ImGuiCol_ScrollbarGrab] = to_vec4(p.outline);
  c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(p.cyan.at_alpha(90));
  c[ImGuiCol_ScrollbarGrabActive] = to_vec4(p.cyan);
  c[ImGuiCol_CheckMark] = to_vec4(p.text);
  c[ImGuiCol_SliderGrab] = to_vec4(p.text);
  c[ImGuiCol_SliderGrabActive] = to_vec4(kWhite);
  // Buttons take the weak fills.
  c[ImGuiCol_Button] = to_vec4(p.raised);
  c[ImGuiCol_ButtonHovered] = to_vec4(p.cyan.at_alpha(30));
  c[ImGuiCol_ButtonActive] = to_vec4(p.cyan.at_alpha(60));
  // Selected rows take the selection fill; hovered and pressed rows the weak fills.
  c[ImGuiCol_Header] = to_vec4(p.cyan.at_alpha(70));
  // A row gets a single fill, so a selected row under the pointer shows this weaker one in place
  // of its selection fill.
  c[ImGuiCol_HeaderHovered] = to_vec4(p.cyan.at_alpha(30));
  c[ImGuiCol_HeaderActive] = to_vec4(p.cyan.at_alpha(60));
  c[ImGuiCol_Separator] = to_vec4(p.outline);
  c[ImGuiCol_SeparatorHovered] = to_vec4(p.cyan);
  c[ImGuiCol_SeparatorActive] = to_vec4(p.cyan);
  c[ImGuiCol_ResizeGrip] = none;
  c[ImGuiCol_ResizeGripHovered] = to_vec4(p.cyan.at_alpha(55));
  c[ImGuiCol_ResizeGripActive] = to_vec4(p.cyan.at_alpha(90));
  c[ImGuiCol_Tab] = to_vec4(p.raised);
  c[ImGuiCol_TabHovered] = to_vec4(p.cyan.at_alpha(55));
  c[ImGuiCol_TabActive] = to_vec4(p.cyan.at_alpha(90));
  c[ImGuiCol_TabUnfocused] = to_vec4(p.raised);
  c[ImGuiCol_TabUnfocusedActive] = to_vec4(p.cyan.at_alpha(55));
  c[ImGuiCol_PlotLines] = c[ImGuiCol_PlotHistogram] = to_vec4(p.cyan);
  c[ImGuiCol_PlotLinesHovered] = c[ImGuiCol_PlotHistogramHovered] = to_vec4(p.yellow);
  c[ImGuiCol_TableHeaderBg] = to_vec4(p.raised);
  c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] = to_vec4(p.outline);
  // Tables drawn with the RowBg flag alternate between this clear fill and the raised one below.
  c[ImGuiCol_TableRowBg] = none;
  c[ImGuiCol_TableRowBgAlt] = to_vec4(p.raised);
  c[ImGuiCol_TextSelectedBg] = to_vec4(p.cyan.at_alpha(70));
  c[ImGuiCol_DragDropTarget] = to_vec4(p.yellow);
  c[ImGuiCol_NavHighlight] = to_vec4(p.cyan);
  c[ImGuiCol_NavWindowingHighlight] = to_vec4(p.cyan);
  c[ImGuiCol_NavWindowingDimBg] = to_vec4(p.window.at_alpha(220));
  c[ImGuiCol_ModalWindowDimBg] = to_vec4(p.window.at_alpha(220));
}

FontDefinitions theme_font_definitions() {
  FontDefinitions definitions = default_font_definitions();
  insert_font_data(definitions, "rajdhani-medium", embedded_rajdhani_medium());
  insert_font_data(definitions, "rajdhani-bold", embedded_rajdhani_bold());
  insert_font_data(definitions, "share-tech-mono", embedded_share_tech_mono());
  // A copy, taken before the insertion below, so the display family gets the default fallbacks
  // without rajdhani-medium. With defaults A and B, proportional becomes rajdhani-medium, A, B and
  // display becomes rajdhani-bold, A, B.
  const std::vector<std::string> builtin_proportional = definitions.families["proportional"];
  auto& proportional = definitions.families["proportional"];
  proportional.insert(proportional.begin(), "rajdhani-medium");
  auto& monospace = definitions.families["monospace"];
  monospace.insert(monospace.begin(), "share-tech-mono");
  std::vector<std::string> display{"rajdhani-bold"};
  display.insert(display.end(), builtin_proportional.begin(), builtin_proportional.end());
  // Replaces a display family that already exists, whereas the two families above are only
  // extended at the front.
  definitions.families.insert_or_assign("display", std::move(display));
  return definitions;
}

// The span owns nothing; it views static data that lasts as long as the program.
std::span<const uint8_t> app_icon_png() { return {tvl_gui_app_icon_png, tvl_gui_app_icon_png_size}; }

// Decodes anew on each call, and a failure reaches the caller as the error text in the result.
std::expected<Image, std::string> decode_app_icon() { return decode_png(app_icon_png()); }

}  // namespace tvl::gui
