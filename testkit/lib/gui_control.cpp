// The GUI test programs' control channel.
#include "testkit/lib/gui_control.h"

#include "core/base/atomic_file.h"
#include "gui/image.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

namespace tvl::testkit {

namespace {

// Lets an outside program drive the GUI through JSON lines on standard input and output. A reader
// thread passes lines through a channel, and before_frame drains it and hands each line to
// run_command. Pointer, key and similar input becomes a job, a list of steps played one per frame
// and answered once it has settled; most other commands answer immediately. Answers can thus come
// out of order, and the id ties each one to its command.
double cpu_seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A missing button means left, while an unknown name gives nullopt so that the caller can report
// it.
std::optional<gui::PointerButton> button_of(const Json& command) {
  const std::string name = command.value("button", std::string("left"));
  if (name == "left") return gui::PointerButton::Left;
  if (name == "right") return gui::PointerButton::Right;
  if (name == "middle") return gui::PointerButton::Middle;
  return std::nullopt;
}

Json rect_json(const gui::Rect& r) { return Json::array({r.min.x, r.min.y, r.max.x, r.max.y}); }

// The key that types a character on a US keyboard, for the key events around its text.
gui::Key key_for_char(char c) {
  if (auto key = gui::key_from_name(std::string_view(&c, 1))) return *key;
  return gui::Key::None;
}

}  // namespace

GuiControl::GuiControl(gui::Host& host, ControlHooks hooks) : host_(host), hooks_(std::move(hooks)) {
  auto [sender, receiver] = make_channel<std::string>();
  sender_ = std::move(sender);
  lines_ = std::move(receiver);
}

// The thread can block in getline for as long as input stays open, so it is detached. It captures
// copies of the sender and waker rather than this, and so does not depend on the GuiControl
// staying alive.
void GuiControl::start_reader() {
  std::thread([sender = sender_, wake = host_.waker()] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!sender.send(line)) return;
      // Waking comes after sending, so the line is already in the channel when the frame looks for
      // it.
      wake();
    }
    // End of input is turned into a quit command, so the program closes when its driver goes away.
    // It has no id, and its answer carries null.
    sender.send(R"({"cmd":"quit"})");
    wake();
  }).detach();
}

void GuiControl::answer(const Json& id, Json body) {
  Json out = Json::object();
  out["id"] = id;
  out["ok"] = true;
  // The body is merged after id and ok, so a body using either name would overwrite it.
  for (auto& [key, value] : body.items()) out[key] = value;
  // endl flushes, so a driver waiting on a pipe gets the line at once.
  std::cout << dump_compact(out) << std::endl;
}

void GuiControl::fail(const Json& id, const std::string& error) {
  Json out = Json::object();
  out["id"] = id;
  out["ok"] = false;
  out["error"] = error;
  std::cout << dump_compact(out) << std::endl;
}

// Returns null when the host has no widget list for the window, which the widgets command reports
// as a failure. Absent optional values are written as null, so the rows all have the same keys.
Json GuiControl::widgets_json(gui::ViewportId window) const {
  const gui::WindowWidgets* widgets = host_.widgets(window);
  if (widgets == nullptr) return nullptr;
  Json rows = Json::array();
  for (const gui::WidgetRow& row : widgets->rows) {
    Json r = Json::object();
    r["id"] = row.id;
    r["role"] = row.role;
    r["label"] = row.label ? Json(*row.label) : Json(nullptr);
    r["value"] = row.value ? Json(*row.value) : Json(nullptr);
    r["number"] = row.number ? Json(*row.number) : Json(nullptr);
    r["range"] = row.range ? Json::array({row.range->first, row.range->second}) : Json(nullptr);
    r["toggled"] = row.toggled ? Json(*row.toggled) : Json(nullptr);
    r["enabled"] = row.enabled;
    r["rect"] = rect_json(row.rect);
    r["interact_rect"] = rect_json(row.interact_rect);
    r["visible"] = gui::is_visible(row);
    const gui::Vec2 c = gui::widget_center(row);
    r["center"] = Json::array({c.x, c.y});
    r["layer"] = row.layer ? Json{{"id", row.layer->id}, {"order", row.layer->order}} : Json(nullptr);
    rows.push_back(std::move(r));
  }
  Json out = Json::object();
  out["size"] = Json::array({widgets->size.x, widgets->size.y});
  out["embedded"] = widgets->embedded;
  out["origin"] = Json::array({widgets->origin.x, widgets->origin.y});
  out["pixels_per_point"] = widgets->pixels_per_point;
  out["rows"] = std::move(rows);
  return out;
}

