// The native window host on SDL2 and OpenGL 3.3 (through libepoxy), with one toolkit
// context per window rendered by the toolkit's OpenGL3 renderer.
//
// [SECTION] Native windows and opening
// [SECTION] Event loop
// [SECTION] Frames
// [SECTION] Rendering, shadows and screenshots
// [SECTION] Window operations, input, inventory, look
// [SECTION] Paint callbacks
#include "gui/host.h"

#include "core/base/log.h"
#include "gui/palette.h"
#include "gui/theme.h"
#include "gui/window_context.h"

#include <SDL.h>
#include <fmt/format.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace tvl::gui {

namespace {

// The sanitize build checks for leaks at exit, after SDL_Quit has unloaded the GL driver: the
// blocks a driver keeps in its own globals then look leaked, under a stack no suppression can
// name. Keeping the driver mapped leaves them reachable. Other builds unload it as usual.
void keep_gl_driver_loaded() {
#if defined(__SANITIZE_ADDRESS__)
  // Returning 0 keeps the walk going, so every loaded object that matches is pinned, not just the
  // first one.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // RTLD_NOLOAD opens nothing new. It only finds an object that is already mapped, and
        // RTLD_NODELETE then marks that object so a later unload leaves it in place. The returned
        // handle is dropped on purpose, because nothing ever closes it.
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr)
          (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
#endif
}


// This must agree with the 3.3 core context that create() asks SDL for. The renderer puts the line
// at the top of its shaders.
constexpr const char* kGlslVersion = "#version 330 core";
constexpr const char* kLogTarget = "tavrel::gui";

// Maps physical key positions, not the characters a layout puts on them; typed text arrives
// separately as SDL_TEXTINPUT. The runs are mapped by offset, so the Key enumerators must stay
// consecutive and in SDL's order: SDL_SCANCODE_C is A + 2 and becomes Key::A + 2.
Key key_from_scancode(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
    return static_cast<Key>(static_cast<int>(Key::A) + (code - SDL_SCANCODE_A));
  // SDL orders the digit row 1 to 9 and then 0, so the run covers nine keys and zero has its own
  // case in the switch.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
    return static_cast<Key>(static_cast<int>(Key::Num1) + (code - SDL_SCANCODE_1));
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
    return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDL_SCANCODE_F1));
  // F13 and up are a separate run because SDL's codes do not continue directly after F12. Function
  // keys above F20 fall through to Key::None.
  if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F20)
    return static_cast<Key>(static_cast<int>(Key::F13) + (code - SDL_SCANCODE_F13));
  switch (code) {
    case SDL_SCANCODE_0: return Key::Num0;
    case SDL_SCANCODE_DOWN: return Key::ArrowDown;
    case SDL_SCANCODE_LEFT: return Key::ArrowLeft;
    case SDL_SCANCODE_RIGHT: return Key::ArrowRight;
    case SDL_SCANCODE_UP: return Key::ArrowUp;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return Key::Enter;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_COPY: return Key::Copy;
    case SDL_SCANCODE_CUT: return Key::Cut;
    case SDL_SCANCODE_PASTE: return Key::Paste;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_BACKSLASH: return Key::Backslash;
    case SDL_SCANCODE_SLASH: return Key::Slash;
    case SDL_SCANCODE_LEFTBRACKET: return Key::OpenBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::CloseBracket;
    case SDL_SCANCODE_GRAVE: return Key::Backtick;
    case SDL_SCANCODE_MINUS:
    case SDL_SCANCODE_KP_MINUS: return Key::Minus;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_KP_PLUS: return Key::Plus;
    case SDL_SCANCODE_EQUALS: return Key::Equals;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Key::Quote;
    // Covers the modifier keys themselves and every key the toolkit has no use for. handle_event
    // turns None into a ModifiersChanged event instead of a key press.
    default: return Key::None;
  }
}

// SDL's KMOD masks cover the left and right key of each kind. `command` follows Ctrl and `mac_cmd`
// stays false, so shortcuts written against `command` answer to Ctrl here.
Modifiers modifiers_from(uint16_t mod) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  return {.alt = (mod & KMOD_ALT) != 0, .ctrl = ctrl, .shift = (mod & KMOD_SHIFT) != 0, .mac_cmd = false, .command = ctrl};
}

// SDL reports an empty string when it has recorded no error, so a fallback text keeps the caller's
// message from being blank. The text is copied because SDL's buffer changes with later errors.
std::string sdl_error() {
  const char* error = SDL_GetError();
  return error != nullptr && *error != '\0' ? std::string(error) : std::string("unknown SDL error");
}

// Makes `context` current for the lifetime of the guard.
class ContextGuard {
 public:
  // The previous context is read before the switch and put back by the destructor, so guards can
  // nest and may be used in the middle of another window's frame.
  explicit ContextGuard(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(context); }
  ~ContextGuard() { ImGui::SetCurrentContext(previous_); }
  // A copy would restore the previous context a second time, at a moment when another context may
  // rightly be current.
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  ImGuiContext* previous_;
};

// Rounds to the nearest pixel and never goes below 1: 300 points at 1.25 give 375, and 0 points
// give 1. Callers that already hold pixels pass a scale of 1.
int to_pixels(float points, float ppp) { return std::max(1, static_cast<int>(std::lround(points * ppp))); }

}  // namespace

// ---------------------------------------------------------------------------------------
// [SECTION] Native windows and opening
// ---------------------------------------------------------------------------------------

struct Host::NativeWindow {
  ViewportId id = kRootViewport;
  // Null after destroy_window. run_main_frame uses that as the mark for removing the entry from
  // secondary_.
  SDL_Window* sdl = nullptr;
  // Each window has its own GL context sharing the main one's objects: switching one
  // context between several windows makes software renderers rebuild the window's buffers
  // on every switch.
  SDL_GLContext gl = nullptr;
  std::unique_ptr<WindowContext> ui;
  // Kept after creation: the size limits are applied again when the zoom changes, hit_test reads
  // `resizable`, and set_title compares against the stored title.
  WindowOptions options;
  bool close_requested = false;  // by the window system, not yet handed to a frame
  bool shown = false;            // shown in the current main frame
  // What the window shows: the hash of the last presented frame's draw data, and whether
  // the window system may have lost it (new, exposed, resized).
  uint64_t presented = 0;
  bool needs_present = true;
  // The hash of the last frame laid out, presented or not: a frame that differs from it
  // changed what the window shows.
  uint64_t laid_out = 0;
};

// Shared by the host and every Waker made from it, so it outlives the host for as long as a Waker
// is kept. The mutex guards `alive`; the event type is written once in create(), before a Waker
// can exist.
struct Waker::State {
  std::mutex mutex;
  bool alive = true;
  uint32_t event_type = 0;
};

// May run on any thread, since SDL_PushEvent allows that. The lock is held across the push, so
// ~Host cannot clear `alive` and go on to SDL_Quit halfway through. The pushed event ends the wait
// in wait_and_pump, and handle_event then marks a frame as due. A Waker without state does
// nothing.
void Waker::operator()() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return;
  SDL_Event event{};
  event.type = state_->event_type;
  SDL_PushEvent(&event);
}

