// The Build pane: its slide, its texts, its frame over the side panel and the build bar.
//
// [SECTION] Slide
// [SECTION] Texts
// [SECTION] Drawing
#include "app/build/build_pane.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/build/build_options.h"
#include "app/build/build_result.h"
#include "app/build/deploy.h"
#include "app/build/includes.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/wardrobe/listing.h"
#include "core/base/text.h"
#include "gui/activity_indicator.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/recorder.h"
#include "gui/ui.h"
#include "gui/widgets.h"

namespace tvl::app::build {

namespace {

// How far the pane reaches past the right panel: 12 points at the top, right and bottom, 11
// at the left, so that it covers the panel's border and margins.
constexpr float kPaneGrowLeft = 11.0F;
constexpr float kPaneGrow = 12.0F;
// The action row lays message and timing side by side only when it is wider than this.
constexpr float kTimingRowWidth = 420.0F;
constexpr float kActionSpace = 6.0F;
constexpr float kCloseButtonHeight = 28.0F;
constexpr float kPaneMargin = 12.0F;
constexpr gui::FontId kTitleFont{gui::FontFamily::Display, 22.0F};
// The caption button's width (gui::close_x_button).
constexpr float kCloseXWidth = 46.0F;
// The build bar's divider strip: its height and where its line runs below the strip's top.
constexpr float kBarStripHeight = 14.0F;
constexpr float kBarLineOffset = 4.0F;
constexpr gui::Color kBarLine = gui::Color::rgb(42, 49, 66);
constexpr gui::Color kBarLineHighContrast = gui::Color::rgb(106, 120, 144);
constexpr float kBarSummarySpace = 2.0F;

constexpr std::string_view kWaitingText = "Waiting for the garments to be listed";
constexpr std::string_view kBusyText = "Wait for the current task to finish";
constexpr std::string_view kNothingTickedText =
    "Nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks itself "
    "when you first move one of its sliders).";

// "Needs " and what is missing of the game folder, WolvenKit CLI, a body and a configuration,
// in that order ("Needs a body and a configuration").
std::string needs_text(const PrimaryButtonFacts& facts) {
  std::vector<std::string_view> missing;
  if (!facts.game) missing.push_back("the game folder");
  if (!facts.cli) missing.push_back("WolvenKit CLI");
  if (!facts.body_loaded) missing.push_back("a body");
  if (!facts.slider_set) missing.push_back("a configuration");
  std::string text = "Needs ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i];
  }
  return text;
}

// The visible fraction with the slide heading for `target`.
float visible_towards(const BuildPaneState& pane, float target) {
  return pane.start + pane_slide_ease(pane.progress) * (target - pane.start);
}

void request_app_repaint(App& app) {
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

}  // namespace

// [SECTION] Slide

float pane_slide_ease(float x) {
  const float c = std::clamp(x, 0.0F, 1.0F);
  const float rest = 1.0F - c;
  return 1.0F - rest * rest * rest;
}

float pane_visible_fraction(const BuildPaneState& pane) { return visible_towards(pane, pane.open ? 1.0F : 0.0F); }

bool begin_pane_open(BuildPaneState& pane) {
  if (pane.open) return false;
  pane.start = visible_towards(pane, 0.0F);
  pane.open = true;
  pane.progress = 0.0F;
  return true;
}

bool begin_pane_close(BuildPaneState& pane) {
  if (!pane.open) return false;
  pane.start = visible_towards(pane, 1.0F);
  pane.open = false;
  pane.progress = 0.0F;
  return true;
}

bool advance_pane_slide(BuildPaneState& pane, float frame_seconds, bool reduce_motion) {
  if (reduce_motion) {
    pane.progress = 1.0F;
    return false;
  }
  // A negative or not-a-number step advances nothing.
  const float step = std::clamp(std::isnan(frame_seconds) ? 0.0F : frame_seconds, 0.0F, kPaneSlideLongestStep);
  pane.progress = std::min(pane.progress + step / kPaneSlideSeconds, 1.0F);
  return pane.progress < 1.0F;
}

gui::Rect build_pane_rect(const gui::Rect& right_panel, float visible) {
  gui::Rect full{{right_panel.min.x - kPaneGrowLeft, right_panel.min.y - kPaneGrow},
                 {right_panel.max.x + kPaneGrow, right_panel.max.y + kPaneGrow}};
  const float drop = (1.0F - visible) * full.height();
  full.min.y += drop;
  full.max.y += drop;
  return full;
}

void open_build_pane(App& app) {
  begin_pane_open(app.build.pane);
  request_app_repaint(app);
}

void close_build_pane(App& app) {
  begin_pane_close(app.build.pane);
  request_app_repaint(app);
}

// [SECTION] Texts

PrimaryButtonFacts primary_button_facts(const App& app) {
  const std::vector<bodies::BodyRow> rows = bodies::body_rows(app);
  return {
      .export_tab = app.build.output_tab == OutputTab::Export,
      .listing_running = app.wardrobe.listing_running,
      .busy = app.tasks.busy.has_value(),
      .game = app.env.game.has_value(),
      .cli = app.env.wolvenkit_cli != nullptr,
      .body_loaded = app.shaping.loaded.has_value(),
      .slider_set = app.shaping.selected_slider_set.has_value(),
      .garments_listed = wardrobe::garments_are_listed(app),
      .nothing_ticked = summarize_build_includes(rows, app.body_list.include_map, app).groups.empty(),
  };
}

PrimaryButtonLook primary_button_look(const PrimaryButtonFacts& facts) {
  PrimaryButtonLook look{.label = facts.export_tab ? "Export..." : "Deploy Mod"};
  if (facts.listing_running) {
    look.hover = std::string(kWaitingText);
  } else if (facts.busy) {
    // a running build (or any task) is the reason that holds now, whatever else is there
    look.hover = std::string(kBusyText);
  } else if (!facts.game || !facts.cli || !facts.body_loaded || !facts.slider_set) {
    look.hover = needs_text(facts);
  } else if (!facts.garments_listed) {
    look.hover = std::string(kWaitingText);
  } else if (facts.nothing_ticked) {
    look.hover = std::string(kNothingTickedText);
  } else {
    look.enabled = true;
    look.hover = facts.export_tab ? "Pack the mod and choose where to save it" : "Pack the mod and install it into the game";
  }
  return look;
}

std::string_view close_button_hover(bool busy) {
  return busy ? "Close the build pane; the build goes on, and the status line reports it" : "Close the build pane (Esc)";
}

std::string build_bar_summary(std::string_view mod_name, OutputTab tab, red4::ModLayout layout) {
  const std::string_view where = tab == OutputTab::Export ? "export" : mod_layout_choice_label(layout);
  return fmt::format("{} · {}", trim_white_space(mod_name), where);
}

// [SECTION] Drawing

namespace {

// The title row: BUILD in the accent and the close button at the row's right end, then the
// heading underline.
void show_title_row(bool& close_requested) {
  const gui::Palette p = gui::palette();
  const float row_top = ImGui::GetCursorPosY();
  const float row_left = ImGui::GetCursorPosX();
  const float width = gui::available_width();
  const float title_height = gui::font_line_height(kTitleFont);
  ImGui::SetCursorPosY(row_top + std::max((kCloseXWidth * 30.0F / 46.0F - title_height) * 0.5F, 0.0F));
  gui::label(gui::StyledText{"BUILD", kTitleFont, p.yellow});
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(row_left + std::max(width - kCloseXWidth, 0.0F), row_top));
  if (gui::close_x_button("Close (Esc)", false).clicked) close_requested = true;
  gui::heading_underline();
}

// The build's own line as the action row shows it: the activity indicator while its work runs,
// the message, and the timing text only in a row wider than 420 points. Before the first result
// the row stays empty at its height, so the buttons below do not move when one arrives.
void show_action_status(const App& app) {
  const std::optional<StatusLine> shown = build_pane_line(app);
  if (!shown) {
    ImGui::Dummy(ImVec2(1.0F, ImGui::GetTextLineHeight()));
    return;
  }
  const StatusLine& line = *shown;
  const float row_width = gui::available_width();
  if (app.tasks.busy && build_work_running(app)) {
    gui::activity_indicator();
    ImGui::SameLine();
  }
  const bool timing = line.timing && row_width > kTimingRowWidth;
  float timing_width = 0.0F;
  if (timing) timing_width = ImGui::CalcTextSize(line.timing->text.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
  // a result naming a path loses the path's middle, never its file name or outcome
  gui::truncated_label(line.main, std::max(gui::available_width() - timing_width, 1.0F), gui::Cut::Middle);
  if (timing) {
    ImGui::SameLine();
    gui::label(*line.timing);
  }
}

// CLOSE: as wide as the row, its accessible name telling what it closes.
bool close_pane_button(bool busy) {
  static constexpr const char* kLabel = "CLOSE##close_build_pane";
  const uint64_t id = gui::widget_id(kLabel);
  const auto request = gui::take_access_request(id);
  bool clicked = false;
  {
    const gui::WidgetBorderScope border;
    clicked = ImGui::Button(kLabel, ImVec2(std::max(gui::available_width(), 1.0F), kCloseButtonHeight));
  }
  if (request && request->action == gui::AccessAction::Click) clicked = true;
  gui::Response r{.id = id,
                  .rect = {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                           {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}},
                  .hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled),
                  .clicked = clicked};
  gui::record_last_item({.role = gui::Role::Button, .label = std::string("Close build pane")});
  gui::hover_text(r, close_button_hover(busy));
  return clicked;
}

// The primary button: Deploy Mod starts the deploy (its check first); Export... the archive export.
void show_primary_button(App& app) {
  const PrimaryButtonLook look = primary_button_look(primary_button_facts(app));
  const std::string shown = ascii_upper(look.label);
  const gui::Response r = gui::primary_button(shown, look.enabled);
  gui::hover_text(r, look.hover);
  if (!r.clicked || !look.enabled) return;
  if (app.build.output_tab == OutputTab::Export) {
    show_outcome(app, export_mod_to_archive(app));
    return;
  }
  app.build.deploy.started_by_agent = false;
  const BuildDestination destination{red4::ArchiveTarget::Install{app.build.mod_layout}};
  if (const std::optional<std::string> refusal = begin_deploy_check(app, destination))
    show_outcome(app, build_result(app, status_error(fmt::format("Deploy failed: {}", *refusal))));
}

void show_action_row(App& app, bool& close_requested) {
  gui::add_space(kActionSpace);
  show_action_status(app);
  gui::add_space(kActionSpace);
  show_primary_button(app);
  gui::add_space(kActionSpace);
  if (close_pane_button(app.tasks.busy.has_value())) close_requested = true;
}

gui::PanelFrame pane_frame() {
  const gui::Palette p = gui::palette();
  return {.fill = p.window, .inner_margin = {kPaneMargin, kPaneMargin, 0.0F, 0.0F}, .border_width = 1.0F,
          .border = p.outline};
}

// The pane's three parts over the layout's area: the title at the top, the action row at the
// bottom and the options between them.
void show_pane_parts(App& app, gui::PanelLayout layout, bool& close_requested) {
  const gui::Rect area = layout.remaining();
  const gui::PanelFrame frame = pane_frame();
  gui::DrawListPainter painter = gui::DrawListPainter::current_window();
  painter.fill_rect(area, frame.fill);
  painter.stroke_rect(area, 0.0F, frame.border_width, frame.border);
  const gui::PanelFrame title_frame{.inner_margin = {kPaneMargin, kPaneMargin, kPaneMargin, 4.0F}};
  const gui::PanelFrame actions_frame{.inner_margin = {kPaneMargin, kPaneMargin, 0.0F, kPaneMargin}};
  const gui::PanelFrame options_frame{.inner_margin = {kPaneMargin, kPaneMargin, 0.0F, 0.0F}};
  layout.top("build_pane_title", title_frame, [&] { show_title_row(close_requested); });
  layout.bottom("build_pane_actions", actions_frame, [&] { show_action_row(app, close_requested); });
  layout.central(options_frame, [&] {
    // the options scroll when they are taller than the pane
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    if (ImGui::BeginChild("build_pane_options", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoBackground))
      show_build_options(app);
    ImGui::EndChild();
    ImGui::PopStyleVar();
  });
}

}  // namespace

