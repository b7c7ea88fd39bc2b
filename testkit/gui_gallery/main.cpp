// corvane-gui-gallery: every themed widget, control and glyph of the GUI layer in the main
// window and two secondary windows, driven by tests through its control channel on
// standard input and output (see testkit/lib/gui_control.h).
#include "app/base/host_ctx.h"
#include "gallery.h"
#include "gui/host.h"
#include "gui/theme.h"
#include "testkit/lib/gui_control.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>

namespace {

using tvl::Json;

// The gallery's values for the "state" command.
Json gallery_state_json(const tvl::gui::Host& host, const tvl::gallery::GalleryState& s) {
  return Json{{"side_tab", s.side_tab},       {"settings_tab", s.settings_tab}, {"shading", static_cast<int>(s.shading)},
              {"skin_texture", s.skin_texture}, {"primary_clicks", s.primary_clicks}, {"icon_clicks", s.icon_clicks},
              {"blur", s.blur},               {"intensity", s.intensity},       {"value", s.value},
              {"mod_name", s.mod_name},       {"on_start", s.on_start},         {"button_clicks", s.button_clicks},
              {"far_clicks", s.far_clicks},   {"menu_picks", s.menu_picks},     {"selected_row", s.selected_row},
              {"a_open", s.a_open},           {"a_tab", s.a_tab},               {"a_blur", s.a_blur},
              {"a_mod_name", s.a_mod_name},   {"a_intensity", s.a_intensity},   {"a_on_start", s.a_on_start},
              {"a_saves", s.a_saves},         {"b_open", s.b_open},             {"b_selected", s.b_selected},
              {"b_last_clicks", s.b_last_clicks}, {"zoom", host.zoom()},         {"embed", host.embed_windows()},
              {"samples", host.samples()}};
}

// The channel with the gallery's two secondary windows and its "state" command.
tvl::testkit::ControlHooks gallery_hooks(tvl::gui::Host& host, tvl::gallery::GalleryState& state) {
  tvl::testkit::ControlHooks hooks;
  // The ids are worked out from the same constants that gallery.h exports, so a changed id text
  // there reaches the channel too, while tests go on using the short names "a" and "b".
  hooks.windows = {{"a", tvl::gui::viewport_id(tvl::gallery::kWindowA)}, {"b", tvl::gui::viewport_id(tvl::gallery::kWindowB)}};
  // The command captures the host and state by reference and the hooks are handed to GuiControl,
  // so both objects must outlive the GalleryApp. In main they are declared before the app and
  // therefore destroyed after it.
  hooks.commands["state"] = [&host, &state](const Json&) -> std::expected<Json, std::string> {
    return Json{{"state", gallery_state_json(host, state)}};
  };
  return hooks;
}

// Ties the control channel and the drawing to the host's frame callbacks. Both work on main's one
// GalleryState, so a value that a widget changes during update() is what the next "state" command
// reports.
class GalleryApp final : public tvl::gui::App {
 public:
  // The hooks are built from the constructor's parameters, not from state_: members are
  // initialised in declaration order, and control_ comes before state_, which is not bound yet at
  // that point.
  GalleryApp(tvl::gui::Host& host, tvl::gallery::GalleryState& state)
      : control_(host, gallery_hooks(host, state)), state_(state), ctx_(tvl::app::make_host_ctx(host)) {}
  void start() { control_.start_reader(); }
  void before_main_frame(tvl::gui::Host&) override { control_.before_frame(); }
  void update(tvl::gui::Host& host) override { tvl::gallery::draw_gallery(host, *ctx_, state_); }

 private:
  tvl::testkit::GuiControl control_;
  tvl::gallery::GalleryState& state_;
  std::shared_ptr<tvl::app::HostCtx> ctx_;
};

}  // namespace

int main(int argc, char** argv) {
  tvl::gui::MainWindowOptions options;
  bool secondary = true;
  // --samples N: multisampling of the main window's surface; --main-only: no secondary windows.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The extra ++i consumes the number, so it is not read again as an option: with "--samples 2
    // --main-only", i goes from 1 to 2 and then to 3. A final "--samples" without a number is
    // ignored, as are unknown arguments.
    if (arg == "--samples" && i + 1 < argc) options.samples = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (arg == "--main-only") secondary = false;
  }
  options.window.title = "Corvane GUI gallery";
  // The icon is optional: when decoding gives nothing, the options keep their default icon and the
  // program carries on.
  if (auto icon = tvl::gui::decode_app_icon()) options.window.icon = std::make_shared<tvl::gui::Image>(std::move(*icon));
  auto opened = tvl::gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().error.c_str());
    return 1;
  }
  if (opened->multisample_error)
    std::fprintf(stderr, "could not open the window with 4x MSAA (%s), retrying without\n", opened->multisample_error->c_str());
  tvl::gui::Host& host = *opened->host;
  tvl::gui::install_fonts(host);
  tvl::gallery::GalleryState state;
  // Both flags default to true, so --main-only has to clear them here, before the first frame is
  // drawn.
  state.a_open = state.b_open = secondary;
  state.icon_texture = tvl::gui::load_app_icon_texture(host);
  host.set_recording(true);
  GalleryApp app(host, state);
  app.start();
  if (auto ran = host.run(app); !ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
