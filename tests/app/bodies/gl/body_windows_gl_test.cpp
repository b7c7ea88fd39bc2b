// The body windows and the Body and Inspector tabs on the real frame loop: create_app and
// update_frame on the GUI layer's host (its own X server under the harness), the sample game
// with its mods and the WolvenKit stand-in, driven by synthetic input and accessibility
// requests. The tabs are drawn with the real App in a test window of the same host. Every
// step's screenshot goes to <build>/e2e-screens/body_windows_gl/.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/base/app.h"
#include "app/bodies/body_tab.h"
#include "app/bodies/groups_json.h"
#include "app/bodies/imported_bodies.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/inspector_tab.h"
#include "app/bodies/manage_bodies.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/frame.h"
#include "app/base/host_ctx.h"
#include "app/kit/windows/file_dialog.h"
#include "app/kit/windows/secondary.h"
#include "gui/host.h"
#include "gui/image.h"
#include "gui/panels.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_import_sources.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::bodies::body_windows_gl_test {

namespace fs = std::filesystem;
using windows::WindowId;

// Indexes into red4::GAME_BODIES that the script also uses on app.body_list.entries, so both have
// to start with these four bodies in this order. They are not row numbers of the Manage Bodies
// list, where the small body comes before the big one.
constexpr size_t kPlain = 0, kBig = 1, kSmall = 2, kMale = 3;
const gui::ViewportId kTabsWindow = gui::viewport_id("body_tabs_test");

fs::path screens_dir() {
  const fs::path dir = fs::path(CORVANE_BUILD_DIR) / "e2e-screens" / "body_windows_gl";
  fs::create_directories(dir);
  return dir;
}

// One step of the script: runs before a main frame until it answers true.
using Step = std::function<bool()>;

// The program's frame with the test window of the two tabs after it, and the script.
class ScriptedApp final : public gui::App {
 public:
  ScriptedApp(tvl::app::App& app, gui::Host& host) : app_(app), host_(host) {}

