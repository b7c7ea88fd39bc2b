// The test-control channel of the GUI test programs (the GUI gallery, the preview viewer):
// one JSON command per line on standard input, one JSON answer per line on standard output.
// Input commands become steps delivered one frame each before the main window's frame, as a
// user's input arrives. A program adds its own windows and commands through `ControlHooks`.
//
// Commands ("id" is echoed in the answer; "window" is "main" or a window the program names):
//   {"cmd":"widgets","window":w}              the window's widget rows and geometry
//   {"cmd":"move","window":w,"x":x,"y":y}     pointer move (points)
//   {"cmd":"click","window":w,"x":x,"y":y}    pointer move, press, release (points)
//   {"cmd":"drag","window":w,"x":x,"y":y,"dx":dx,"dy":dy,"button":"left|right|middle","steps":n}
//                                             move to (x, y), press, move by (dx, dy) in n
//                                             equal steps (default 1), release
//   {"cmd":"wheel","window":w,"x":x,"y":y,"dy":d}
//   {"cmd":"key","window":w,"combo":"Ctrl+A"} key press and release with modifiers
//   {"cmd":"type_keys","window":w,"text":t}   per character: key down with its text, key up
//   {"cmd":"action","window":w,"widget":n,"action":"click|scroll_into_view|focus|set_value","value":v}
//   {"cmd":"frames","count":n}                waits n frames
//   {"cmd":"screenshot","window":w,"path":p}  writes the window's next frame as PNG
//   {"cmd":"embed","on":bool}                 secondary windows inside the main window
//   {"cmd":"zoom","value":z}
//   {"cmd":"bench","frames":n}                CPU and wall time per frame over n frames
//   {"cmd":"quit"}
// The first line written is {"ready":true,"samples":n} once the second frame starts.
#pragma once

#include "core/base/channel.h"
#include "core/base/json.h"
#include "gui/host.h"

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvl::testkit {

// What a program adds to the channel.
struct ControlHooks {
  // A program command: given the whole command object, the fields of its answer or an error.
  using Command = std::function<std::expected<Json, std::string>(const Json& command)>;
  // Window names besides "main", with their viewports.
  std::map<std::string, gui::ViewportId, std::less<>> windows{};
  // Commands by name, answered at once (a program's "state" and switches).
  std::map<std::string, Command, std::less<>> commands{};
};

class GuiControl {
 public:
  GuiControl(gui::Host& host, ControlHooks hooks);
  // Starts the thread reading standard input; each line wakes the host.
  void start_reader();
  // Runs waiting commands and delivers the next input step. Before each main frame.
  void before_frame();

 private:
  struct Step {
    gui::ViewportId window = gui::kRootViewport;
    std::vector<gui::InputEvent> events{};
  };
  struct Job {
    Json id;
    std::deque<Step> steps{};
    int settle = 2;
    int frames = 0;
  };
  struct Bench {
    Json id;
    int frames = 0;
    int remaining = 0;
    double cpu_start = 0.0;     // process CPU, the renderer's threads included
    double ui_cpu_start = 0.0;  // the user-interface thread alone
    double wall_start = 0.0;
  };

  void run_command(const std::string& line);
  std::optional<gui::ViewportId> window_of(const Json& command) const;
  void answer(const Json& id, Json body);
  void fail(const Json& id, const std::string& error);
  Json widgets_json(gui::ViewportId window) const;

  gui::Host& host_;
  ControlHooks hooks_;
  Receiver<std::string> lines_;
  Sender<std::string> sender_;
  std::deque<Job> jobs_;
  std::optional<Bench> bench_;
  bool ready_sent_ = false;
};

}  // namespace tvl::testkit
