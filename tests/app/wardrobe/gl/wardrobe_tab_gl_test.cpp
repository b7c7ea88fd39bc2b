// The Wardrobe tab and Manage Wardrobe's RESCAN on the real frame loop: create_app and
// update_frame on the GUI layer's host (its own X server under the harness), the sample game
// with its mods and the WolvenKit stand-in, female V's small-breast body loaded by herself.
// The tab is drawn with the real App in a test window of the same host, which sets the fit note
// and hands the tab's request on as the side panel will; Manage Wardrobe is the program's own
// window in the secondary-window host. Her garments' first listing fails through the stand-in's
// control file and RESCAN lists them once it is switched back. Driven by synthetic input;
// screenshots go to <build>/e2e-screens/wardrobe_tab_gl/.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/base/host_ctx.h"
#include "app/wardrobe/fit_note.h"
#include "app/wardrobe/fit_section.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/listing.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/wardrobe/wardrobe_tab.h"
#include "app/kit/windows/secondary.h"
#include "app/wardrobe/garment_preview.h"
#include "gui/controls.h"
#include "gui/host.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/app/wardrobe/gl/frame_script.h"

namespace tvl::app::wardrobe::wardrobe_tab_gl_test {

using gl_script::click_at;
using gl_script::FrameScript;
using windows::WindowId;

// The script's lookups, clicks and screenshots find the test window by this id, so they must use
// the same value that show_window is given.
const gui::ViewportId kTabWindow = gui::viewport_id("wardrobe_tab_test");
constexpr std::string_view kSmallBreastBody = red4::GAME_BODIES[2].depot_path;

// The side panel's Wardrobe tab as its host draws it: "Loading garments..." and the content
// disabled while garments are listed or imported, the fit note set anew, the tab in the height
// the area offers, and its request applied.
void draw_tab_area(tvl::app::App& app) {
  // Read once per frame, before the tab is drawn, so the label and the disabled state agree even
  // if the tab's own request starts a listing below.
  const bool loading = app.wardrobe.listing_running || app.wardrobe.import_running;
  if (loading) gui::label(gui::colored_text_from_str("Loading garments...", gui::palette().text_secondary));
  // Holds to the end of the function, so the whole tab drawn below is covered while the label
  // above keeps its normal look.
  gui::DisabledScope disabled(loading);
  // Set before the tab is drawn, so the tab shows the note for this frame's body and not the
  // previous one.
  app.wardrobe.fit_note = wardrobe_fit_note(app);
  // The tab hands back what the user asked for, and it is applied once drawing is over, so the
  // garment list does not change under the rows being drawn.
  const WardrobeAction action = show_wardrobe_tab(app, ImGui::GetContentRegionAvail().y);
  apply_wardrobe_action(app, action);
}

// The body first queues steps and then plays them all in host.run at the end. The steps capture
// the locals by reference, so whatever they share (blocked, row_name, refits, from) has to be
// declared at this level and not inside a step. Failed expectations in a step are recorded and the
// script moves on; a wait that runs out of time also moves on.
TEST(WardrobeTabOnTheFrameLoop, PreviewFitDragTenThousandRowsAndRescan) {
  auto opened = gui::open_host(gui::MainWindowOptions{});
  ASSERT_TRUE(opened.has_value()) << opened.error().error;
  gui::Host& host = *opened->host;
  testkit::HeadlessAppOptions options;
  options.game = testkit::HeadlessGame::SampleWithMods;
  options.ctx = make_host_ctx(host);
  settings::Settings settings;
  settings.check_updates_on_start = false;
  // Startup loads the body named here, so the script has no step that picks one; the first wait
  // just watches for it to arrive.
  settings.last_body = std::string(kSmallBreastBody);
  options.settings = settings;
  testkit::HeadlessApp headless(std::move(options));
  tvl::app::App& app = headless.app();
  const testkit::WolvenKitStandin& standin = *headless.wolvenkit();
  // Her garments' scans fail until the control file is switched back; her body's runs do not.
  testkit::WolvenKitControl failing;
  // The rule matches unbundle runs whose arguments contain "garment" and ends them with exit code
  // 1. Narrowing it by argument is what lets the body, unpacked with the same tool, still load.
  failing.rules.push_back(
      {.command = "unbundle", .exit_code = 1, .message = "archive index damaged", .args_contain = "garment", .hold_while = {}});
  standin.control(failing);
  // The lookups below read widget rows through host.widgets, so recording is on before the first
  // frame is played.
  host.set_recording(true);

  const gui::ViewportId manage = windows::window_viewport(WindowId::ManageWardrobe);
  FrameScript script(app, host, "wardrobe_tab_gl");
  // Refits of the previewed garment seen by the frames: its positions are new after each.
  const void* last_positions = nullptr;
  // Counts changes of the position buffer's address, looked at once per frame. Going from none to
  // A counts one, A again counts nothing, a stopped preview sets the last address back to null,
  // and the next buffer counts again.
  int refits = 0;
  script.test_windows = [&](gui::Host& loop) {
    const auto* positions = app.wardrobe.preview && app.wardrobe.preview->refit_positions
                                ? static_cast<const void*>(app.wardrobe.preview->refit_positions->data())
                                : nullptr;
    if (positions != nullptr && positions != last_positions) ++refits;
    last_positions = positions;
    gui::WindowOptions window{.title = "Wardrobe tab test", .inner_size = {400.0f, 880.0f}};
    loop.show_window(kTabWindow, window, [&](const gui::WindowFrame& frame) {
      gui::PanelLayout layout(frame.content);
      layout.central({.fill = gui::palette().window, .inner_margin = gui::Margins::all(12.0f)},
                     [&] { draw_tab_area(app); });
    });
  };
  auto row_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    return gl_script::find_row(host, window, label, role);
  };
  auto center_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = row_of(window, label, role);
    if (row == nullptr) {
      ADD_FAILURE() << "no " << role << " " << label;
      // A point outside the window: the missing row is already reported as a failure, and a click
      // sent here lands on no other widget.
      return gui::Vec2{-50.0f, -50.0f};
    }
    return row->rect.center();
  };
  // Compares the whole value of a row, so a text that is merely part of a longer label does not
  // match. Before the window has been recorded the answer is false.
  auto tab_shows = [&](std::string_view text) {
    const gui::WindowWidgets* widgets = host.widgets(kTabWindow);
    return widgets != nullptr &&
           std::ranges::any_of(widgets->rows, [&](const gui::WidgetRow& row) { return row.value == text; });
  };
  auto tab_value_starting = [&](std::string_view start) -> std::optional<std::string> {
    if (const gui::WindowWidgets* widgets = host.widgets(kTabWindow))
      for (const gui::WidgetRow& row : widgets->rows)
        if (row.value && row.value->starts_with(start)) return *row.value;
    return std::nullopt;
  };
  // The rows belong to the host's record of the last frame, so use the pointers within the same
  // step. Rows scrolled out of view are not drawn and are missing here, which the 10,000-row steps
  // rely on.
  auto tab_listitems = [&] {
    std::vector<const gui::WidgetRow*> rows;
    if (const gui::WindowWidgets* widgets = host.widgets(kTabWindow))
      for (const gui::WidgetRow& row : widgets->rows)
        if (row.role == "listitem") rows.push_back(&row);
    return rows;
  };
  // The tooltip texts of a window's last frame.
  auto tooltip_of = [&](gui::ViewportId window) {
    // Texts are joined without a separator, so comparing the result with one reason also fails if
    // a second tooltip label is showing.
    std::string text;
    if (const gui::WindowWidgets* widgets = host.widgets(window))
      for (const gui::WidgetRow& row : widgets->rows)
        if (row.role == "label" && row.layer && row.layer->order == gui::kLayerTooltip && row.value) text += *row.value;
    return text;
  };

  // The first listing fails.
  script.wait_for("her small-breast body", [&] { return app.shaping.loaded && !app.tasks.busy && !app.body_list.loading; });
  script.wait_for("the failed listing", [&] { return app.wardrobe.scan_error.has_value() && !app.wardrobe.listing_running; });
  // Three frames are drawn here: the counter is seen as 3, 2 and 1, and at 0 the step is done.
  // This lets the tab draw the settled state before it is read.
  script.wait(3);
  size_t failed_scans = 0;
  script.add("the tab without garments; the control file switched back; MANAGE WARDROBE", [&] {
    EXPECT_EQ(app.shaping.loaded->entry.depot_path, kSmallBreastBody);
    EXPECT_TRUE(app.wardrobe.garments.empty());
    EXPECT_TRUE(tab_shows("Female V wardrobe"));
    EXPECT_TRUE(tab_shows("0 included"));
    EXPECT_TRUE(tab_shows("No garments included. Manage Wardrobe lists them."));
    EXPECT_TRUE(tab_shows("Previewing the small-breast body; the mod fits the default body."));
    // The count of runs so far is kept so that a later step can tell a real second scan from an
    // error that was merely cleared.
    failed_scans = standin.runs("unbundle");
    // An empty control replaces the failing rule. It must be in place before RESCAN is clicked, or
    // the second listing would fail like the first.
    standin.control(testkit::WolvenKitControl{});
    click_at(host, kTabWindow, center_of(kTabWindow, "MANAGE WARDROBE", "button"));
    return true;
  });
  script.wait_for("Manage Wardrobe", [&] { return row_of(manage, "RESCAN", "button") != nullptr; });
  script.wait(3);
  script.add("RESCAN", [&] {
    EXPECT_TRUE(app.windows.manage_wardrobe.has_value());
    const gui::WidgetRow* rescan = row_of(manage, "RESCAN", "button");
    EXPECT_TRUE(rescan != nullptr && rescan->enabled);
    click_at(host, manage, center_of(manage, "RESCAN", "button"));
    return true;
  });
  // The start is awaited separately because the next wait asks for listing_running to be false,
  // which is also true before the click has reached its frame. Without this step that wait could
  // pass at once on the old state.
  script.wait_for("the listing started", [&] { return app.wardrobe.listing_running; }, std::chrono::seconds(10));
  script.wait_for("her garments listed", [&] { return !app.wardrobe.listing_running && !app.tasks.busy; });
  script.wait(4);
  // Manage Wardrobe on the listed garments: the blocked rows say why.
  std::vector<std::string> blocked;
  script.add("listed again; the blocked rows and their reasons", [&] {
    EXPECT_FALSE(app.wardrobe.scan_error.has_value()) << app.wardrobe.scan_error.value_or("");
    EXPECT_FALSE(app.wardrobe.garments.empty());
    EXPECT_GT(standin.runs("unbundle"), failed_scans);
    for (const Garment& garment : app.wardrobe.garments)
      if (refit_block_reason(app.wardrobe, garment)) blocked.push_back(garment.name);
    EXPECT_FALSE(blocked.empty());
    for (const std::string& name : blocked) {
      const gui::WidgetRow* box = row_of(manage, "Include " + name, "checkbox");
      if (box == nullptr) continue;  // scrolled out of the grid
      EXPECT_FALSE(box->enabled) << name;
      EXPECT_EQ(box->toggled, std::optional<bool>(false)) << name;
    }
    if (!blocked.empty()) host.queue_input(manage, {gui::PointerMoved{center_of(manage, "Include " + blocked[0], "checkbox")}});
    return true;
  });
  // the tooltip shows once the pointer has rested for the hover delay
  script.wait_for("the first blocked row's tooltip", [&] {
    // With no blocked row there is no tooltip to wait for; the step before has already recorded
    // that as a failure.
    if (blocked.empty()) return true;
    const auto garment = std::ranges::find(app.wardrobe.garments, blocked.front(), &Garment::name);
    return garment != app.wardrobe.garments.end() &&
           tooltip_of(manage) == refit_block_reason(app.wardrobe, *garment).value_or("?");
  }, std::chrono::seconds(30));
  script.add("the first blocked row's reason", [&] {
    const size_t index = std::ranges::find(app.wardrobe.garments, blocked.front(), &Garment::name) -
                         app.wardrobe.garments.begin();
    EXPECT_EQ(tooltip_of(manage), refit_block_reason(app.wardrobe, app.wardrobe.garments[index]).value_or("?"));
    // A selection of two rows for the picture: a click, then Shift on the next refitable one.
    const std::vector<std::string>& rows = app.wardrobe.manage_rows;
    std::vector<std::string> refitable;
    for (const std::string& name : rows)
      if (std::ranges::find(blocked, name) == blocked.end()) refitable.push_back(name);
    if (refitable.size() >= 2) {
      const gui::Vec2 first = center_of(manage, refitable[0], "listitem");
      click_at(host, manage, {first.x + 150.0f, first.y});
    }
    return true;
  });
  // click_at spreads move, press and release over three frames, so five frames let the plain click
  // finish before the Shift click is queued.
  script.wait(5);
  script.add("shift to the next", [&] {
    std::vector<std::string> refitable;
    for (const std::string& name : app.wardrobe.manage_rows)
      if (std::ranges::find(blocked, name) == blocked.end()) refitable.push_back(name);
    if (refitable.size() >= 2) {
      const gui::Vec2 second = center_of(manage, refitable[1], "listitem");
      click_at(host, manage, {second.x + 150.0f, second.y}, {.shift = true});
    }
    return true;
  });
  script.wait(5);
  script.add("the pointer on a blocked row's box", [&] {
    // Two selected rows show that the Shift click extended the selection and did not replace it.
    EXPECT_GE(app.wardrobe.selection.size(), 2u);
    host.queue_input(manage, {gui::PointerMoved{center_of(manage, "Include " + blocked.front(), "checkbox")}});
    return true;
  });
  script.wait_for("the blocked row's tooltip", [&] { return !tooltip_of(manage).empty(); }, std::chrono::seconds(30));
  script.wait(2);
  // False leaves the pointer resting on the box. By default the pointer is sent away first, and
  // the tooltip would be gone from the picture.
  script.screenshot(manage, "manage_wardrobe_rescanned", false);

  // The tab: a row click previews, the refit follows, the readout and the fit note show.
  std::string row_name;
  script.add("the tab's rows; click one", [&] {
    EXPECT_EQ(app.wardrobe.tab_rows.size(), included_garment_indices(app.wardrobe).size());
    EXPECT_TRUE(tab_shows(fmt::format("{} included", app.wardrobe.tab_rows.size())));
    // A row in view other than the one Manage Wardrobe's click previewed.
    for (const gui::WidgetRow* row : tab_listitems())
      if (row->toggled == std::optional<bool>(false) && row->interact_rect.height() >= kTabRowHeight - 0.01f) {
        // Rows reach this point at their full height, with 0.01 allowed for rounding. A row cut
        // off by the list's edge is passed over.
        row_name = *row->label;
        break;
      }
    EXPECT_FALSE(row_name.empty());
    if (row_name.empty()) return true;
    click_at(host, kTabWindow, center_of(kTabWindow, row_name, "listitem"));
    return true;
  });
  // All the conditions are needed: Manage Wardrobe's click may have left another garment
  // previewed, and positions can be present while a newer refit is still due.
  script.wait_for("its refit", [&] {
    return app.wardrobe.preview && app.wardrobe.garments[app.wardrobe.preview->index].name == row_name &&
           app.wardrobe.preview->refit_positions.has_value() && !tvl::app::wardrobe::garment_refit_due(app);
  }, std::chrono::seconds(30));
  script.wait(3);
  std::string readout_before;
  script.add("the previewed row, the readout and the fit note", [&] {
    const gui::WidgetRow* row = row_of(kTabWindow, row_name, "listitem");
    EXPECT_TRUE(row != nullptr && row->toggled == std::optional<bool>(true));
    // Kept for the drag further down, which must end in a different readout.
    readout_before = tab_value_starting("PUSHED ").value_or("");
    EXPECT_EQ(readout_before, pushed_readout_text(app.wardrobe.preview->pushed_vertices, app.wardrobe.preview->max_push));
    EXPECT_TRUE(tab_shows("Previewing the small-breast body; the mod fits the default body."));
    EXPECT_FALSE(app.wardrobe.preview_error.has_value()) << app.wardrobe.preview_error.value_or("");
    return true;
  });
  script.screenshot(kTabWindow, "wardrobe_tab_previewed");
  script.add("its row again", [&] {
    // Clicking the row that is already previewed switches the preview off, as the next step
    // checks.
    click_at(host, kTabWindow, center_of(kTabWindow, row_name, "listitem"));
    return true;
  });
  script.wait(5);
  script.add("the preview stopped; preview it again", [&] {
    EXPECT_FALSE(app.wardrobe.preview.has_value());
    const gui::WidgetRow* row = row_of(kTabWindow, row_name, "listitem");
    EXPECT_TRUE(row != nullptr && row->toggled == std::optional<bool>(false));
    EXPECT_FALSE(tab_value_starting("PUSHED ").has_value());
    click_at(host, kTabWindow, center_of(kTabWindow, row_name, "listitem"));
    return true;
  });
  script.wait_for("refit again", [&] {
    return app.wardrobe.preview && app.wardrobe.preview->refit_positions.has_value() && !tvl::app::wardrobe::garment_refit_due(app);
  }, std::chrono::seconds(30));
  script.wait(3);

  // A Fit slider dragged with the pointer held: one refit, after the release.
  gui::Vec2 from{};
  int refits_before = 0;
  script.add("press on the min gap's rail", [&] {
    const gui::WidgetRow* slider = row_of(kTabWindow, "Min gap (mm)", "slider");
    EXPECT_NE(slider, nullptr);
    if (slider == nullptr) return true;
    // Four units in from the rail's left end, so the drag to the right has room to raise the
    // value.
    from = {slider->rect.min.x + 4.0f, slider->rect.center().y};
    refits_before = refits;
    host.queue_input(kTabWindow, {gui::PointerMoved{from}});
    // The press is sent by hand because click_at would also release the button.
    host.queue_input(kTabWindow, {gui::PointerButtonEvent{from, gui::PointerButton::Left, true, {}}});
    return true;
  });
  script.wait(3);
  for (int step = 1; step <= 4; ++step) {
    // The step number is captured by value, since the loop is long over when the script plays. The
    // pointer goes to 12, 24, 36 and 48 units right of the press.
    script.add("drag", [&, step] {
      host.queue_input(kTabWindow, {gui::PointerMoved{{from.x + 12.0f * static_cast<float>(step), from.y}}});
      return true;
    });
    script.wait(3);
  }
  script.add("still held: no refit yet", [&] {
    EXPECT_TRUE(host.pointer_held());
    EXPECT_GT(app.wardrobe.live_refit_params.min_gap, 0.01f);
    // The changed value already makes a refit due, yet the count stays put: the refit waits for
    // the pointer to be released.
    EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
    EXPECT_EQ(refits, refits_before);
    // Released at 48, where the fourth drag step ended (4 x 12), so the release itself does not
    // move the slider further.
    host.queue_input(kTabWindow,
                     {gui::PointerButtonEvent{{from.x + 48.0f, from.y}, gui::PointerButton::Left, false, {}}});
    return true;
  });
  script.wait(8);
  script.add("one refit after the release; the readout moved", [&] {
    EXPECT_EQ(refits, refits_before + 1);
    EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
    const std::optional<std::string> readout = tab_value_starting("PUSHED ");
    EXPECT_TRUE(readout.has_value());
    // A missing readout falls back to the old text, so it fails this check too.
    EXPECT_NE(readout.value_or(readout_before), readout_before);
    return true;
  });
  script.screenshot(kTabWindow, "wardrobe_tab_fit_dragged");

  // 10,000 garments: only the visible rows are drawn; row 5,000 is brought into view once.
  script.add("10,000 garments", [&] {
    std::vector<red4::GarmentFile> files;
    for (int i = 0; i < 10000; ++i)
      files.push_back({fmt::format("base\\characters\\garment\\synthetic\\t1_{:05}_pwa_top.mesh", i), "/c/x.mesh",
                       "/c/x.glb"});
    // The preview refers to its garment by index into the list, so it is dropped before the merge
    // changes that list.
    app.wardrobe.preview.reset();
    merge_game_garments(app.wardrobe, files);
    return true;
  });
  script.wait(4);
  script.add("the visible rows only", [&] {
    EXPECT_GE(app.wardrobe.tab_rows.size(), 10000u);
    EXPECT_EQ(app.wardrobe.tab_rows.size(), included_garment_indices(app.wardrobe).size());
    // More than 8 and fewer than 60 list items out of at least 10,000 show that the list fills its
    // area without drawing rows outside it.
    const size_t drawn = tab_listitems().size();
    EXPECT_GT(drawn, 8u);
    EXPECT_LT(drawn, 60u);
    EXPECT_EQ(row_of(kTabWindow, app.wardrobe.tab_rows[5000], "listitem"), nullptr);
    app.wardrobe.tab_scroll_to = 5000;
    return true;
  });
  // One frame is enough for the tab to take the scroll request and clear it.
  script.wait(1);
  script.add("the request is taken", [&] {
    EXPECT_FALSE(app.wardrobe.tab_scroll_to.has_value());
    return true;
  });
  script.wait(2);
  script.add("row 5,000 in view", [&] {
    const gui::WidgetRow* row = row_of(kTabWindow, app.wardrobe.tab_rows[5000], "listitem");
    EXPECT_TRUE(row != nullptr && gui::is_visible(*row));
    EXPECT_LT(tab_listitems().size(), 60u);
    return true;
  });
  script.screenshot(kTabWindow, "wardrobe_tab_10000_rows");
  script.add("the wheel moves the list on", [&] {
    const gui::WidgetRow* row = row_of(kTabWindow, app.wardrobe.tab_rows[5000], "listitem");
    // The pointer is put over the list first so that the wheel event goes to it. The distance is
    // large enough to carry row 5,000 out of view.
    if (row != nullptr) host.queue_input(kTabWindow, {gui::PointerMoved{row->rect.center()}, gui::WheelEvent{{0.0f, -3000.0f}}});
    return true;
  });
  script.wait(4);
  script.add("not pinned to row 5,000", [&] {
    // If the scroll request were still applied on later frames, the row would have come back into
    // view here.
    EXPECT_EQ(row_of(kTabWindow, app.wardrobe.tab_rows[5000], "listitem"), nullptr);
    host.request_close(manage);
    return true;
  });
  script.wait_for("Manage Wardrobe closed", [&] { return !app.windows.manage_wardrobe.has_value(); }, std::chrono::seconds(10));

  // Returns once the steps run out and the script closes the host, or with an error if the loop
  // fails.
  const auto run = host.run(script);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
}

}  // namespace tvl::app::wardrobe::wardrobe_tab_gl_test
