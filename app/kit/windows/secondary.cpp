// The secondary windows' table and their per-frame showing.
#include "app/kit/windows/secondary.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/base/app.h"
#include "app/model/bodies/edit_body.h"
#include "app/base/drive_input.h"
#include "app/kit/windows/frames.h"
#include "app/kit/windows/window_capture.h"
#include "gui/image.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/theme.h"

namespace tvl::app::windows {

namespace {

// Inner margin of a window's content panel, in points.
constexpr float kContentMargin = 16.0f;

// Import Body's size before any candidate rows; at least one row is always added, so 254 is never
// the final height.
constexpr gui::Vec2 kImportBodyBase{760.0f, 254.0f};
constexpr float kImportBodyRow = 36.0f;  // one candidate row
// From the seventh candidate on the window stops growing, at 254 + 7 × 36 = 506 points high.
constexpr size_t kImportBodyRowsMax = 7;
constexpr gui::Vec2 kEditBodySize{600.0f, 324.0f};
constexpr float kEditBodyReimportLine = 28.0f;

// Rows are found by casting a WindowId to an index, so each row must sit at its enumerator's
// value; a row out of place would give one window another's id, titles and sizes. The first sizes
// of Import Body and Edit Body are replaced in window_options.
const std::array<SecondaryWindow, kSecondaryWindowCount> kWindows{{
    {WindowId::Settings, "settings", "settings", "Settings", "Settings - Corvane", {760.0f, 614.0f}, {}, {}, false},
    {WindowId::ExportBody, "export_body", "export_body", "Export Body", "Export Body - Corvane", {520.0f, 474.0f}, {}, {}, false},
    {WindowId::ImportBody, "import_body", "import", "Import Body", "Import Body - Corvane",
     {kImportBodyBase.x, kImportBodyBase.y + kImportBodyRow}, {}, {}, false},
    {WindowId::EditBody, "edit_body", "edit", "Edit Body", "Edit Body - Corvane", kEditBodySize, {}, {}, false},
    {WindowId::ManageBodies, "manage_bodies", "bodies", "Manage Bodies", "Manage Bodies - Corvane", {760.0f, 594.0f},
     gui::Vec2{480.0f, 240.0f}, gui::Vec2{1200.0f, 900.0f}, true},
    {WindowId::ManageWardrobe, "manage_wardrobe", "wardrobe", "Manage Wardrobe", "Manage Wardrobe - Corvane", {760.0f, 594.0f},
     gui::Vec2{520.0f, 320.0f}, gui::Vec2{1400.0f, 1200.0f}, true},
    {WindowId::Updates, "updates", "updates", "Check for Updates", "Check for Updates - Corvane", {520.0f, 454.0f}, {}, {}, false},
    {WindowId::Feedback, "feedback", "feedback", "Send Feedback", "Send Feedback - Corvane", {580.0f, 794.0f}, {}, {}, false},
}};

size_t row_index(WindowId id) { return static_cast<size_t>(id); }

// The program icon, decoded once and shared by every window's description; an empty image
// when the embedded PNG does not decode.
std::shared_ptr<const gui::Image> window_icon() {
  // The static is set on the first call, so window_options can run every frame without decoding
  // again. A failed decode is kept as well: it is not retried, and the pointer is still not null.
  static const std::shared_ptr<const gui::Image> icon = [] {
    auto decoded = gui::decode_app_icon();
    return std::make_shared<const gui::Image>(decoded ? std::move(*decoded) : gui::Image{});
  }();
  return icon;
}

// The callback of one window: title bar, system close, content, close state, outline.
void draw_secondary_window(App& app, const SecondaryWindow& row, const gui::WindowFrame& frame,
                           const std::function<void(bool& close)>& content, bool& close) {
  // Needs a host context; show_secondary_window has already returned when there is none.
  HostCtx& ctx = *app.main_window.ctx;
  gui::PanelLayout layout(frame.content);
  // Panels take their space in call order, so the title bar comes before the central panel. True
  // comes back only for an embedded window; a native one asks the host to close it instead.
  if (draw_window_title_bar(ctx, layout, row.title_bar, ctx.icon_texture(), frame.embedded)) close = true;
  // The window system's close (Alt+F4, the task bar) reaches native windows only.
  if (!frame.embedded && frame.close_requested) close = true;
  const gui::PanelFrame content_frame{.fill = gui::palette().window, .inner_margin = gui::Margins::all(kContentMargin)};
  // The content is still drawn in the frame that closes the window, and the flag it receives may
  // already be true.
  layout.central(content_frame, [&] { content(close); });
  draw_window_outline(ctx, row.resizable, frame.embedded);
}

}  // namespace

const std::array<SecondaryWindow, kSecondaryWindowCount>& secondary_windows() { return kWindows; }

const SecondaryWindow& secondary_window(WindowId id) { return kWindows[row_index(id)]; }

// The same id text gives the same viewport id each frame, which the remembered zoom and the
// matching of screenshot requests depend on.
gui::ViewportId window_viewport(WindowId id) { return gui::viewport_id(secondary_window(id).id_text); }

gui::Vec2 import_body_size(size_t candidates) {
  // No candidates still leaves room for one row: 0 gives a height of 290, 3 gives 362, and 9
  // counts as 7 and gives 506.
  const size_t rows = std::clamp<size_t>(candidates, 1, kImportBodyRowsMax);
  return {kImportBodyBase.x, kImportBodyBase.y + kImportBodyRow * static_cast<float>(rows)};
}

gui::Vec2 edit_body_size(bool reimport_planned) {
  return reimport_planned ? gui::Vec2{kEditBodySize.x, kEditBodySize.y + kEditBodyReimportLine} : kEditBodySize;
}

bool window_open(const App& app, WindowId id) {
  const OpenWindows& open = app.windows;
  switch (id) {
    case WindowId::Settings: return open.settings.has_value();
    case WindowId::ExportBody: return open.export_body.has_value();
    case WindowId::ImportBody: return open.import_body.has_value();
    case WindowId::EditBody: return open.edit_body.has_value();
    case WindowId::ManageBodies: return open.manage_bodies.has_value();
    case WindowId::ManageWardrobe: return open.manage_wardrobe.has_value();
    case WindowId::Updates: return open.updates.has_value();
    case WindowId::Feedback: return open.feedback.has_value();
  }
  return false;
}

// Not a pure query: asking about Export Body can close it.
bool window_shown(App& app, WindowId id) {
  if (!window_open(app, id)) return false;
  if (id == WindowId::ExportBody && !app.shaping.loaded) {
    // Dropped rather than hidden, so the window does not reappear by itself when a body is loaded
    // later.
    close_window(app, id);
    return false;
  }
  // Send Feedback keeps its open state while it has no form, and shows as soon as one exists.
  return id != WindowId::Feedback || app.feedback.form.has_value();
}

gui::WindowOptions window_options(const App& app, WindowId id) {
  const SecondaryWindow& row = secondary_window(id);
  gui::Vec2 size = row.first_size;
  // Without an open state the count is 0, which gives the one-row size.
  if (id == WindowId::ImportBody) size = import_body_size(app.windows.import_body ? app.windows.import_body->candidates.size() : 0);
  // The open state is tested before it is dereferenced, so a closed Edit Body gets the plain size.
  if (id == WindowId::EditBody) size = edit_body_size(app.windows.edit_body && bodies::edit_reimports_body(*app.windows.edit_body));
  return gui::WindowOptions{.title = std::string(row.system_title),
                            .inner_size = size,
                            .min_inner_size = row.min_size,
                            .max_inner_size = row.max_size,
                            .resizable = row.resizable,
                            .decorations = false,
                            .icon = window_icon()};
}

// Resetting an empty state does nothing, so closing a window twice is harmless. A new window needs
// its case both here and in window_open.
void close_window(App& app, WindowId id) {
  OpenWindows& open = app.windows;
  switch (id) {
    case WindowId::Settings: open.settings.reset(); break;
    case WindowId::ExportBody: open.export_body.reset(); break;
    case WindowId::ImportBody: open.import_body.reset(); break;
    case WindowId::EditBody: open.edit_body.reset(); break;
    case WindowId::ManageBodies: open.manage_bodies.reset(); break;
    case WindowId::ManageWardrobe: open.manage_wardrobe.reset(); break;
    case WindowId::Updates: open.updates.reset(); break;
    case WindowId::Feedback: open.feedback.reset(); break;
  }
}

bool show_secondary_window(App& app, WindowId id, const std::function<void(bool& close)>& content) {
  // Without a host nothing is drawn, the waiting screenshots stay queued, and false leaves the
  // window open.
  if (!app.main_window.ctx) return false;
  const SecondaryWindow& row = secondary_window(id);
  // Worked out before the content runs, so a candidate added during this frame changes the size
  // only in the next one.
  const gui::WindowOptions options = window_options(app, id);
  const gui::ViewportId viewport = window_viewport(id);
  // Resizable windows are left out, since a zoom change would put them back to their first size
  // and lose the one the user dragged.
  if (!row.resizable) sync_window_zoom(*app.main_window.ctx, viewport, options);
  // the screenshots waiting for this window are taken in its frame; the rest keep waiting
  auto [captures, waiting] = take_screenshot_requests_for(std::move(app.agents.pending_screenshots), viewport);
  // The queue was moved into the split, so the rest must be put back or the requests of other
  // windows would be lost.
  app.agents.pending_screenshots = std::move(waiting);
  CaptureList replies;
  for (agent::ScreenshotRequest& request : captures) replies.push_back(std::move(request.reply));
  request_window_capture(*app.main_window.ctx, viewport, std::move(replies));
  // an agent's input for this window is fed to it as the frame drawn below begins
  deliver_secondary_window_input(app, viewport);
  bool close = false;
  // The callback writes `close` by reference and it is read straight afterwards, so the callback
  // has to run inside this call. If it does not run, `close` stays false.
  app.main_window.ctx->show_window(viewport, options,
                       [&](const gui::WindowFrame& frame) { draw_secondary_window(app, row, frame, content, close); });
  return close;
}

bool update_in_progress(const App& app) {
  // A download that exists but is in any state other than Running does not count as in progress.
  return app.updates.checking ||
         (app.updates.download && std::holds_alternative<update::UpdateDownload::Running>(app.updates.download->value));
}

}  // namespace tvl::app::windows
