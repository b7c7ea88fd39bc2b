// The secondary windows' table and their per-frame showing.
#include "app/windows/secondary.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/drive_input.h"
#include "app/windows/frames.h"
#include "app/windows/window_capture.h"
#include "gui/image.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/theme.h"

namespace tvl::app::windows {

namespace {

// Inner margin of a window's content panel, in points.
constexpr float kContentMargin = 16.0f;

constexpr gui::Vec2 kImportBodyBase{760.0f, 254.0f};
constexpr float kImportBodyRow = 36.0f;  // one candidate row
constexpr size_t kImportBodyRowsMax = 7;
constexpr gui::Vec2 kEditBodySize{600.0f, 324.0f};
constexpr float kEditBodyReimportLine = 28.0f;

// A flag or an optional state of the App as a window's open state.
template <auto Field>
constexpr OpenState state_of() {
  return {[](const App& app) { return static_cast<bool>(app.*Field); }, [](App& app) { app.*Field = {}; }};
}

// Settings: a closed window forgets the measured cache size, so the next opening measures it.
constexpr OpenState kSettingsState{[](const App& app) { return app.settings_open; },
                                   [](App& app) {
                                     app.settings_open = false;
                                     app.cache_size.reset();
                                   }};

// Check for Updates: its place in the help slot, which the About dialog may have taken.
constexpr OpenState kUpdatesState{[](const App& app) { return app.help_dialog == HelpDialog::Updates; },
                                  [](App& app) {
                                    if (app.help_dialog == HelpDialog::Updates) app.help_dialog.reset();
                                  }};

const std::array<SecondaryWindow, kSecondaryWindowCount> kWindows{{
    {WindowId::Settings, "settings", "settings", "Settings", "Settings - Corvane", {760.0f, 614.0f}, {}, {}, false,
     kSettingsState, OwnerPart::None},
    {WindowId::ExportBody, "export_body", "export_body", "Export Body", "Export Body - Corvane", {520.0f, 474.0f}, {}, {}, false,
     state_of<&App::export_body_open>(), OwnerPart::NeededOrDrop},
    {WindowId::ImportBody, "import_body", "import", "Import Body", "Import Body - Corvane",
     {kImportBodyBase.x, kImportBodyBase.y + kImportBodyRow}, {}, {}, false, state_of<&App::import_dialog>(),
     OwnerPart::None},
    {WindowId::EditBody, "edit_body", "edit", "Edit Body", "Edit Body - Corvane", kEditBodySize, {}, {}, false,
     state_of<&App::edit_body_form>(), OwnerPart::None},
    {WindowId::ManageBodies, "manage_bodies", "bodies", "Manage Bodies", "Manage Bodies - Corvane", {760.0f, 594.0f},
     gui::Vec2{480.0f, 240.0f}, gui::Vec2{1200.0f, 900.0f}, true, state_of<&App::manage_bodies_window>(),
     OwnerPart::None},
    {WindowId::ManageWardrobe, "manage_wardrobe", "wardrobe", "Manage Wardrobe", "Manage Wardrobe - Corvane", {760.0f, 594.0f},
     gui::Vec2{520.0f, 320.0f}, gui::Vec2{1400.0f, 1200.0f}, true, state_of<&App::manage_wardrobe_open>(),
     OwnerPart::None},
    {WindowId::Updates, "updates", "updates", "Check for Updates", "Check for Updates - Corvane", {520.0f, 454.0f}, {}, {}, false,
     kUpdatesState, OwnerPart::None},
    {WindowId::Feedback, "feedback", "feedback", "Send Feedback", "Send Feedback - Corvane", {580.0f, 794.0f}, {}, {}, false,
     state_of<&App::feedback_open>(), OwnerPart::Needed},
}};

size_t row_index(WindowId id) { return static_cast<size_t>(id); }

const WindowRowHooks& hooks_of(const App& app, WindowId id) { return app.window_hooks[row_index(id)]; }

// The owner's part of a row's open test; false while no owner has plugged one in.
bool owner_open(const App& app, WindowId id) {
  const WindowRowHooks& hooks = hooks_of(app, id);
  return hooks.open && hooks.open(app);
}

// The program icon, decoded once and shared by every window's description; an empty image
// when the embedded PNG does not decode.
std::shared_ptr<const gui::Image> window_icon() {
  static const std::shared_ptr<const gui::Image> icon = [] {
    auto decoded = gui::decode_app_icon();
    return std::make_shared<const gui::Image>(decoded ? std::move(*decoded) : gui::Image{});
  }();
  return icon;
}

// The callback of one window: title bar, system close, content, close state, outline.
void draw_secondary_window(App& app, const SecondaryWindow& row, const gui::WindowFrame& frame, bool& close) {
  HostCtx& ctx = *app.main_window.ctx;
  gui::PanelLayout layout(frame.content);
  if (draw_window_title_bar(ctx, layout, row.title_bar, ctx.icon_texture(), frame.embedded)) close = true;
  // The window system's close (Alt+F4, the task bar) reaches native windows only.
  if (!frame.embedded && frame.close_requested) close = true;
  const gui::PanelFrame content_frame{.fill = gui::palette().window, .inner_margin = gui::Margins::all(kContentMargin)};
  layout.central(content_frame, [&] {
    const WindowRowHooks& hooks = hooks_of(app, row.id);
    if (hooks.content) hooks.content(app, close);
  });
  draw_window_outline(ctx, row.resizable, frame.embedded);
}

void show_one(App& app, const SecondaryWindow& row) {
  if (const WindowRowHooks& hooks = hooks_of(app, row.id); hooks.before) hooks.before(app);
  const gui::WindowOptions options = window_options(app, row.id);
  const gui::ViewportId viewport = window_viewport(row.id);
  if (!row.resizable) sync_window_zoom(*app.main_window.ctx, viewport, options);
  // the screenshots waiting for this window are taken in its frame; the rest keep waiting
  auto [captures, waiting] = take_screenshot_requests_for(std::move(app.agents.pending_screenshots), viewport);
  app.agents.pending_screenshots = std::move(waiting);
  CaptureList replies;
  for (agent::ScreenshotRequest& request : captures) replies.push_back(std::move(request.reply));
  request_window_capture(*app.main_window.ctx, viewport, std::move(replies));
  // an agent's input for this window is fed to it as the frame drawn below begins
  deliver_secondary_window_input(app, viewport);
  bool close = false;
  app.main_window.ctx->show_window(viewport, options,
                       [&](const gui::WindowFrame& frame) { draw_secondary_window(app, row, frame, close); });
  const WindowRowHooks& hooks = hooks_of(app, row.id);
  if (close && hooks.closed) hooks.closed(app);
  if (hooks.answer) hooks.answer(app);
  if (close) close_window(app, row.id);
}

bool update_in_progress(const App& app) {
  return app.updates.checking ||
         (app.updates.download && std::holds_alternative<update::UpdateDownload::Running>(app.updates.download->value));
}

// After Manage Wardrobe's place, shown or not: the garment rows only that window records are
// emptied while it is closed, and an update check or download keeps the frames coming.
void after_manage_wardrobe(App& app) {
  if (!app.manage_wardrobe_open) app.wardrobe.manage_rows.clear();
  if (update_in_progress(app)) app.main_window.ctx->request_repaint_after(kUpdateProgressRepaint);
}

}  // namespace

const std::array<SecondaryWindow, kSecondaryWindowCount>& secondary_windows() { return kWindows; }

const SecondaryWindow& secondary_window(WindowId id) { return kWindows[row_index(id)]; }

gui::ViewportId window_viewport(WindowId id) { return gui::viewport_id(secondary_window(id).id_text); }

gui::Vec2 import_body_size(size_t candidates) {
  const size_t rows = std::clamp<size_t>(candidates, 1, kImportBodyRowsMax);
  return {kImportBodyBase.x, kImportBodyBase.y + kImportBodyRow * static_cast<float>(rows)};
}

gui::Vec2 edit_body_size(bool reimport_planned) {
  return reimport_planned ? gui::Vec2{kEditBodySize.x, kEditBodySize.y + kEditBodyReimportLine} : kEditBodySize;
}

bool window_shown(App& app, WindowId id) {
  const SecondaryWindow& row = secondary_window(id);
  if (!row.state.held(app)) return false;
  if (row.owner == OwnerPart::None || owner_open(app, id)) return true;
  if (row.owner == OwnerPart::NeededOrDrop) row.state.drop(app);
  return false;
}

gui::WindowOptions window_options(const App& app, WindowId id) {
  const SecondaryWindow& row = secondary_window(id);
  const WindowRowHooks& hooks = hooks_of(app, id);
  gui::Vec2 size = row.first_size;
  if (id == WindowId::ImportBody) size = import_body_size(hooks.candidate_count ? hooks.candidate_count(app) : 0);
  if (id == WindowId::EditBody) size = edit_body_size(hooks.reimport_planned && hooks.reimport_planned(app));
  return gui::WindowOptions{.title = std::string(row.system_title),
                            .inner_size = size,
                            .min_inner_size = row.min_size,
                            .max_inner_size = row.max_size,
                            .resizable = row.resizable,
                            .decorations = false,
                            .icon = window_icon()};
}

void close_window(App& app, WindowId id) { secondary_window(id).state.drop(app); }

void show_secondary_windows(App& app) {
  if (!app.main_window.ctx) return;
  for (const SecondaryWindow& row : kWindows) {
    if (window_shown(app, row.id)) show_one(app, row);
    if (row.id == WindowId::ManageWardrobe) after_manage_wardrobe(app);
    if (const WindowRowHooks& hooks = hooks_of(app, row.id); hooks.after) hooks.after(app);
  }
}

}  // namespace tvl::app::windows