std::optional<gui::ViewportId> GuiControl::window_of(const Json& command) const {
  const std::string name = command.value("window", std::string("main"));
  if (name == "main") return gui::kRootViewport;
  if (auto it = hooks_.windows.find(name); it != hooks_.windows.end()) return it->second;
  return std::nullopt;
}

// The order of the branches matters: widgets is matched first, then the program's own commands,
// then the remaining built-in ones. A hook named click therefore replaces the built-in click, but
// a hook named widgets is never reached.
void GuiControl::run_command(const std::string& line) {
  // Exceptions are turned off for parsing, so malformed text comes back as a discarded value and
  // is answered with an error under a null id.
  Json command = Json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object()) {
    fail(nullptr, "not a JSON object");
    return;
  }
  const Json id = command.value("id", Json(nullptr));
  const std::string cmd = command.value("cmd", std::string());
  const auto window = window_of(command);
  // The window is resolved before the command is looked at, so even zoom or quit fails if it names
  // an unknown window.
  if (!window) {
    fail(id, "unknown window");
    return;
  }
  auto point = [&](const char* x, const char* y) { return gui::Vec2{command.value(x, 0.0f), command.value(y, 0.0f)}; };

  if (cmd == "widgets") {
    Json widgets = widgets_json(*window);
    if (widgets.is_null()) return fail(id, "the window has no widget list");
    Json frames = Json::object();
    // JSON object keys are strings, so the viewport id is formatted as text.
    for (const auto& [viewport, frame] : host_.embedded_frames())
      frames[fmt::format("{}", viewport)] = Json{{"rect", rect_json(frame.rect)}, {"layer", {{"id", frame.layer.id}, {"order", frame.layer.order}}}};
    answer(id, Json{{"widgets", std::move(widgets)}, {"embedded_frames", std::move(frames)}, {"window_id", *window}});
  } else if (auto program = hooks_.commands.find(cmd); program != hooks_.commands.end()) {
    auto body = program->second(command);
    if (!body) return fail(id, body.error());
    answer(id, std::move(*body));
  } else if (cmd == "move") {
    Job job{.id = id};
    job.steps.push_back({*window, {gui::PointerMoved{point("x", "y")}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "drag") {
    const auto button = button_of(command);
    if (!button) return fail(id, "unknown button " + command.value("button", std::string()));
    const gui::Vec2 from = point("x", "y");
    const gui::Vec2 by = point("dx", "dy");
    // At least one step is forced because the count is the divisor below. With dx 100 and 4 steps
    // the pointer moves to offsets 25, 50, 75 and 100.
    const int steps = std::max(command.value("steps", 1), 1);
    Job job{.id = id};
    // The pointer arrives one frame before the press, so the interface can see it over the widget
    // first.
    job.steps.push_back({*window, {gui::PointerMoved{from}}});
    job.steps.push_back({*window, {gui::PointerButtonEvent{from, *button, true, {}}}});
    for (int i = 1; i <= steps; ++i)
      job.steps.push_back({*window, {gui::PointerMoved{from + by * (static_cast<float>(i) / static_cast<float>(steps))}}});
    // The release uses the same point as the last move, so the drag does not jump at the end.
    job.steps.push_back({*window, {gui::PointerButtonEvent{from + by, *button, false, {}}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "click") {
    const gui::Vec2 p = point("x", "y");
    Job job{.id = id};
    job.steps.push_back({*window, {gui::PointerMoved{p}}});
    // Press and release are separate steps and so fall in different frames.
    job.steps.push_back({*window, {gui::PointerButtonEvent{p, gui::PointerButton::Left, true, {}}}});
    job.steps.push_back({*window, {gui::PointerButtonEvent{p, gui::PointerButton::Left, false, {}}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "wheel") {
    const gui::Vec2 p = point("x", "y");
    Job job{.id = id};
    job.steps.push_back({*window, {gui::PointerMoved{p}}});
    job.steps.push_back({*window, {gui::WheelEvent{{0.0f, command.value("dy", 0.0f)}}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "key") {
    std::string combo = command.value("combo", std::string());
    gui::Modifiers modifiers;
    std::string key_name = combo;
    // Strips one modifier per pass. A plus sign at the very end is not a separator, so Ctrl++
    // leaves + as the key name.
    for (size_t plus; (plus = key_name.find('+')) != std::string::npos && plus + 1 < key_name.size();) {
      const std::string word = key_name.substr(0, plus);
      if (word == "Ctrl") modifiers.ctrl = modifiers.command = true;
      else if (word == "Shift") modifiers.shift = true;
      else if (word == "Alt") modifiers.alt = true;
      else return fail(id, "unknown modifier " + word);
      key_name = key_name.substr(plus + 1);
    }
    const auto key = gui::key_from_name(key_name);
    if (!key) return fail(id, "unknown key " + key_name);
    Job job{.id = id};
    std::vector<gui::InputEvent> down;
    // The modifier change is queued ahead of the key in the same frame, so the key press is seen
    // with the modifiers already held.
    if (modifiers.any()) down.push_back(gui::ModifiersChanged{modifiers});
    down.push_back(gui::KeyEvent{*key, true, false, modifiers});
    job.steps.push_back({*window, std::move(down)});
    job.steps.push_back({*window, {gui::KeyEvent{*key, false, false, modifiers}}});
    // Clears the modifiers in a step of its own, so they do not carry over into the next job.
    if (modifiers.any()) job.steps.push_back({*window, {gui::ModifiersChanged{{}}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "type_keys") {
    const std::string text = command.value("text", std::string());
    Job job{.id = id};
    for (char c : text) {
      const gui::Key key = key_for_char(c);
      std::vector<gui::InputEvent> down;
      // The key press and its text share a frame and the release follows in the next, so a
      // character with a known key takes two steps. Other characters send only their text.
      if (key != gui::Key::None) down.push_back(gui::KeyEvent{key, true, false, {}});
      down.push_back(gui::TextEvent{std::string(1, c)});
      job.steps.push_back({*window, std::move(down)});
      if (key != gui::Key::None) job.steps.push_back({*window, {gui::KeyEvent{key, false, false, {}}}});
    }
    jobs_.push_back(std::move(job));
  } else if (cmd == "action") {
    const std::string action = command.value("action", std::string());
    gui::AccessAction kind;
    if (action == "click") kind = gui::AccessAction::Click;
    else if (action == "scroll_into_view") kind = gui::AccessAction::ScrollIntoView;
    else if (action == "focus") kind = gui::AccessAction::Focus;
    else if (action == "set_value") kind = gui::AccessAction::SetValue;
    else return fail(id, "unknown action " + action);
    Job job{.id = id};
    job.steps.push_back({*window, {gui::AccessRequest{command.value("widget", uint64_t{0}), kind, command.value("value", 0.0)}}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "frames") {
    Job job{.id = id};
    // Empty steps let frames pass without input. A count of zero or less adds none, and the job
    // then only settles.
    for (int i = command.value("count", 1); i > 0; --i) job.steps.push_back({*window, {}});
    jobs_.push_back(std::move(job));
  } else if (cmd == "screenshot") {
    const std::string path = command.value("path", std::string());
    // The answer is sent from the callback, which may run after this call has returned. It
    // therefore holds its own copies of id and path, and needs this object to be still alive.
    host_.request_screenshot(*window, [this, id, path](gui::Image image) {
      if (image.width == 0) return fail(id, "the window was not drawn");
      auto png = gui::encode_png(image);
      if (!png) return fail(id, png.error());
      const std::string bytes(png->begin(), png->end());
      if (auto written = write_file_atomically(path, bytes, "png.tmp"); !written) return fail(id, written.error());
      answer(id, Json{{"width", image.width}, {"height", image.height}});
    });
  } else if (cmd == "embed") {
    host_.set_embed_windows(command.value("on", false));
    answer(id, Json::object());
  } else if (cmd == "zoom") {
    host_.set_zoom(command.value("value", 1.0f));
    answer(id, Json::object());
  } else if (cmd == "bench") {
    const int frames = std::max(command.value("frames", 100), 1);
    // The frame count is stored twice, once as the divisor for the averages and once as the
    // countdown.
    bench_ = Bench{id, frames, frames, cpu_seconds(), cpu_seconds(CLOCK_THREAD_CPUTIME_ID), host_.time()};
  } else if (cmd == "quit") {
    // The answer goes out before the host is asked to close, so the driver still receives it.
    answer(id, Json::object());
    host_.close();
  } else {
    fail(id, "unknown command " + cmd);
  }
}

// Commands are drained before benches and jobs are advanced, so a job received now can play its
// first step in this same frame.
void GuiControl::before_frame() {
  if (!ready_sent_) {
    // A program that draws still pictures asks for no second frame of its own.
    if (host_.frame_number() > 1) {
      ready_sent_ = true;
      std::cout << dump_compact(Json{{"ready", true}, {"samples", host_.samples()}}) << std::endl;
    } else {
      host_.request_repaint();
    }
  }
  std::string line;
  while (lines_.try_recv(line) == RecvStatus::Value) run_command(line);

  if (bench_) {
    // A bench of 100 counts from the call that started it: that call and the next 99 ask for a
    // repaint, and the one after them reads the clocks, 100 frames later.
    if (bench_->remaining-- > 0) {
      host_.request_repaint();
    } else {
      const double cpu = cpu_seconds() - bench_->cpu_start;
      // This clock counts only the calling thread, so start and end have to be read on the same
      // one; the process clock above covers all threads.
      const double ui_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - bench_->ui_cpu_start;
      const double wall = host_.time() - bench_->wall_start;
      answer(bench_->id, Json{{"frames", bench_->frames},
                              {"cpu_ms_per_frame", cpu * 1000.0 / bench_->frames},
                              {"ui_thread_cpu_ms_per_frame", ui_cpu * 1000.0 / bench_->frames},
                              {"wall_ms_per_frame", wall * 1000.0 / bench_->frames}});
      bench_.reset();
    }
  }

  // One input step per frame; a job answers after its settle frames.
  if (jobs_.empty()) return;
  // Only the front job advances, so input from two commands is never interleaved.
  Job& job = jobs_.front();
  ++job.frames;
  if (!job.steps.empty()) {
    Step step = std::move(job.steps.front());
    job.steps.pop_front();
    host_.queue_input(step.window, std::move(step.events));
  } else if (job.settle-- <= 0) {
    // The job is a reference into the queue, so its id and frame count are read before the pop
    // destroys it. With three steps and a settle value of 2, the answer comes on the sixth frame
    // and reports 6.
    answer(job.id, Json{{"frames", job.frames}});
    jobs_.pop_front();
  }
  // Each pending job needs a further frame, which an idle interface would not draw by itself.
  host_.request_repaint();
}

}  // namespace tvl::testkit