void show_build_pane(App& app, bool& close_requested) { show_pane_parts(app, gui::PanelLayout(), close_requested); }

void show_build_pane_layer(App& app, const gui::Rect& right_panel, float frame_seconds) {
  if (advance_pane_slide(app.build.pane, frame_seconds, gui::display_switches().reduce_motion)) gui::request_repaint();
  const float visible = pane_visible_fraction(app.build.pane);
  if (visible <= 0.0F) return;
  // The layer covers only the part of the pane that has risen above the panel's bottom edge;
  // the pane is laid out at its full height below the layer's top, so the rest stays clipped.
  const gui::Rect pane = build_pane_rect(right_panel, visible);
  const gui::Rect full = build_pane_rect(right_panel, 1.0F);
  const gui::Rect shown{pane.min, full.max};
  if (shown.height() <= 0.0F) return;
  ImGui::SetNextWindowPos(ImVec2(shown.min.x, shown.min.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(shown.width(), shown.height()), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoScrollWithMouse;
  bool close_requested = false;
  if (ImGui::Begin("build_pane", nullptr, kLayerFlags)) {
    ImGui::PopStyleVar(3);
    show_pane_parts(app, gui::PanelLayout(pane), close_requested);
  } else {
    ImGui::PopStyleVar(3);
  }
  ImGui::End();
  if (close_requested) close_build_pane(app);
}

void show_build_bar(App& app) {
  const gui::Palette p = gui::palette();
  // the divider strip
  const gui::Response strip =
      gui::allocate(gui::next_auto_id("build_bar_strip"), {gui::available_width(), kBarStripHeight}, gui::Sense::Hover);
  const gui::Color line = gui::display_switches().high_contrast ? kBarLineHighContrast : kBarLine;
  gui::painter().segment({strip.rect.min.x, strip.rect.min.y + kBarLineOffset + 0.5F},
                         {strip.rect.max.x, strip.rect.min.y + kBarLineOffset + 0.5F}, 1.0F, line);
  // the Build button and where the mod goes
  const gui::Response build = gui::primary_button("BUILD", true);
  gui::hover_text(build, "The mod's name and contents, Deploy and Export, and the build's progress");
  if (build.clicked) {
    open_build_pane(app);
    gui::request_repaint();
  }
  gui::add_space(kBarSummarySpace);
  gui::label(gui::StyledText{build_bar_summary(app.build.mod_name, app.build.output_tab, app.build.mod_layout), std::nullopt,
                             p.text_secondary});
}

}  // namespace tvl::app::build
