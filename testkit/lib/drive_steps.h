// Drive job steps as short texts, so a test compares a whole plan with one table: one text per
// step, its events joined by ", ". "move 10,20", "press left 10,20 shift", "release right
// 1,2", "mods ctrl+command", "mods none", "down S ctrl+command", "up Enter", "text abc",
// "wheel 0,-40", "click #7", "scroll #7", "set #7 = 5", "focus #7"; an input step for
// a window other than the main one starts with its short name in brackets ("[settings] click
// #7"), an input step with a focus widget holds "focus #7" first. Other steps: "note: ...",
// "wait Visible #7", "wait Widget `Boots`", "wait Frames 1", "wait ClickGap", "call".
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/model/agent/drive.h"
#include "gui/recorder.h"

namespace tvl::testkit {

std::string describe_modifiers(const gui::Modifiers& modifiers);
std::string describe_event(const gui::InputEvent& event);
std::string describe_step(const app::agent::DriveStep& step);
std::vector<std::string> describe_steps(const std::vector<app::agent::DriveStep>& steps);
std::vector<std::string> describe_steps(const std::deque<app::agent::DriveStep>& steps);

// A recorded widget row laid out (and visible) at `rect`, for the widget lists a test hands
// its fake host.
gui::WidgetRow widget_row(uint64_t id, std::string role, std::optional<std::string> label, gui::Rect rect);

}  // namespace tvl::testkit