namespace {

// SDL calls this to learn what a press at a position means for a window: moving it, resizing it or
// an ordinary click. `data` is the NativeWindow registered with SDL_SetWindowHitTest, so that
// object must keep its address while the window lives. Positions go to the toolkit in points: at a
// scale of 2, pixel (300, 40) is point (150, 20).
SDL_HitTestResult hit_test(SDL_Window* sdl, const SDL_Point* area, void* data) {
  auto* window = static_cast<Host::NativeWindow*>(data);
  (void)sdl;
  if (window == nullptr || !window->ui) return SDL_HITTEST_NORMAL;
  const float ppp = window->ui->pixels_per_point();
  int w = 0, h = 0;
  SDL_GetWindowSize(window->sdl, &w, &h);
  const uint32_t flags = SDL_GetWindowFlags(window->sdl);
  // A maximized or fullscreen window has no edges to pull, so resize zones are offered only in the
  // normal state.
  const bool framed = (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) == 0;
  const HitZone zone = window->ui->hit_test({area->x / ppp, area->y / ppp}, {w / ppp, h / ppp},
                                            window->options.resizable && framed);
  switch (zone) {
    case HitZone::Normal: return SDL_HITTEST_NORMAL;
    case HitZone::Drag: return SDL_HITTEST_DRAGGABLE;
    case HitZone::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
    case HitZone::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitZone::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    case HitZone::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
    case HitZone::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitZone::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitZone::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitZone::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
  }
  // Reached only for a value outside the enumeration. Leaving out a default case lets the compiler
  // point out a HitZone that was added but not mapped.
  return SDL_HITTEST_NORMAL;
}

void set_window_icon(SDL_Window* sdl, const std::shared_ptr<const Image>& icon) {
  if (!icon || icon->width <= 0 || icon->height <= 0) return;
  // The surface borrows the icon's pixels instead of copying them, with a row length of width x 4
  // bytes. The const_cast only satisfies SDL's signature; the pixels are read, not written.
  // SDL_SetWindowIcon keeps its own copy, so the surface can be freed right after it.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon->rgba.data()), icon->width,
                                                            icon->height, 32, icon->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(sdl, surface);
  SDL_FreeSurface(surface);
}

// The toolkit receives a bare pointer and does not free it, so the host holds the last text in
// clipboard_ and releases it on the next call; ~Host frees the final one. All windows share that
// one slot, so a returned pointer is good only until the next read from any window.
const char* clipboard_text(void* user_data) {
  auto** held = static_cast<char**>(user_data);
  if (*held != nullptr) SDL_free(*held);
  *held = SDL_GetClipboardText();
  return *held;
}

void set_clipboard_text(void*, const char* text) { SDL_SetClipboardText(text); }

}  // namespace

Host::Host() = default;

// Also runs for a host that create() gave up on halfway, which is why each part is checked first.
// The order matters: Wakers are silenced, then secondary windows go while the main context they
// share objects with still exists, then the renderer, the main context and its window. SDL_Quit
// comes last because every earlier step still calls SDL.
Host::~Host() {
  if (wake_) {
    std::lock_guard lock(wake_->mutex);
    wake_->alive = false;
  }
  for (auto& window : secondary_) destroy_window(*window);
  secondary_.clear();
  if (main_ && main_->ui) {
    if (renderer_ready_) {
      // Shutting the renderer down deletes GL objects and reads its data from the toolkit context,
      // so both main contexts must be current. This must also happen before main_->ui is released.
      SDL_GL_MakeCurrent(main_->sdl, main_->gl);
      ContextGuard guard(main_->ui->imgui());
      ImGui_ImplOpenGL3_Shutdown();
    }
    main_->ui.reset();
  }
  if (main_ && main_->gl != nullptr) SDL_GL_DeleteContext(main_->gl);
  if (main_ && main_->sdl != nullptr) SDL_DestroyWindow(main_->sdl);
  for (void* cursor : cursors_)
    if (cursor != nullptr) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  if (clipboard_ != nullptr) SDL_free(clipboard_);
  SDL_Quit();
}

// Builds SDL, the main window, its GL context, the toolkit context and the renderer, in that
// order, as each needs the one before. Once `host` exists, any early return destroys it, and the
// destructor takes down whatever was made so far, including SDL itself. That lets open_host start
// again from nothing.
std::expected<std::unique_ptr<Host>, std::string> Host::create(const MainWindowOptions& options, uint16_t samples) {
  // The click that brings the window to the front is also delivered as a click, so a button in an
  // unfocused window reacts at once.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  // The desktop keeps compositing while the program runs.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Closing the main window reaches the frame only as its close request, which the frame may
  // cancel; a quit then comes only from the process being asked to end (SIGTERM, SIGINT).
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(sdl_error());

  std::unique_ptr<Host> host(new Host());
  // The two clocks are read together: the performance counter is the zero point of time(), and the
  // millisecond ticks are the zero point for SDL's event timestamps. handle_event relies on both
  // standing for the same moment.
  host->start_ticks_ = static_cast<int64_t>(SDL_GetPerformanceCounter());
  host->start_sdl_ms_ = SDL_GetTicks();
  host->samples_ = samples;
  host->fonts_ = std::make_unique<FontSet>();

  // SDL chooses the window's pixel format when the window is created, so all of these attributes
  // have to be set before SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, options.depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // Zero samples switch multisampling off entirely; 4 samples ask for one multisample buffer with
  // 4 samples. A driver may refuse the request, which is the case open_host retries.
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);

  auto main = std::make_unique<NativeWindow>();
  main->id = kRootViewport;
  main->options = options.window;
  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!options.window.decorations) flags |= SDL_WINDOW_BORDERLESS;
  const Vec2 size = options.window.inner_size;
  main->sdl = SDL_CreateWindow(options.window.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               to_pixels(size.x, 1.0f), to_pixels(size.y, 1.0f), flags);
  if (main->sdl == nullptr) return std::unexpected(sdl_error());
  // Handed over only once the SDL window exists. From here the host's destructor is responsible
  // for it on every later failure.
  host->main_ = std::move(main);
  host->main_->gl = SDL_GL_CreateContext(host->main_->sdl);
  if (host->main_->gl == nullptr) return std::unexpected(sdl_error());
  // Called at this point because creating the context has loaded the driver, so its library can
  // now be found among the mapped objects.
  keep_gl_driver_loaded();
  SDL_GL_MakeCurrent(host->main_->sdl, host->main_->gl);
  // Needs a current context. Epoxy reports the version as 10 x major + minor, so 33 stands for
  // 3.3.
  if (epoxy_gl_version() < 33) return std::unexpected(std::string("OpenGL 3.3 is not available"));
  // The main window waits for the display; secondary windows never block on it.
  if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);

  host->wake_ = std::make_shared<Waker::State>();
  // SDL hands out an event number at run time. The host keeps it to recognise the event, and the
  // shared state keeps it so that Wakers can send it.
  host->wake_event_ = SDL_RegisterEvents(1);
  host->wake_->event_type = host->wake_event_;

  set_window_icon(host->main_->sdl, options.window.icon);
  host->main_->ui = std::make_unique<WindowContext>(kRootViewport, *host->fonts_);
  host->configure_context(*host->main_);
  host->apply_window_limits(*host->main_);
  // SDL keeps this raw pointer. It stays valid because the NativeWindow lives on the heap and
  // main_ is not replaced after this.
  SDL_SetWindowHitTest(host->main_->sdl, hit_test, host->main_.get());
  {
    ContextGuard guard(host->main_->ui->imgui());
    // The renderer is started once, in the main window's toolkit context. Secondary windows have
    // no renderer of their own; render() switches to this context to draw them.
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) return std::unexpected(std::string("the OpenGL renderer did not start"));
    host->renderer_ready_ = true;
  }
  // One slot per cursor shape with the crosshair last. The slots start empty and are filled by
  // schedule_after_frame when a shape is first needed.
  host->cursors_.resize(kCrosshairCursor + 1, nullptr);
  return host;
}