  void add(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }
  // Waits `frames` frames.
  void wait(int frames) {
    // The counter sits behind a shared_ptr because std::function copies its callable and the count
    // has to last from call to call. The first call comes in the same frame as the step before it:
    // wait(3) counts 2, 1, 0, so the next step runs two frames after the previous one, and wait(1)
    // lets it run at once.
    auto left = std::make_shared<int>(frames);
    add("wait", [left] { return --*left <= 0; });
  }
  // Waits until `ready` holds (at most 120 s).
  void wait_for(std::string name, std::function<bool()> ready) {
    // Empty until the step's first turn, so the 120 seconds count from then and not from when the
    // script was put together.
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    add(std::move(name), [this, start, ready] {
      if (!*start) *start = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - **start > std::chrono::seconds(120)) {
        // A timeout is recorded and the step answers true, so the rest of the script still runs
        // and the host gets closed; answering false would keep the loop on this step for good.
        ADD_FAILURE() << "timed out: " << current_;
        return true;
      }
      return ready();
    });
  }
  // A screenshot of `window` after its next frame, written as `name`.png.
  void screenshot(gui::ViewportId window, std::string name) {
    // `done` is shared with the callback, which may run in a later frame than the request; `asked`
    // keeps the step, called again each frame until then, from requesting a second picture.
    auto done = std::make_shared<bool>(false);
    auto asked = std::make_shared<bool>(false);
    // The pointer leaves first, so no hover text covers the window.
    add("pointer away", [this, window] {
      host_.queue_input(window, {gui::PointerGone{}});
      return true;
    });
    wait(3);
    add("screenshot " + name, [this, window, name, done, asked] {
      if (!*asked) {
        *asked = true;
        host_.request_screenshot(window, [done, name](gui::Image image) {
          EXPECT_GT(image.width, 0u) << name;
          auto png = gui::encode_png(image);
          if (png) {
            std::ofstream out(screens_dir() / (name + ".png"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
          }
          *done = true;
        });
        host_.request_repaint();
      }
      host_.request_repaint();
      return *done;
    });
  }

  bool show_tabs = false;
  bool tab_changed = false;

  void before_main_frame(gui::Host& host) override {
    // Several steps can finish in one frame: the loop stops at the first that answers false and
    // calls that step again before the next frame. A step therefore sees the widgets of an earlier
    // frame, and the input it queues takes effect only in later ones. The step leaves the queue
    // after its call, as popping it earlier would destroy the running function.
    while (!steps_.empty()) {
      current_ = steps_.front().first;
      if (!steps_.front().second()) break;
      steps_.pop_front();
    }
    // Closing the host is what ends host.run. Until then each frame asks for the next, or a frame
    // without input could leave the script standing still.
    if (steps_.empty()) host.close();
    host.request_repaint();
  }
  void update(gui::Host& host) override {
    update_frame(app_);
    if (!show_tabs) return;
    gui::WindowOptions options{.title = "Body tabs test", .inner_size = {840.0f, 900.0f}};
    host.show_window(kTabsWindow, options, [this](const gui::WindowFrame& frame) {
      gui::PanelLayout layout(frame.content);
      layout.central({.fill = gui::palette().window, .inner_margin = gui::Margins::all(12.0f)}, [this] { draw_tabs(); });
    });
  }

 private:
  // The Body tab's sliders on the left, the Inspector on the right, each in the scroll area
  // the side panel gives it.
  void draw_tabs() {
    // Half of what is left after the 12 px gap between the columns. With 840 px of content and
    // margins of 12 on both sides, 816 remain and each column gets (816 - 12) / 2 = 402; the
    // second child asks for width 0, which in ImGui means the rest of the line.
    const float width = (ImGui::GetContentRegionAvail().x - 12.0f) * 0.5f;
    if (ImGui::BeginChild("sliders_tab", ImVec2(width, 0.0f))) {
      if (const config::Profile* profile = active_profile(app_)) {
        bool changed = false;
        show_slider_sections(app_.shaping.unavailable_sliders, app_.shaping.slider_values, *profile, changed);
        tab_changed |= changed;
      }
    }
    // ImGui wants EndChild after each BeginChild, even one that returned false, so it stands
    // outside the if.
    ImGui::EndChild();
    ImGui::SameLine(0.0f, 12.0f);
    if (ImGui::BeginChild("inspector_tab", ImVec2(0.0f, 0.0f))) {
      if (app_.shaping.loaded) {
        const auto shaped = shaped_positions(app_);
        // Only a view: it stays empty when there are no shaped positions and otherwise points into
        // what `shaped` refers to, so `shaped` has to stay in scope until inspector_sections
        // returns.
        std::span<const std::vector<morph::Vec3>> positions;
        if (shaped && *shaped) positions = **shaped;
        tab_changed |= inspector_sections(app_.body_list.inspector, app_.shaping.loaded->parts, positions);
      }
    }
    ImGui::EndChild();
  }

  tvl::app::App& app_;
  gui::Host& host_;
  std::deque<std::pair<std::string, Step>> steps_;
  std::string current_;
};

// Gives the first recorded row whose label and role both match. Null covers a window with no
// recorded widgets as well as a label that is not drawn, so a waiting step can poll with it before
// the window is open. The pointer goes into the host's record; use it within the step that asked
// for it.
const gui::WidgetRow* find_row(gui::Host& host, gui::ViewportId window, std::string_view label, std::string_view role) {
  const gui::WindowWidgets* widgets = host.widgets(window);
  if (widgets == nullptr) return nullptr;
  for (const gui::WidgetRow& row : widgets->rows)
    if (row.label && *row.label == label && row.role == role) return &row;
  return nullptr;
}

// A pointer click at `at` with modifiers held from the move to the release (the window's input
// queue gives each button change a frame of its own). One click per script step: a second
// click queued behind it would move the pointer before the first release.
void click_at(gui::Host& host, gui::ViewportId window, gui::Vec2 at, gui::Modifiers modifiers = {}) {
  host.queue_input(window, {gui::PointerMoved{at}, gui::ModifiersChanged{modifiers}});
  host.queue_input(window, {gui::PointerButtonEvent{at, gui::PointerButton::Left, true, modifiers}});
  host.queue_input(window, {gui::PointerButtonEvent{at, gui::PointerButton::Left, false, modifiers}});
}

// The script is only put together here; no step runs until host.run at the end, so the locals the
// steps capture by reference must live until then. The steps build on each other: the first ticks
// decide the mixed group box, the clicks share one window state, and the tabs draw the body that
// the double-click loaded. Moving a step changes what later ones find.
TEST(BodyWindowsOnTheFrameLoop, ManageImportEditAndTheTabs) {
  // The import sources; their body pack holds three bodies, two of them for female V's plain body.
  testkit::GameTree sources(false);
  const std::string female(red4::GAME_BODIES[kPlain].depot_path);
  ASSERT_TRUE(testkit::write_import_sources(sources.folder("sources"), 1).has_value());
  const fs::path archive = sources.root() / "sources" / testkit::kImportPackFolder;
  const fs::path my_body_mesh = sources.root() / "sources" / testkit::kImportMyBodyMesh;
  const fs::path my_body = sources.folder("imported/MyBody");
  const fs::path configs = sources.folder("configs");
  {
    auto game = testkit::build_sample_bodies({});  // the sets are made from the bodies alone
    ASSERT_TRUE(game.has_value()) << game.error();
    ASSERT_TRUE(testkit::write_sample_slider_sets(configs, *game).has_value());
  }

  // The order follows what each part needs: the host first, then the context made from it, then
  // the app that takes the context and the settings.
  auto opened = gui::open_host(gui::MainWindowOptions{});
  ASSERT_TRUE(opened.has_value()) << opened.error().error;
  gui::Host& host = *opened->host;
  testkit::HeadlessAppOptions options;
  options.game = testkit::HeadlessGame::SampleWithMods;
  options.ctx = make_host_ctx(host);
  settings::Settings settings;
  settings.check_updates_on_start = false;
  // MyBody comes in through the settings, so it is in the body list from the start. It names the
  // plain feminine body as the one it replaces, and the note step depends on that overlap.
  settings.imported_bodies.push_back(
      {"MyBody", female, my_body, my_body_mesh, std::nullopt, std::nullopt});
  options.settings = settings;
  testkit::HeadlessApp headless(std::move(options));
  tvl::app::App& app = headless.app();
  host.set_recording(true);

  const gui::ViewportId manage = windows::window_viewport(WindowId::ManageBodies);
  const gui::ViewportId import = windows::window_viewport(WindowId::ImportBody);
  const gui::ViewportId edit = windows::window_viewport(WindowId::EditBody);
  ScriptedApp script(app, host);
  // Answers null quietly and so suits waiting; center_of, next, reports a missing widget as a
  // failure and suits clicking.
  auto row_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    return find_row(host, window, label, role);
  };
  // The centre of a widget of the last frame; off the window (and a failure) when it is missing.
  auto center_of = [&](gui::ViewportId window, std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = find_row(host, window, label, role);
    if (row == nullptr) {
      ADD_FAILURE() << "no " << role << " " << label;
      return gui::Vec2{-50.0f, -50.0f};
    }
    return row->rect.center();
  };
  // The open window's state; an empty one (and a failure) when it closed.
  ManageBodiesState closed_state;
  auto manage_state = [&]() -> ManageBodiesState& {
    if (app.windows.manage_bodies) return *app.windows.manage_bodies;
    ADD_FAILURE() << "Manage Bodies closed";
    return closed_state;
  };
  // Three answers in two layers: the outer optional is empty when there is no such checkbox, the
  // inner one is empty when the box is mixed, and otherwise the inner bool is its tick.
  auto toggled_of = [&](gui::ViewportId window, std::string_view label) -> std::optional<std::optional<bool>> {
    const gui::WidgetRow* row = find_row(host, window, label, "checkbox");
    if (row == nullptr) return std::nullopt;
    return row->toggled;
  };
  // The tooltip texts of a window's last frame.
  auto tooltip_of = [&](gui::ViewportId window) {
    std::string text;
    if (const gui::WindowWidgets* widgets = host.widgets(window))
      for (const gui::WidgetRow& row : widgets->rows)
        if (row.role == "label" && row.layer && row.layer->order == gui::kLayerTooltip && row.value) text += *row.value;
    return text;
  };
  // A label that is not listed gives the list's size, one past the last index.
  auto body_index = [&](std::string_view label) {
    for (size_t i = 0; i < app.body_list.entries.size(); ++i)
      if (app.body_list.entries[i].label == label) return i;
    return app.body_list.entries.size();
  };

  script.add("the sample slider sets", [&] {
    load_slider_sets_from(app, {configs});
    return true;
  });
  script.wait_for("the start body", [&] { return app.shaping.loaded && !app.tasks.busy; });
  script.add("tick only her small body and open Manage Bodies", [&] {
    // The order matters: the group is cleared first and one of its bodies ticked after, as the
    // group call would otherwise clear that tick too. One ticked body among several is what makes
    // the group box mixed later.
    set_body_group_included(app, BodyGroup::female_v(), false);
    set_body_included(app, app.body_list.entries[kSmall], true);
    app.windows.manage_bodies = ManageBodiesState{};
    return true;
  });
  script.wait_for("the window", [&] { return row_of(manage, "Include Female V (group)", "checkbox") != nullptr; });
  script.wait(3);  // the title bar takes its height from the frame before
  // The include boxes explain themselves: a group's and a body's, as the window computes them.
  script.add("hover the group's include box", [&] {
    host.queue_input(manage, {gui::PointerMoved{center_of(manage, "Include Female V (group)", "checkbox")}});
    return true;
  });
  // a tooltip shows once the pointer has rested on its widget for the hover delay
  script.wait_for("the group box's tooltip", [&] { return !tooltip_of(manage).empty(); });
  script.add("the group box's hover text", [&] {
    const std::vector<BodyRow> rows = body_rows(app);
    const std::vector<BodyGroupEntry> entries = body_group_descriptions(app.body_list.include_map, rows, split_into_body_groups(rows));
    // ADD_FAILURE does not stop the step, so it leaves early by itself; front() on an empty vector
    // is undefined.
    if (entries.empty()) {
      ADD_FAILURE() << "no body groups";
      return true;
    }
    EXPECT_EQ(entries.front().label, "Female V");
    EXPECT_EQ(tooltip_of(manage), group_box_hover(entries.front()));
    host.queue_input(manage, {gui::PointerMoved{center_of(manage, "Include Player body (feminine, small breasts)", "checkbox")}});
    return true;
  });
  // Waits for the exact text and not just for a tooltip, because the group box's one may still be
  // up in the first frames after the move.
  script.wait_for("the body box's tooltip", [&] {
    return tooltip_of(manage) == "Builds include this body. Untick to leave it out (its edits are kept).";
  });
  script.add("the body box's hover text", [&] {
    const std::vector<BodyListRow> rows = body_list_rows(app);
    if (rows.size() <= kSmall) {
      ADD_FAILURE() << "too few bodies";
      return true;
    }
    EXPECT_EQ(tooltip_of(manage), body_box_hover(rows[kSmall]));
    EXPECT_EQ(tooltip_of(manage), "Builds include this body. Untick to leave it out (its edits are kept).");
    host.queue_input(manage, {gui::PointerGone{}});
    return true;
  });
  script.wait(3);
  script.add("the group box is mixed", [&] {
    // The outer optional holds a value and the inner one is empty: the box exists and is mixed. A
    // bare nullopt would stand for a missing box.
    EXPECT_EQ(toggled_of(manage, "Include Female V (group)"), std::optional<std::optional<bool>>(std::optional<bool>()));
    EXPECT_EQ(toggled_of(manage, "Include Player body (feminine, small breasts)"), std::optional<bool>(true));
    click_at(host, manage, center_of(manage, "Player body (feminine)", "listitem"));
    return true;
  });
  script.wait(6);
  script.add("shift+click", [&] {
    EXPECT_EQ(manage_state().selected_rows, (std::set<size_t>{0}));
    click_at(host, manage, center_of(manage, "Player body (feminine, big breasts)", "listitem"), {.shift = true});
    return true;
  });
  script.wait(6);
  script.add("ctrl+click", [&] {
    // The selection counts rows as the list shows them. Shift+click on the big body after row 0
    // gives {0, 1, 2}, and ctrl+click on the small one then leaves {0, 2}: the small body is row 1
    // and the big one row 2, although kBig is 1 and kSmall is 2.
    EXPECT_EQ(manage_state().selected_rows, (std::set<size_t>{0, 1, 2}));
    click_at(host, manage, center_of(manage, "Player body (feminine, small breasts)", "listitem"),
             {.ctrl = true, .command = true});
    return true;
  });
  script.wait(6);
  script.add("fold Male V and tick MyBody for a note", [&] {
    EXPECT_EQ(manage_state().selected_rows, (std::set<size_t>{0, 2}));
    // Folding clears the selection; select again after it.
    click_at(host, manage, center_of(manage, "Male V", "disclosuretriangle"));
    return true;
  });
  script.wait(6);
  script.add("select and note", [&] {
    EXPECT_TRUE(manage_state().folded_groups.contains("male_v"));
    EXPECT_TRUE(manage_state().selected_rows.empty());
    // The plain body is ticked directly, and MyBody, which replaces that same body, through its
    // box. Only the second tick goes through the window, whose state must then hold the note.
    set_body_included(app, app.body_list.entries[kPlain], true);
    click_at(host, manage, center_of(manage, "Include MyBody", "checkbox"));
    return true;
  });
  script.wait(6);
  script.add("select MyBody", [&] {
    click_at(host, manage, center_of(manage, "MyBody", "listitem"));
    return true;
  });
  script.wait(10);
  script.add("the note shows", [&] {
    EXPECT_TRUE(manage_state().note.has_value());
    const gui::WidgetRow* minus = row_of(manage, "-", "button");
    EXPECT_TRUE(minus && minus->enabled);
    return true;
  });
  script.screenshot(manage, "manage_bodies");

  script.add("Edit Body from the imported row", [&] {
    if (!app.windows.manage_bodies) return true;
    // The action goes straight to the window's handler without a click, and it takes the index in
    // the body list, not the row on screen.
    apply_manage_bodies_action(app, *app.windows.manage_bodies, manage_bodies_action::EditBody{body_index("MyBody")});
    EXPECT_TRUE(app.windows.edit_body.has_value());
    if (app.windows.edit_body) app.windows.edit_body->replaces = kMale;
    return true;
  });
  script.wait_for("Edit Body", [&] { return row_of(edit, "Name", "textinput") != nullptr; });
  script.wait(3);
  script.screenshot(edit, "edit_body");
  script.add("close Edit Body", [&] {
    EXPECT_EQ(host.window_size(edit), (gui::Vec2{600.0f, 352.0f}));
    host.request_close(edit);
    return true;
  });
  script.wait_for("Edit Body closed", [&] { return !app.windows.edit_body; });

  script.add("double-click the big body", [&] {
    const gui::Vec2 at = center_of(manage, "Player body (feminine, big breasts)", "listitem");
    // One move and then two clicks, not click_at twice, whose second move would come before the
    // first release. All are queued in one step, because ImGui takes a second click as a
    // double-click only within a short time.
    host.queue_input(manage, {gui::PointerMoved{at}});
    for (int i = 0; i < 2; ++i) {
      host.queue_input(manage, {gui::PointerButtonEvent{at, gui::PointerButton::Left, true, {}}});
      host.queue_input(manage, {gui::PointerButtonEvent{at, gui::PointerButton::Left, false, {}}});
    }
    return true;
  });
  script.wait_for("loaded, the window still open", [&] {
    // Another body was loaded before, so the label is compared too; without it the old body would
    // satisfy this at once. The window is part of the condition because the double-click must
    // leave it open.
    return app.windows.manage_bodies && app.shaping.loaded && app.shaping.loaded->entry.label == app.body_list.entries[kBig].label && !app.tasks.busy;
  });

  script.add("+ with a queued answer", [&] {
    // A fresh state drops the selection, the folding and the note from before. The answer is
    // queued ahead of the click, so it is ready when + asks for files.
    app.windows.manage_bodies = ManageBodiesState{};
    windows::queue_dialog_answer(windows::DialogAnswer::with_paths({archive}));
    return true;
  });
  script.wait_for("Manage Bodies again", [&] { return row_of(manage, "+", "button") != nullptr; });
  script.wait(3);
  script.add("click +", [&] {
    click_at(host, manage, center_of(manage, "+", "button"));
    return true;
  });
  script.wait_for("Import Body", [&] { return app.windows.import_body && row_of(import, "IMPORT", "button") != nullptr; });
  script.wait(3);
  script.add("three rows, the second of the shared body unticked", [&] {
    if (!app.windows.import_body) return true;
    EXPECT_EQ(app.windows.import_body->candidates.size(), 3u);
    EXPECT_EQ(host.window_size(import), (gui::Vec2{760.0f, 362.0f}));
    // Two of the three bodies replace the same game body and only one of those starts ticked, so
    // with the third the count is 1 + 1 = 2.
    size_t ticked = 0;
    for (const ImportCandidate& c : app.windows.import_body->candidates) ticked += c.ticked ? 1 : 0;
    EXPECT_EQ(ticked, 2u);
    app.windows.manage_bodies.reset();
    return true;
  });
  script.wait(3);
  script.screenshot(import, "import_body");
  script.add("cancel", [&] {
    click_at(host, import, center_of(import, "CANCEL", "button"));
    return true;
  });
  script.wait_for("Import Body closed", [&] { return !app.windows.import_body; });

  // The tabs: a moved slider, a pick, a 20-vertex selection and a mirrored sphere.
  script.add("the tabs", [&] {
    script.show_tabs = true;
    if (!app.shaping.loaded) return true;
    if (const config::Profile* profile = active_profile(app); profile && !profile->slider.empty())
      set_slider_value(app.shaping, profile->slider.front().id, profile->slider.front().default_value + 0.3f);
    InspectorState& inspector = app.body_list.inspector;
    const size_t part = 0;
    // The pick, the selection and the sphere all use vertex 100 of the first part. The loop
    // selects vertices 100 to 119, so the part needs at least 120 of them.
    inspector.pick = VertexRef{part, 100};
    for (uint32_t i = 0; i < 20; ++i) inspector.selection.push_back({part, 100 + i});
    inspector.center = InspectorCenter{part, app.shaping.loaded->parts[part].positions[100]};
    inspector.mirror = true;
    inspector.show_weights = true;
    return true;
  });
  script.wait_for("the tabs drawn", [&] { return row_of(kTabsWindow, "Picked vertex", "disclosuretriangle") != nullptr; });
  script.wait(3);
  script.screenshot(kTabsWindow, "body_and_inspector_tabs");

  const auto run = host.run(script);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
  // Drops an answer that + did not take, as after a run that ended early, so it cannot reach a
  // dialog opened by a later test.
  windows::clear_dialog_answer();
}

}  // namespace tvl::app::bodies::body_windows_gl_test
