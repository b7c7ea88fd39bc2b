// Manage Wardrobe, the group banner and the Fit section on the real frame loop: create_app and
// update_frame on the GUI layer's host (its own X server under the harness), the sample game
// with its mods and the WolvenKit stand-in, female V loaded by herself. The garment list is
// filled in place; Manage Wardrobe is shown by the secondary-window host, the banner and the
// Fit section in a test window of the same host. Driven by synthetic input and accessibility
// requests; every step's screenshot goes to <build>/e2e-screens/wardrobe_windows_gl/.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "app/base/app.h"
#include "app/bodies/group_banner.h"
#include "app/bodies/groups.h"
#include "app/shell/frame.h"
#include "app/base/host_ctx.h"
#include "app/wardrobe/fit_section.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/kit/windows/secondary.h"
#include "gui/host.h"
#include "gui/image.h"
#include "gui/panels.h"
#include "gui/widgets.h"
#include "testkit/lib/headless_app.h"
#include "tests/app/wardrobe/gl/frame_script.h"

namespace tvl::app::wardrobe::wardrobe_windows_gl_test {

using gl_script::click_at;
using gl_script::FrameScript;
using windows::WindowId;

// Queues named steps on a frame script and then lets the host play them, so the lambdas run later,
// spread over many frames. A step queues input or changes the app state, and a later step checks
// the result after some frames have passed. The steps share the app's wardrobe state and two
// locals captured by reference, one that turns the test window on and one that collects its
// actions. Their order matters: the merged garments feed the selection, the rescan comes after the
// checks on that list, and closing the window comes last.
const gui::ViewportId kFitWindow = gui::viewport_id("wardrobe_fit_test");

// The mesh and glb paths are the same for each garment, so entries differ by depot path alone.
red4::GarmentFile garment_file(std::string depot_path) { return {std::move(depot_path), "/c/x.mesh", "/c/x.glb"}; }

// Whether the window's last frame showed a tooltip.
bool manage_tooltip_shown(const gui::Host& host, gui::ViewportId window) {
  // A null record counts as no tooltip, which lets this serve as a polled wait condition.
  if (const gui::WindowWidgets* widgets = host.widgets(window))
    for (const gui::WidgetRow& row : widgets->rows)
      if (row.layer && row.layer->order == gui::kLayerTooltip) return true;
  return false;
}

TEST(WardrobeWindowsOnTheFrameLoop, ManageWardrobeBannerAndFit) {
  auto opened = gui::open_host(gui::MainWindowOptions{});
  ASSERT_TRUE(opened.has_value()) << opened.error().error;
  gui::Host& host = *opened->host;
  testkit::HeadlessAppOptions options;
  options.game = testkit::HeadlessGame::SampleWithMods;
  // The app's context is built from the host. The host is declared before the headless app, so it
  // is destroyed after it.
  options.ctx = make_host_ctx(host);
  settings::Settings settings;
  settings.check_updates_on_start = false;
  options.settings = settings;
  testkit::HeadlessApp headless(std::move(options));
  tvl::app::App& app = headless.app();
  host.set_recording(true);


  const gui::ViewportId manage = windows::window_viewport(WindowId::ManageWardrobe);
  FrameScript script(app, host, "wardrobe_windows_gl");
  // The banner and the Fit section in a test window, once shown.
  bool show_fit = false;
  // Holds one action per drawn frame of the open section, because a refit request may turn up in
  // any one of the frames between the drag and the check.
  std::vector<WardrobeAction> fit_actions;
  script.test_windows = [&](gui::Host& loop) {
    if (!show_fit) return;
    gui::WindowOptions window{.title = "Wardrobe fit test", .inner_size = {420.0f, 560.0f}};
    loop.show_window(kFitWindow, window, [&](const gui::WindowFrame& frame) {
      gui::PanelLayout layout(frame.content);
      layout.central({.fill = gui::palette().window, .inner_margin = gui::Margins::all(12.0f)}, [&] {
        bodies::show_body_group_banner(app, bodies::BodyGroup::female_v(), "wardrobe");
        gui::collapsible_section("Fit", [&] {
          // A fresh action for each frame keeps a request from carrying over into the next. The
          // action is recorded here and not applied, so this window starts no refit itself.
          WardrobeAction action;
          show_fit_section(app.wardrobe.live_refit_params, app.wardrobe.fit_note, app.wardrobe.preview, action);
          fit_actions.push_back(action);
        });
      });
    });
  };
  auto row_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    return gl_script::find_row(host, window, label, role);
  };
  // A missing row records a failure and gives the point (-50, -50), outside the window's content,
  // so the click that follows misses the widgets and the script can go on.
  auto center_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = gl_script::find_row(host, window, label, role);
    if (row == nullptr) {
      ADD_FAILURE() << "no " << role << " " << label;
      return gui::Vec2{-50.0f, -50.0f};
    }
    return row->rect.center();
  };
  // Positions are looked up by name when needed, as the merges decide them. An unknown name gives
  // the list's size, one past the last index.
  auto index_of = [&](std::string_view name) {
    for (size_t i = 0; i < app.wardrobe.garments.size(); ++i)
      if (app.wardrobe.garments[i].name == name) return i;
    return app.wardrobe.garments.size();
  };

  // Waits for the tasks to end as well as for the body, so that a job still under way does not
  // deliver its result into the list filled by the next step.
  script.wait_for("the start body", [&] { return app.shaping.loaded && !app.tasks.busy; });
  script.add("her garments, and Manage Wardrobe opened", [&] {
    EXPECT_EQ(app.wardrobe.wardrobe_body_kind, BodyKind::Feminine);
    std::vector<red4::GarmentFile> game;
    // A garment's name is its file name without folder and extension:
    // base\characters\garment\t1_001_pwa_tank.mesh is looked up later as t1_001_pwa_tank. The list
    // mixes rows that can be ticked with rows that must come out blocked for a feminine body, such
    // as the pma shirt.
    for (const char* name : {"t1_001_pwa_tank", "t1_002_pma_shirt", "h1_001_pwa_cap", "s1_001_pwa_boots",
                             "t2_001_pwa_jacket", "l0_001_pwa_pants", "t2_002_pwa_coat", "g1_001_pwa_gloves"})
      game.push_back(garment_file(fmt::format("base\\characters\\garment\\{}.mesh", name)));
    merge_game_garments(app.wardrobe, game);
    // The loaded mod brings the same depot path as the game's jacket, and the jacket's row is one
    // of those expected to be blocked.
    merge_loaded_mod_garments(app.wardrobe, std::vector<ModGarmentFiles>{
                                                {"Sample Vortex Garments",
                                                 {garment_file("base\\characters\\garment\\t2_001_pwa_jacket.mesh")}}});
    // Two garments under one mod name, so that selecting both must later give that name once.
    merge_mod_garments(app.wardrobe, "Imported Tops",
                       std::vector{garment_file("mods\\tops\\t1_200_pwa_crop.mesh"),
                                   garment_file("mods\\tops\\t1_201_pwa_vest.mesh")});
    windows::open(app.windows.manage_wardrobe);
    return true;
  });
  // Waits for a row and not just for the open window, because the next steps need the rows'
  // rectangles.
  script.wait_for("the window", [&] { return row_of(manage, "Include t1_001_pwa_tank", "checkbox") != nullptr; });
  script.wait(3);
  script.add("blocked rows, then tick the boots off", [&] {
    for (const char* name : {"t1_002_pma_shirt", "h1_001_pwa_cap", "t2_001_pwa_jacket"}) {
      const gui::WidgetRow* box = row_of(manage, fmt::format("Include {}", name), "checkbox");
      // The toggle state must be present and false. A row without a toggle state, or no row at
      // all, fails too.
      EXPECT_TRUE(box && !box->enabled && box->toggled == std::optional<bool>(false)) << name;
    }
    EXPECT_EQ(app.wardrobe.manage_rows.size(), app.wardrobe.garments.size());
    click_at(host, manage, center_of(manage, "Include s1_001_pwa_boots", "checkbox"));
    return true;
  });
  script.wait(6);
  script.add("select the imported tops", [&] {
    EXPECT_FALSE(app.wardrobe.garments[index_of("s1_001_pwa_boots")].included);
    const gui::Vec2 crop = center_of(manage, "t1_200_pwa_crop", "listitem");
    click_at(host, manage, {crop.x + 150.0f, crop.y});
    return true;
  });
  script.wait(6);
  script.add("shift to the vest", [&] {
    // the clicked row became the previewed garment (or its read failed with a note)
    EXPECT_TRUE((app.wardrobe.preview && app.wardrobe.preview->index == index_of("t1_200_pwa_crop")) ||
                app.wardrobe.preview_error);
    // The shift click extends the selection from the crop row, clicked before, to the vest.
    const gui::Vec2 vest = center_of(manage, "t1_201_pwa_vest", "listitem");
    click_at(host, manage, {vest.x + 150.0f, vest.y}, {.shift = true});
    return true;
  });
  script.wait(6);
  script.add("the selection and the footer", [&] {
    // The selection holds indices into the garment list, while the footer works with mod names:
    // two selected garments of one import give a single name.
    EXPECT_EQ(app.wardrobe.selection, (std::set<size_t>{index_of("t1_200_pwa_crop"), index_of("t1_201_pwa_vest")}));
    EXPECT_EQ(selected_mod_names(app.wardrobe), (std::vector<std::string>{"Imported Tops"}));
    const gui::WidgetRow* minus = row_of(manage, "-", "button");
    EXPECT_TRUE(minus && minus->enabled);
    const gui::WidgetRow* rescan = row_of(manage, "RESCAN", "button");
    EXPECT_TRUE(rescan && rescan->enabled);
    // The pointer rests on the cap's box, so the screenshot shows its reason.
    host.queue_input(manage, {gui::PointerMoved{center_of(manage, "Include h1_001_pwa_cap", "checkbox")}});
    return true;
  });
  // the tooltip shows once the pointer has rested for the hover delay
  script.wait_for("the cap's tooltip", [&] { return manage_tooltip_shown(host, manage); }, std::chrono::seconds(30));
  script.wait(2);
  script.screenshot(manage, "manage_wardrobe", false);
  script.add("RESCAN asks for a listing", [&] {
    // Sent as an accessibility request to the button's id, so the pointer can stay where it rests
    // on the cap's box.
    host.queue_input(manage, {gui::AccessRequest{row_of(manage, "RESCAN", "button")->id, gui::AccessAction::Click}});
    return true;
  });
  // the request started the body kind's garment listing: it runs at least until the job pump of a
  // later frame takes its result
  script.wait_for("the rescan's listing", [&] { return app.wardrobe.listing_running || app.tasks.busy.has_value(); });
  script.add("the fit window's turn", [&] {
    show_fit = true;
    app.wardrobe.fit_note = "Previewing the small-breast body; the mod fits the default body.";
    return true;
  });
  script.wait_for("the fit window", [&] { return row_of(kFitWindow, "Min gap (mm)", "slider") != nullptr; });
  script.wait(3);
  script.add("drag the min gap", [&] {
    const gui::WidgetRow* slider = row_of(kFitWindow, "Min gap (mm)", "slider");
    if (slider == nullptr) return true;
    // The drag presses at the slider's centre, moves 30 units right at the same height and
    // releases there.
    const gui::Vec2 from = slider->rect.center();
    host.queue_input(kFitWindow, {gui::PointerMoved{from}});
    host.queue_input(kFitWindow, {gui::PointerButtonEvent{from, gui::PointerButton::Left, true, {}}});
    host.queue_input(kFitWindow, {gui::PointerMoved{{from.x + 30.0f, from.y}}});
    host.queue_input(kFitWindow, {gui::PointerButtonEvent{{from.x + 30.0f, from.y}, gui::PointerButton::Left, false, {}}});
    // Drops the actions drawn before the drag, so a refit request found later comes from the
    // frames after it.
    fit_actions.clear();
    return true;
  });
  script.wait(8);
  script.add("the gap moved and a refit was asked", [&] {
    EXPECT_GT(app.wardrobe.live_refit_params.min_gap, 0.04f);
    EXPECT_TRUE(std::ranges::any_of(fit_actions,
                                    [](const WardrobeAction& a) { return a.kind == WardrobeAction::Kind::RefitPreview; }));
    return true;
  });
  script.screenshot(kFitWindow, "banner_and_fit");
  script.add("close Manage Wardrobe", [&] {
    // The close goes through the host, and the app must then reset its own window state, which the
    // next wait watches.
    host.request_close(manage);
    return true;
  });
  script.wait_for("closed", [&] { return !app.windows.manage_wardrobe.has_value(); });
  script.wait(2);
  script.add("its rows are forgotten", [&] {
    // There was one row per garment while the window was open, so an empty list shows that closing
    // cleared them.
    EXPECT_TRUE(app.wardrobe.manage_rows.empty());
    return true;
  });

  // The steps queued above run inside this call. A host error fails the test with its text.
  const auto run = host.run(script);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
}

}  // namespace tvl::app::wardrobe::wardrobe_windows_gl_test