// Tries the requested multisampling first and falls back to none. On a successful fallback the
// first error travels along with the host, so the caller can report the reduced quality; if both
// attempts fail, both errors are returned. With 0 samples requested there is nothing to fall back
// to, so one attempt decides.
std::expected<OpenedHost, HostOpenFailure> open_host(const MainWindowOptions& options) {
  auto host = Host::create(options, options.samples);
  if (host) return OpenedHost{std::move(*host), std::nullopt};
  if (options.samples == 0) return std::unexpected(HostOpenFailure{host.error(), std::nullopt});
  std::string multisample_error = host.error();
  auto retry = Host::create(options, 0);
  if (!retry) return std::unexpected(HostOpenFailure{retry.error(), std::move(multisample_error)});
  return OpenedHost{std::move(*retry), std::move(multisample_error)};
}

// The clipboard hooks belong to a toolkit context, so each new window needs this call. All of them
// point at the same clipboard_ slot.
void Host::configure_context(NativeWindow& window) {
  ContextGuard guard(window.ui->imgui());
  ImGuiIO& io = ImGui::GetIO();
  io.GetClipboardTextFn = clipboard_text;
  io.SetClipboardTextFn = set_clipboard_text;
  io.ClipboardUserData = &clipboard_;
}

// Limits are given in points and SDL wants pixels, so this has to run again after each zoom
// change: a minimum of 400 x 300 at zoom 1.5 becomes 600 x 450. A limit that is not set leaves
// SDL's value alone.
void Host::apply_window_limits(NativeWindow& window) {
  const WindowOptions& o = window.options;
  if (o.min_inner_size) SDL_SetWindowMinimumSize(window.sdl, to_pixels(o.min_inner_size->x, zoom_), to_pixels(o.min_inner_size->y, zoom_));
  if (o.max_inner_size) SDL_SetWindowMaximumSize(window.sdl, to_pixels(o.max_inner_size->x, zoom_), to_pixels(o.max_inner_size->y, zoom_));
}

// Runs inside the main window's frame, called by show_window, so it leaves the main GL context
// current on both success and failure. The returned pointer is owned by secondary_ and ends with
// destroy_window at the close of a frame that did not show the window.
std::expected<Host::NativeWindow*, std::string> Host::create_secondary(ViewportId id, const WindowOptions& options) {
  auto window = std::make_unique<NativeWindow>();
  window->id = id;
  window->options = options;
  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!options.decorations) flags |= SDL_WINDOW_BORDERLESS;
  // Centred over the main window.
  int mx = 0, my = 0, mw = 0, mh = 0;
  SDL_GetWindowPosition(main_->sdl, &mx, &my);
  SDL_GetWindowSize(main_->sdl, &mw, &mh);
  const int w = to_pixels(options.inner_size.x, zoom_), h = to_pixels(options.inner_size.y, zoom_);
  // Half the difference in size is the offset from the main window's corner: with the main window
  // at x 100 and 1200 wide, a 400 wide window opens at 100 + 400 = 500. A window larger than the
  // main one gets a negative offset and still shares its centre.
  window->sdl = SDL_CreateWindow(options.title.c_str(), mx + (mw - w) / 2, my + (mh - h) / 2, w, h, flags);
  if (window->sdl == nullptr) return std::unexpected(sdl_error());
  set_window_icon(window->sdl, options.icon);
  apply_window_limits(*window);
  window->ui = std::make_unique<WindowContext>(id, *fonts_);
  configure_context(*window);
  SDL_SetWindowHitTest(window->sdl, hit_test, window.get());
  // Input that queue_input received before this window existed is delivered now, in its original
  // order. The entry is removed so that opening the same id again later does not replay it.
  if (auto early = early_input_.find(id); early != early_input_.end()) {
    for (InputEvent& event : early->second) window->ui->push_input(std::move(event));
    early_input_.erase(early);
  }
  // SDL shares objects with whichever context is current, so the main one must be current when the
  // new one is made. Otherwise textures uploaded for the main window would be missing here. The
  // attribute is global to SDL and is cleared again right after.
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  window->gl = SDL_GL_CreateContext(window->sdl);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (window->gl == nullptr) {
    // Saved before the cleanup, whose own SDL calls could replace the error text.
    const std::string error = sdl_error();
    destroy_window(*window);
    SDL_GL_MakeCurrent(main_->sdl, main_->gl);
    return std::unexpected(error);
  }
  // Secondary windows swap without waiting for the display, so a frame with several
  // windows is not held back once per window.
  SDL_GL_SetSwapInterval(0);
  // Creating a context also makes it current, which is what the swap interval above applied to.
  // The main context is put back for the rest of the main frame.
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
  // A window that opens ends the tooltips of the others: the pointer's rest on their widgets
  // is over, and a tooltip must not stand beside the new window.
  main_->ui->push_input(PointerGone{});
  for (auto& other : secondary_) other->ui->push_input(PointerGone{});
  pacer_.note_input();
  // The vector holds pointers, so its growth moves those and not the windows. The address
  // registered for hit testing and the one returned here stay valid.
  secondary_.push_back(std::move(window));
  return secondary_.back().get();
}

// Lets go of the toolkit context, the GL context and the SDL window in that order. The main
// context is made current first so that the one being deleted is not in use. It also accepts a
// window whose GL context was never created. The entry itself stays in secondary_ until
// run_main_frame erases it.
void Host::destroy_window(NativeWindow& window) {
  window.ui.reset();
  if (window.gl != nullptr) {
    SDL_GL_MakeCurrent(main_->sdl, main_->gl);
    SDL_GL_DeleteContext(window.gl);
    window.gl = nullptr;
  }
  if (window.sdl != nullptr) SDL_DestroyWindow(window.sdl);
  window.sdl = nullptr;
}

// Knows native windows only. An embedded window has none, so its id gives null just as an unknown
// id does, and the window operations below then do nothing.
Host::NativeWindow* Host::find(ViewportId id) const {
  if (main_ && id == kRootViewport) return main_.get();
  for (const auto& window : secondary_)
    if (window->id == id) return window.get();
  return nullptr;
}

