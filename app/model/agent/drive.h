// The agents' UI actions as queued work: a drive job is the steps one ui_* call still has to
// take (input for a window's next frame, a deferred action, a wait, a note) and the reply it
// answers once. The App keeps the jobs in one queue, first in first out; the frame advances
// the first job at its end (app/kit/agent/drive.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "gui/input.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

using DriveClock = std::chrono::steady_clock;
using DriveInstant = DriveClock::time_point;

// What a wait step waits for. The kind names are the words of its wait text.
struct DriveWait {
  // No background task runs (the App's busy text is none).
  struct Idle {};
  // The window's widgets hold a match for `label` (and `role`); with `gone`, they hold none.
  struct Widget {
    gui::ViewportId viewport = 0;
    std::string label;
    std::optional<std::string> role;
    bool gone = false;
  };
  // The status line holds the text (case ignored).
  struct Status {
    std::string text;
  };
  // That many further frames; counted down by the advance.
  struct Frames {
    uint32_t count = 0;
  };
  // The widget `id` of the window is laid out with a positive size.
  struct Visible {
    gui::ViewportId viewport = 0;
    uint64_t id = 0;
  };
  // The App's clock reached the instant.
  struct Time {
    DriveInstant at;
  };
  // No pointer release was delivered in the last 350 ms, so separate clicks stay separate.
  struct ClickGap {};

  std::variant<Idle, Widget, Status, Frames, Visible, Time, ClickGap> kind;
};

struct DriveStep;

// Deferred work whose shape depends on what a window shows later (a widget found again after
// scrolling, a combo box's entry after it opened). Run once; its steps go before the job's
// remaining ones, or its error text fails the job.
class DriveAction {
 public:
  virtual ~DriveAction() = default;
  virtual std::expected<std::vector<DriveStep>, std::string> run(App& app) = 0;
};

struct DriveStep {
  // Input handed to window `viewport` when its next frame begins; `focus`, when not 0, is the
  // widget made the focused one first.
  struct Input {
    gui::ViewportId viewport = 0;
    std::vector<gui::InputEvent> events;
    uint64_t focus = 0;
  };
  struct Call {
    std::unique_ptr<DriveAction> action;
  };
  struct Wait {
    DriveWait wait;
    DriveInstant deadline;
  };
  struct Note {
    std::string text;
  };

  std::variant<Input, Call, Wait, Note> kind;
};

// One queued ui_* call.
struct DriveJob {
  std::optional<OneshotSender<mcp::ToolReply>> reply;  // taken when the job is answered
  std::deque<DriveStep> steps;                         // what remains, next step first
  std::vector<std::string> notes;                      // lines for the answer, in order
  uint32_t frames = 0;        // frames during which the job was first in the queue
  uint8_t settle_frames = 1;  // frames to wait after the last step before answering
};

}  // namespace tvl::app::agent