// Translates the window number in an SDL event. Events can still be queued for a window that has
// since been destroyed; they give null, and handle_event drops them.
Host::NativeWindow* Host::find_sdl(uint32_t sdl_window_id) const {
  if (main_ && SDL_GetWindowID(main_->sdl) == sdl_window_id) return main_.get();
  for (const auto& window : secondary_)
    if (SDL_GetWindowID(window->sdl) == sdl_window_id) return window.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Event loop
// ---------------------------------------------------------------------------------------

Waker Host::waker() const {
  Waker waker;
  waker.state_ = wake_;
  return waker;
}

double Host::time() const {
  const auto now = static_cast<int64_t>(SDL_GetPerformanceCounter());
  // Seconds since create(). The counters are subtracted as integers before the conversion, so a
  // large counter value costs no precision.
  return static_cast<double>(now - start_ticks_) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// Only raises the flag that run() checks on its next pass. It does not end a wait for events that
// has already begun; that is what a Waker is for.
void Host::request_repaint() { frame_due_ = true; }

void Host::request_repaint_after(double seconds) {
  const double at = time() + std::max(seconds, 0.0);
  // A negative next_repaint_ means no timer is set. Only the earliest request is kept: at time 10,
  // asking for 0.5 s and then 0.1 s leaves 10.1, and a later request for 2 s changes nothing.
  if (next_repaint_ < 0.0 || at < next_repaint_) next_repaint_ = at;
}

// Each pass waits for events, lets the application do its logic, draws a frame and then decides
// whether to end. Nothing is drawn unless an event, a timer or a repaint request has made a frame
// due, so an idle program sleeps.
std::expected<void, std::string> Host::run(App& app) {
  running_ = true;
  while (running_) {
    wait_and_pump();
    if (!frame_due_) continue;
    // Both the flag and the timer are cleared before the frame runs, so whatever the frame itself
    // asks for counts towards the next one.
    frame_due_ = false;
    next_repaint_ = -1.0;
    // A close request is moved into the frame that will see it. One that arrives during that frame
    // waits in close_pending_ for the next, and a cancellation holds for a single frame only.
    close_requested_ = close_pending_;
    close_pending_ = false;
    close_cancelled_ = false;
    app.logic(*this);
    if (is_minimized(kRootViewport)) {
      // No frame is drawn; a close request cannot be guarded by the frame and stands.
      if (close_requested_ || closing_) running_ = false;
      continue;
    }
    run_main_frame(app);
    if (closing_ || (close_requested_ && !close_cancelled_)) running_ = false;
  }
  // The windows and GL contexts still exist here, so the application can release textures through
  // the host.
  app.on_exit(*this);
  return {};
}

// Waits in one of three ways: not at all when a frame is due, without limit when no timer is set,
// or until the timer. After the first event the queue is emptied, so a burst of input is answered
// with one frame instead of one per event.
void Host::wait_and_pump() {
  SDL_Event event;
  const double now = time();
  if (!frame_due_ && next_repaint_ >= 0.0 && now >= next_repaint_) frame_due_ = true;
  if (frame_due_) {
    // Nothing to wait for; take what arrived.
  } else if (next_repaint_ < 0.0) {
    if (SDL_WaitEvent(&event) != 0) handle_event(&event);
  } else {
    // Rounded up so that the wait does not end just before the timer and spin: 12.3 ms left
    // becomes 13 ms. The floor of 1 ms keeps the call a real wait.
    const int ms = static_cast<int>(std::ceil((next_repaint_ - now) * 1000.0));
    if (SDL_WaitEventTimeout(&event, std::max(ms, 1)) != 0) handle_event(&event);
  }
  while (SDL_PollEvent(&event) != 0) handle_event(&event);
  // Checked again because time has passed while waiting, and the timer may have run out without
  // any event arriving.
  if (next_repaint_ >= 0.0 && time() >= next_repaint_) frame_due_ = true;
}

void Host::handle_event(const void* raw) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
  // The wake event's number is known only at run time, so it cannot be a case label in the switch
  // below.
  if (event.type == wake_event_) {
    frame_due_ = true;
    return;
  }
  // The shared path for input: find the window, queue the event for its next frame, tell the pacer
  // and mark a frame as due. Events for a window that is no longer known are dropped without
  // causing a frame.
  auto push = [&](uint32_t sdl_window_id, InputEvent input) {
    NativeWindow* window = find_sdl(sdl_window_id);
    if (window == nullptr || !window->ui) return;
    window->ui->push_input(std::move(input));
    pacer_.note_input();
    frame_due_ = true;
  };
  switch (event.type) {
    case SDL_QUIT:
      // The process is asked to end: one more frame, then the loop ends whatever the frame
      // says, so a guard against losing unsaved work never keeps a terminated program alive.
      closing_ = true;
      frame_due_ = true;
      break;
    case SDL_WINDOWEVENT: {
      NativeWindow* window = find_sdl(event.window.windowID);
      if (window == nullptr) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          // The main window's request is held for run(), which may end the loop over it. A
          // secondary window's request waits in the window until show_window hands it to that
          // window's content, which decides what to do.
          if (window == main_.get()) close_pending_ = true;
          else window->close_requested = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: window->ui->push_input(WindowFocus{true}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: window->ui->push_input(WindowFocus{false}); break;
        case SDL_WINDOWEVENT_LEAVE: window->ui->push_input(PointerGone{}); break;
        // After any of these the window system may no longer hold the last picture. The mark makes
        // render() draw and present even when the new frame is identical to the old one.
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: window->needs_present = true; break;
        default: break;
      }
      // Every event of a known window asks for a frame, including kinds that had no case above,
      // such as a move.
      pacer_.note_input();
      frame_due_ = true;
      break;
    }
    case SDL_MOUSEMOTION: {
      NativeWindow* window = find_sdl(event.motion.windowID);
      if (window == nullptr) break;
      const float ppp = window->ui->pixels_per_point();
      push(event.motion.windowID, PointerMoved{{event.motion.x / ppp, event.motion.y / ppp}});
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      NativeWindow* window = find_sdl(event.button.windowID);
      if (window == nullptr) break;
      // Only the three main buttons are passed on. The final else leaves the whole case, so a side
      // button sends nothing and `button` is never used unset.
      PointerButton button;
      if (event.button.button == SDL_BUTTON_LEFT) button = PointerButton::Left;
      else if (event.button.button == SDL_BUTTON_RIGHT) button = PointerButton::Right;
      else if (event.button.button == SDL_BUTTON_MIDDLE) button = PointerButton::Middle;
      else break;
      const float ppp = window->ui->pixels_per_point();
      // The window system's time of the change, on the host's clock.
      const double at = (static_cast<double>(event.button.timestamp) - static_cast<double>(start_sdl_ms_)) / 1000.0;
      push(event.button.windowID, PointerButtonEvent{{event.button.x / ppp, event.button.y / ppp}, button,
                                                     event.type == SDL_MOUSEBUTTONDOWN, modifiers_from(SDL_GetModState()), at});
      break;
    }
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports reversed values, and multiplying by -1 undoes that. The precise
      // values carry fractions of a step from touchpads. The horizontal sign is then turned while
      // the vertical one is kept: one step up with preciseY 1 gives +kPointsPerWheelStep.
      const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      push(event.wheel.windowID, WheelEvent{{-event.wheel.preciseX * flip * kPointsPerWheelStep,
                                             event.wheel.preciseY * flip * kPointsPerWheelStep}});
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const Modifiers modifiers = modifiers_from(event.key.keysym.mod);
      const Key key = key_from_scancode(event.key.keysym.scancode);
      // A key without a mapping can still change the modifiers, as Shift or Ctrl does, so the
      // window is told the new state even though there is no key to report.
      if (key == Key::None) push(event.key.windowID, ModifiersChanged{modifiers});
      else push(event.key.windowID, KeyEvent{key, event.type == SDL_KEYDOWN, event.key.repeat != 0, modifiers});
      break;
    }
    case SDL_TEXTINPUT:
      push(event.text.windowID, TextEvent{event.text.text});
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Frames
// ---------------------------------------------------------------------------------------

void Host::begin_window_frame(NativeWindow& window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window.sdl, &w, &h);
  const float ppp = zoom_;
  window.ui->begin_frame({.size = {w / ppp, h / ppp}, .pixels_per_point = ppp, .time = time(), .recording = recording_});
}

// Draws every window once. The application's update() lays out the main window and calls
// show_window for each other window, which is drawn completely within that call. Only then are
// unshown windows closed and the main window itself ended, rendered and presented.
void Host::run_main_frame(App& app) {
  ++frame_number_;
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
  // A rebuilt font atlas makes the texture on the graphics card outdated, so it is replaced. This
  // comes before any window begins its frame, as all of them use the same fonts and their text
  // must match the new atlas.
  if (fonts_->ensure_built(zoom_)) {
    ContextGuard guard(main_->ui->imgui());
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  {
    ContextGuard guard(main_->ui->imgui());
    ImGui_ImplOpenGL3_NewFrame();
  }
  // Windows stay open only by being shown again: show_window sets the flag, and one still unset
  // after update() means the window closes.
  for (auto& window : secondary_) window->shown = false;
  // Gathered over all windows by render() and schedule_after_frame, then given to the pacer, which
  // decides whether another frame should follow at once.
  frame_changed_ = false;
  toolkit_wants_frame_ = false;

  app.before_main_frame(*this);
  begin_window_frame(*main_);
  app.update(*this);

  // Windows not shown in this frame close now.
  for (auto& window : secondary_)
    if (!window->shown) destroy_window(*window);
  // destroy_window has cleared `sdl` in the windows that closed, which is how they are told apart
  // here.
  std::erase_if(secondary_, [](const auto& window) { return window->sdl == nullptr; });

  main_->ui->end_frame();
  // Copied after the frame ends, so that window_size, screenshots and widget lists can find the
  // embedded windows until the next frame replaces them.
  embedded_frames_ = main_->ui->embedded_frames();
  if (recording_ && main_->ui->widgets()) {
    // Embedded windows are recorded as part of the main window's list. Splitting gives each its
    // own entry under its own id, just as a native window has.
    SplitWidgets split = split_embedded_widgets(*main_->ui->widgets(), embedded_frames_);
    widgets_[kRootViewport] = std::move(split.main);
    for (auto& [id, widgets] : split.embedded) widgets_[id] = std::move(widgets);
  }
  // Lists of windows that are not open any more are dropped.
  std::erase_if(widgets_, [&](const auto& entry) {
    return entry.first != kRootViewport && find(entry.first) == nullptr && !embedded_frames_.contains(entry.first);
  });
  // Comes after the secondary windows have been presented, so the swap that may wait for the
  // display happens last.
  render(*main_, &embedded_frames_);
  schedule_after_frame(*main_);
  pacer_.note_frame(frame_changed_, toolkit_wants_frame_);
  if (pacer_.wants_frame()) frame_due_ = true;

  // Requests for windows that did not draw in this frame get an empty picture.
  std::vector<Screenshot> unanswered = std::move(screenshots_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the loop
  // puts requests back into it.
  screenshots_.clear();
  for (Screenshot& shot : unanswered) {
    // An open window may simply not have been drawn this time, so its request stays queued for a
    // later frame. For an id that is not open anywhere, the empty picture ends the caller's wait.
    if (find(shot.id) != nullptr || embedded_frames_.contains(shot.id)) screenshots_.push_back(std::move(shot));
    else shot.callback(Image{});
  }
}

// Runs one whole frame of a window inside the main window's frame: open it if needed, lay it out,
// render and present. The application calls this in every frame in which the window should exist.
void Host::show_window(ViewportId id, const WindowOptions& options, const WindowContent& content) {
  if (embed_windows_) {
    draw_embedded(id, options, content);
    return;
  }
  NativeWindow* window = find(id);
  if (window == nullptr) {
    auto created = create_secondary(id, options);
    // The failure is only logged and the content is not run. As the application shows its windows
    // each frame, the next one tries again.
    if (!created) {
      TVL_ERROR(kLogTarget, "could not open the {} window: {}", options.title, created.error());
      return;
    }
    window = *created;
  }
  window->shown = true;
  ImGuiContext* main_context = ImGui::GetCurrentContext();
  begin_window_frame(*window);
  int w = 0, h = 0;
  SDL_GetWindowSize(window->sdl, &w, &h);
  WindowFrame frame{.id = id, .embedded = false, .content = {{0.0f, 0.0f}, {w / zoom_, h / zoom_}},
                    .close_requested = window->close_requested};
  // Cleared after the copy into `frame` and before the content runs. The request is therefore seen
  // once, and a request_close made by the content itself is kept for the next frame.
  window->close_requested = false;
  content(frame);
  window->ui->end_frame();
  if (window->ui->widgets()) widgets_[id] = *window->ui->widgets();
  render(*window, nullptr);
  schedule_after_frame(*window);
  // The caller is still in the middle of the main window's layout, so both the toolkit's context
  // and the GL context must be the main ones again on return.
  ImGui::SetCurrentContext(main_context);
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
}

// Draws the window as a toolkit window inside the one being laid out, with the same content
// callback as a native window. Its content rectangle starts at the window's position there, not at
// zero, so content must place itself by `rect`.
void Host::draw_embedded(ViewportId id, const WindowOptions& options, const WindowContent& content) {
  const ImVec2 size(options.inner_size.x, options.inner_size.y);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  // A resizable window takes its size from the options only when it appears, which leaves later
  // changes to the user. A fixed one is set to its size in every frame.
  if (options.resizable) {
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    const Vec2 min = options.min_inner_size.value_or(Vec2{1.0f, 1.0f});
    const Vec2 max = options.max_inner_size.value_or(Vec2{FLT_MAX, FLT_MAX});
    ImGui::SetNextWindowSizeConstraints(ImVec2(min.x, min.y), ImVec2(max.x, max.y));
  } else {
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    flags |= ImGuiWindowFlags_NoResize;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  // The toolkit builds a window's identity only from the part starting at ###. With the title
  // "Settings" and id 0x1f the name is "Settings###embedded1f", so a changed title keeps the
  // window's position and size.
  const std::string name = fmt::format("{}###embedded{:x}", options.title, id);
  ImGui::Begin(name.c_str(), nullptr, flags);
  // The zero padding is meant for this window's Begin alone. Taking it off here gives popups and
  // child windows in the content their usual padding.
  ImGui::PopStyleVar();
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 window_size = ImGui::GetWindowSize();
  const Rect rect{{pos.x, pos.y}, {pos.x + window_size.x, pos.y + window_size.y}};
  main_->ui->embedded_frames()[id] = {current_layer(), rect};
  content(WindowFrame{.id = id, .embedded = true, .content = rect, .close_requested = false});
  ImGui::End();
}

// Collects what a finished frame asks for next: a timed repaint, an immediate follow-up frame, or
// a frame for input the toolkit has not yet taken. It also sets the pointer's shape, but only for
// the window under the pointer, so that windows drawn in the same frame do not override each
// other.
void Host::schedule_after_frame(const NativeWindow& window) {
  if (auto after = window.ui->repaint_after()) request_repaint_after(*after);
  if (window.ui->wants_next_frame()) toolkit_wants_frame_ = true;
  if (window.ui->has_pending_input()) frame_due_ = true;
  if (window.ui.get() != nullptr && window.ui->cursor() >= 0 && SDL_GetMouseFocus() == window.sdl) {
    const int cursor = std::min(window.ui->cursor(), kCrosshairCursor);
    if (cursors_[static_cast<size_t>(cursor)] == nullptr) {
      // The toolkit's cursors in its order, then the crosshair.
      static constexpr SDL_SystemCursor kSystem[] = {
          SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
          SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
          SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_NO, SDL_SYSTEM_CURSOR_CROSSHAIR};
      // The table is indexed directly by cursor number, so its length must match the slots made in
      // create().
      static_assert(std::size(kSystem) == kCrosshairCursor + 1);
      cursors_[static_cast<size_t>(cursor)] = SDL_CreateSystemCursor(kSystem[cursor]);
    }
    if (cursors_[static_cast<size_t>(cursor)] != nullptr) SDL_SetCursor(static_cast<SDL_Cursor*>(cursors_[static_cast<size_t>(cursor)]));
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Rendering, shadows and screenshots
// ---------------------------------------------------------------------------------------

namespace {

// Puts a soft shadow under every floating window (popups, menus, tooltips, embedded
// windows): a rectangle offset 6 points down whose edges fade out over the blur width. It is
// inserted at the front of the window's own draw list so the window paints over it.
void add_window_shadows(ImGuiContext* context, ImDrawData* data) {
  const Color shadow = kBlack.at_alpha(kShadowAlpha);
  uint8_t c[4];
  shadow.unmultiplied(c);
  const ImU32 solid = IM_COL32(c[0], c[1], c[2], c[3]);
  const ImU32 clear = IM_COL32(c[0], c[1], c[2], 0);
  for (ImGuiWindow* window : context->Windows) {
    if (!window->Active || window->Hidden || window->DrawList == nullptr) continue;
    // A child window lies within its parent, whose shadow already surrounds it. The flag checked
    // next marks windows that stay at the back, and those cast none.
    if (window->Flags & ImGuiWindowFlags_ChildWindow) continue;
    if (window->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) continue;
    ImDrawList& list = *window->DrawList;
    if (list.CmdBuffer.Size == 0 || list.VtxBuffer.Size == 0) continue;
    // Every vertex samples the font atlas. Pointing at its white pixel leaves the vertex colour
    // unchanged.
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    // The fade is centred on the window's edge, half inside and half outside. With a blur of 8 and
    // a window from x 100 to 300, the solid part spans 104 to 296 and the fade ends at 96 and 304.
    const float half = kShadowBlur * 0.5f;
    const ImVec2 a(window->Pos.x, window->Pos.y + kShadowOffsetY);
    const ImVec2 b(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y + kShadowOffsetY);
    const ImVec2 inner_min(a.x + half, a.y + half), inner_max(b.x - half, b.y - half);
    const ImVec2 outer_min(a.x - half, a.y - half), outer_max(b.x + half, b.y + half);
    // Vertices 0 to 3 are the solid inner corners and 4 to 7 the clear outer ones, both running
    // round from the top left. The graphics card blends the alpha between them. The clear colour
    // keeps the same red, green and blue, so the fade does not change tint.
    const ImDrawVert verts[8] = {
        {inner_min, uv, solid}, {ImVec2(inner_max.x, inner_min.y), uv, solid}, {inner_max, uv, solid},
        {ImVec2(inner_min.x, inner_max.y), uv, solid}, {outer_min, uv, clear}, {ImVec2(outer_max.x, outer_min.y), uv, clear},
        {outer_max, uv, clear}, {ImVec2(outer_min.x, outer_max.y), uv, clear}};
    // The centre quad and four quads of the fading ring.
    const ImDrawIdx idx[30] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0, 5, 6, 2, 5, 2, 1,
                               6, 7, 3, 6, 3, 2, 7, 4, 0, 7, 0, 3};
    ImVector<ImDrawVert> vtx;
    vtx.reserve(list.VtxBuffer.Size + 8);
    for (const ImDrawVert& v : verts) vtx.push_back(v);
    for (const ImDrawVert& v : list.VtxBuffer) vtx.push_back(v);
    ImVector<ImDrawIdx> indices;
    indices.reserve(list.IdxBuffer.Size + 30);
    for (ImDrawIdx i : idx) indices.push_back(i);
    for (ImDrawIdx i : list.IdxBuffer) indices.push_back(i);
    ImDrawCmd first = list.CmdBuffer[0];
    for (ImDrawCmd& cmd : list.CmdBuffer) {
      // The existing indices are left as they are. Moving each command's vertex base by 8 and its
      // index start by 30 makes them point at the same vertices behind the inserted ones.
      cmd.VtxOffset += 8;
      cmd.IdxOffset += 30;
    }
    // The shadow reaches beyond the window, so the window's own clip rectangle would cut it off.
    // The whole display is used instead.
    first.ClipRect = ImVec4(data->DisplayPos.x, data->DisplayPos.y, data->DisplayPos.x + data->DisplaySize.x,
                            data->DisplayPos.y + data->DisplaySize.y);
    first.VtxOffset = 0;
    first.IdxOffset = 0;
    first.ElemCount = 30;
    first.UserCallback = nullptr;
    first.UserCallbackData = nullptr;
    list.CmdBuffer.push_front(first);
    list.VtxBuffer.swap(vtx);
    list.IdxBuffer.swap(indices);
    // The totals describe all lists together and must follow the added geometry.
    data->TotalVtxCount += 8;
    data->TotalIdxCount += 30;
  }
}

// A hash of everything a frame's draw data puts on screen, so an unchanged window is not
// drawn and presented again. Paint callbacks make a frame always count as changed.
struct FrameHash {
  uint64_t hash = 0;
  bool has_callbacks = false;
};

// Each step feeds the previous hash into the next, so the same words in another order give another
// result. It serves to notice changes and is not a cryptographic hash.
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// Takes 8 bytes at a time, copied with memcpy so that alignment does not matter. The remaining 0
// to 7 bytes are padded with zeros and combined with the size, so inputs that differ only in
// trailing zeros still differ: 20 bytes are two words, then a 4-byte tail mixed with 20.
uint64_t hash_bytes(uint64_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = mix(h, word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes + i, size - i);
  return mix(h, tail ^ size);
}

FrameHash hash_frame(const ImDrawData& data) {
  FrameHash out;
  uint64_t h = 0;
  const float geometry[4] = {data.DisplaySize.x, data.DisplaySize.y, data.FramebufferScale.x, data.FramebufferScale.y};
  h = hash_bytes(h, geometry, sizeof geometry);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    h = hash_bytes(h, list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    h = hash_bytes(h, list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Resetting the render state draws nothing, so it does not count as a callback. Any other
      // callback may paint something new from the same draw data.
      if (cmd.UserCallback != nullptr && cmd.UserCallback != ImDrawCallback_ResetRenderState) out.has_callbacks = true;
      // The fields are picked out one by one, which keeps padding and callback pointers out of the
      // hash. A texture counts by its id, not by its pixels.
      const uint64_t fields[4] = {reinterpret_cast<uint64_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
      h = hash_bytes(h, fields, sizeof fields);
      h = hash_bytes(h, &cmd.ClipRect, sizeof cmd.ClipRect);
    }
  }
  out.hash = h;
  return out;
}

// Reads the current context's back buffer, so it has to run after drawing and before the swap. GL
// delivers the bottom row first and an Image starts at the top: with 3 rows, output row 0 is taken
// from row 2.
Image read_back(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  std::vector<uint8_t> flipped(image.rgba.size());
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::copy_n(flipped.data() + static_cast<size_t>(height - 1 - y) * row, row, image.rgba.data() + static_cast<size_t>(y) * row);
  // The window is opaque whatever its surface's alpha holds.
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

// Cuts a rectangle given in points out of a picture in pixels; 10 points at 1.5 start at pixel 15.
// The far edges are clamped to no less than the near ones, so a rectangle outside the picture
// gives an empty image and not a negative size.
Image crop(const Image& image, const Rect& rect, float ppp) {
  const int x0 = std::clamp(static_cast<int>(std::lround(rect.min.x * ppp)), 0, image.width);
  const int y0 = std::clamp(static_cast<int>(std::lround(rect.min.y * ppp)), 0, image.height);
  const int x1 = std::clamp(static_cast<int>(std::lround(rect.max.x * ppp)), x0, image.width);
  const int y1 = std::clamp(static_cast<int>(std::lround(rect.max.y * ppp)), y0, image.height);
  Image out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.rgba.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::copy_n(image.rgba.data() + (static_cast<size_t>(y0 + y) * image.width + x0) * 4, static_cast<size_t>(out.width) * 4,
                out.rgba.data() + static_cast<size_t>(y) * out.width * 4);
  return out;
}

}  // namespace

// Compares the new frame with what the window already shows and draws only if something requires
// it, then answers screenshot requests and presents. `embedded` lists windows living inside this
// one, whose pictures are cut from its own; it is null for secondary windows.
void Host::render(NativeWindow& window, const std::map<ViewportId, EmbeddedWindowFrame>* embedded) {
  ImDrawData* data = window.ui->draw_data();
  const bool valid = data != nullptr && data->Valid;
  const FrameHash frame = valid ? hash_frame(*data) : FrameHash{};
  // Separate from the presented hash: this one tells the pacer whether the interface is still
  // changing between frames.
  if (frame.hash != window.laid_out) frame_changed_ = true;
  window.laid_out = frame.hash;
  const bool wants_picture = std::any_of(screenshots_.begin(), screenshots_.end(), [&](const Screenshot& shot) {
    return shot.id == window.id || (embedded != nullptr && embedded->contains(shot.id));
  });
  // An unchanged window keeps what it shows: no drawing, no presenting.
  if (!window.needs_present && !frame.has_callbacks && !wants_picture && frame.hash == window.presented) return;
  SDL_GL_MakeCurrent(window.sdl, window.gl);
  int fw = 0, fh = 0;
  // The drawable size is in real pixels and can exceed the window size on high-density displays,
  // so the viewport and read-back use it.
  SDL_GL_GetDrawableSize(window.sdl, &fw, &fh);
  glViewport(0, 0, fw, fh);
  uint8_t bg[4];
  palette().window.unmultiplied(bg);
  // Clearing the depth buffer obeys the depth mask, so a mask left off by earlier drawing would
  // keep old depth values.
  glDepthMask(GL_TRUE);
  glClearColor(bg[0] / 255.0f, bg[1] / 255.0f, bg[2] / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (valid) {
    // Done after hashing, so the hash covers the frame as it was laid out, without the added
    // geometry.
    add_window_shadows(window.ui->imgui(), data);
    // The renderer finds its data through the current toolkit context and was started only in the
    // main one, so that context is needed even when drawing a secondary window.
    ContextGuard guard(main_->ui->imgui());
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }

  // Screenshots of this window, and of the windows embedded in it.
  std::optional<Image> picture;
  std::vector<Screenshot> remaining;
  for (Screenshot& shot : screenshots_) {
    const bool own = shot.id == window.id;
    const EmbeddedWindowFrame* frame = nullptr;
    if (embedded != nullptr)
      if (auto it = embedded->find(shot.id); it != embedded->end()) frame = &it->second;
    if (!own && frame == nullptr) {
      remaining.push_back(std::move(shot));
      continue;
    }
    // Read back once, on the first matching request, and shared by all requests this window
    // answers. It happens before the swap, after which the back buffer's contents are undefined.
    if (!picture) picture = read_back(fw, fh);
    shot.callback(own ? *picture : crop(*picture, frame->rect, static_cast<float>(fw) / std::max(data->DisplaySize.x, 1.0f)));
  }
  screenshots_ = std::move(remaining);
  SDL_GL_SwapWindow(window.sdl);
  // Recorded only after the swap. A frame that was skipped leaves the old hash in place, because
  // the old picture is still on screen.
  window.presented = frame.hash;
  window.needs_present = false;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Window operations, input, inventory, look
// ---------------------------------------------------------------------------------------

bool Host::is_minimized(ViewportId id) const {
  const NativeWindow* window = find(id);
  return window != nullptr && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Host::is_maximized(ViewportId id) const {
  const NativeWindow* window = find(id);
  return window != nullptr && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
}

bool Host::is_fullscreen(ViewportId id) const {
  const NativeWindow* window = find(id);
  return window != nullptr && (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void Host::minimize(ViewportId id) {
  if (NativeWindow* window = find(id)) SDL_MinimizeWindow(window->sdl);
}

void Host::toggle_maximize(ViewportId id) {
  NativeWindow* window = find(id);
  if (window == nullptr) return;
  if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window->sdl);
  else SDL_MaximizeWindow(window->sdl);
  request_repaint();
}

void Host::restore(ViewportId id) {
  NativeWindow* window = find(id);
  // SDL's restore would also undo a maximized state, so it is called only for a window that is
  // really minimized.
  if (window == nullptr || (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) == 0) return;
  SDL_RestoreWindow(window->sdl);
  request_repaint();
}

void Host::set_title(ViewportId id, std::string_view title) {
  NativeWindow* window = find(id);
  if (window == nullptr) return;
  const std::string text(title);
  // Lets callers set the title in every frame without a call to the window system each time.
  if (window->options.title == text) return;
  window->options.title = text;
  SDL_SetWindowTitle(window->sdl, text.c_str());
}

void Host::focus(ViewportId id) {
  NativeWindow* window = find(id);
  if (window == nullptr) return;
  SDL_RaiseWindow(window->sdl);
  request_repaint();
}

bool Host::pointer_held() const {
  if (main_ && main_->ui && main_->ui->pointer_held()) return true;
  for (const auto& window : secondary_)
    if (window->ui && window->ui->pointer_held()) return true;
  return false;
}

Vec2 Host::window_size(ViewportId id) const {
  // Native windows report their current size. Embedded ones report the rectangle from the last
  // finished frame, and an unknown id gives a zero size.
  if (const NativeWindow* window = find(id)) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    return {w / zoom_, h / zoom_};
  }
  if (auto it = embedded_frames_.find(id); it != embedded_frames_.end()) return it->second.rect.size();
  return {};
}

void Host::set_inner_size(ViewportId id, Vec2 size) {
  NativeWindow* window = find(id);
  if (window == nullptr) return;
  SDL_SetWindowSize(window->sdl, to_pixels(size.x, zoom_), to_pixels(size.y, zoom_));
  window->needs_present = true;
  request_repaint();
}

void Host::request_close(ViewportId id) {
  NativeWindow* window = find(id);
  if (window == nullptr) return;
  // Takes the same route as the window system's close button, so the next frame can still cancel
  // it or react to it.
  if (window == main_.get()) close_pending_ = true;
  else window->close_requested = true;
  request_repaint();
}

void Host::set_embed_windows(bool on) {
  if (on == embed_windows_) return;
  embed_windows_ = on;
  // The recorded lists and rectangles describe the other mode. Native windows need no handling
  // here: show_window stops marking them as shown, and the next main frame closes them.
  widgets_.clear();
  embedded_frames_.clear();
  request_repaint();
}

void Host::queue_input(ViewportId id, std::vector<InputEvent> events) {
  // Embedded windows live in the main window's toolkit context, so their input goes there.
  // Otherwise, input for a window that is not open yet is kept until create_secondary makes it.
  NativeWindow* window = embed_windows_ ? main_.get() : find(id);
  if (window == nullptr) {
    auto& early = early_input_[id];
    early.insert(early.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  } else {
    for (InputEvent& event : events) window->ui->push_input(std::move(event));
  }
  pacer_.note_input();
  request_repaint();
}

void Host::set_recording(bool on) {
  if (on == recording_) return;
  recording_ = on;
  widgets_.clear();
  request_repaint();
}

const WindowWidgets* Host::widgets(ViewportId id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : &it->second;
}

// Answered during a later frame: by render() once the window is drawn, or with an empty picture if
// no such window is open by the end of a frame.
void Host::request_screenshot(ViewportId id, ScreenshotCallback callback) {
  screenshots_.push_back({id, std::move(callback)});
  request_repaint();
}

void Host::set_zoom(float zoom) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(zoom > 0.0f) || zoom == zoom_) return;
  const float ratio = zoom / zoom_;
  zoom_ = zoom;
  // Windows keep their size in points.
  auto resize = [&](NativeWindow& window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window.sdl, &w, &h);
    // The limits come before the size, so the new size is not held back by limits of the old zoom.
    // They read zoom_, which is already updated. Going from zoom 1 to 1.5 turns a window 800
    // pixels wide into 1200.
    apply_window_limits(window);
    SDL_SetWindowSize(window.sdl, to_pixels(w * ratio, 1.0f), to_pixels(h * ratio, 1.0f));
  };
  resize(*main_);
  for (auto& window : secondary_) resize(*window);
  request_repaint();
}

void Host::set_fonts(FontDefinitions definitions) {
  fonts_->set_definitions(std::move(definitions));
  request_repaint();
}

void Host::restyle() {
  main_->ui->restyle();
  for (auto& window : secondary_) window->ui->restyle();
  request_repaint();
}

// Uploads into the main context, whose objects all windows share, so the returned name can be
// drawn in any of them. The caller owns it and gives it back through free_texture. The image must
// hold width x height x 4 bytes, and its first row becomes the texture's first row.
uint64_t Host::upload_texture(const Image& image, TextureFilter filter) {
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
  GLint previous = 0;
  // The previous binding is put back at the end, so an upload in the middle of other GL work does
  // not change which texture that work uses.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLint mag = filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
  // Only shrinking can use mipmaps, so the enlarging filter stays plain linear. Both filters are
  // set because GL's default shrinking filter expects mipmaps, and without them the texture would
  // count as incomplete.
  const GLint min = filter == TextureFilter::LinearMipmaps ? GL_LINEAR_MIPMAP_LINEAR : mag;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  if (filter == TextureFilter::LinearMipmaps) glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return texture;
}

void Host::free_texture(uint64_t texture) {
  SDL_GL_MakeCurrent(main_->sdl, main_->gl);
  const auto name = static_cast<GLuint>(texture);
  glDeleteTextures(1, &name);
}

void install_fonts(Host& host) {
  host.set_fonts(theme_font_definitions());
  host.restyle();
}

std::optional<uint64_t> load_app_icon_texture(Host& host) {
  auto icon = decode_app_icon();
  if (!icon) return std::nullopt;
  return host.upload_texture(*icon, TextureFilter::LinearMipmaps);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Paint callbacks
// ---------------------------------------------------------------------------------------

namespace {

// Called by the toolkit's renderer when it reaches the command that add_paint_callback placed in
// the draw list. It works out the panel's area in GL pixels, confines drawing to the visible part,
// runs the painter and restores the state it saved.
void paint_trampoline(const ImDrawList*, const ImDrawCmd* command) {
  auto* entry = static_cast<PaintCallbackEntry*>(command->UserCallbackData);
  GLint full[4];
  // The renderer's viewport covers the whole framebuffer at this point, which gives the height
  // needed for turning rows upside down.
  glGetIntegerv(GL_VIEWPORT, full);
  const int fb_w = full[2], fb_h = full[3];
  const float ppp = entry->pixels_per_point;
  PaintInfo info;
  info.rect = entry->rect;
  info.pixels_per_point = ppp;
  info.framebuffer_width = fb_w;
  info.framebuffer_height = fb_h;
  const PixelRect pixels = panel_pixels(entry->rect, ppp);
  const int x0 = pixels.left, x1 = pixels.right, y0 = pixels.top, y1 = pixels.bottom;
  info.viewport[0] = x0;
  // GL counts rows from the bottom, so the lower edge of the panel becomes the start: in a
  // framebuffer 600 high, a panel from row 100 to 300 starts at 600 - 300 = 300 and is 200 high.
  info.viewport[1] = fb_h - y1;
  info.viewport[2] = std::max(x1 - x0, 0);
  info.viewport[3] = std::max(y1 - y0, 0);
  const ImVec4 clip = command->ClipRect;
  // The visible part is the overlap of the toolkit's clip rectangle and the panel. Where they do
  // not overlap the size becomes 0, and the painter is not called at all.
  const int cx0 = std::max(static_cast<int>(std::lround(clip.x * ppp)), x0);
  const int cy0 = std::max(static_cast<int>(std::lround(clip.y * ppp)), y0);
  const int cx1 = std::min(static_cast<int>(std::lround(clip.z * ppp)), x1);
  const int cy1 = std::min(static_cast<int>(std::lround(clip.w * ppp)), y1);
  info.clip[0] = cx0;
  info.clip[1] = fb_h - cy1;
  info.clip[2] = std::max(cx1 - cx0, 0);
  info.clip[3] = std::max(cy1 - cy0, 0);
  if (info.clip[2] == 0 || info.clip[3] == 0) return;

  // The callback may change any state; what the renderer does not reset itself is kept here.
  GLboolean depth_mask = GL_TRUE;
  GLboolean color_mask[4];
  GLfloat clear_color[4];
  GLint depth_func = GL_LESS;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  glGetBooleanv(GL_COLOR_WRITEMASK, color_mask);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  glViewport(info.viewport[0], info.viewport[1], info.viewport[2], info.viewport[3]);
  glEnable(GL_SCISSOR_TEST);
  // The scissor also limits glClear, which ignores the viewport, so a painter that clears its
  // panel leaves the rest of the window alone.
  glScissor(info.clip[0], info.clip[1], info.clip[2], info.clip[3]);
  entry->paint(info);
  glDepthMask(depth_mask);
  glColorMask(color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
  glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
  glDepthFunc(static_cast<GLenum>(depth_func));
}

}  // namespace

void add_paint_callback(const Rect& rect, PaintCallback paint) {
  WindowContext* context = current_window_context();
  if (context == nullptr) return;
  // The entry is held by the window's context, and the draw list carries only a pointer to it. It
  // must therefore stay in place until the frame has been rendered.
  PaintCallbackEntry* entry = context->add_paint_callback(rect, std::move(paint));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddCallback(paint_trampoline, entry);
  // Makes the renderer set up its own state again, so that shapes added after the callback are
  // drawn correctly whatever the painter left behind.
  draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void add_texture_picture(uint32_t texture, const PixelRect& pixels) {
  WindowContext* context = current_window_context();
  if (context == nullptr || pixels.width() == 0 || pixels.height() == 0) return;
  // Corners on whole pixels, so every pixel's centre samples its own texel; the texture's
  // first row is the picture's bottom.
  const float ppp = context->pixels_per_point();
  // Points are pixels divided by the scale, which the renderer multiplies back: pixel 150 at 1.5
  // is point 100. The vertical texture coordinates run from 1 to 0 to turn the picture upright.
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)),
                                       ImVec2(static_cast<float>(pixels.left) / ppp, static_cast<float>(pixels.top) / ppp),
                                       ImVec2(static_cast<float>(pixels.right) / ppp, static_cast<float>(pixels.bottom) / ppp),
                                       ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f));
}

}  // namespace tvl::gui
