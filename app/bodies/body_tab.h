// The Body tab's slider list: the sliders of the selected slider set's profile for the loaded
// body, one collapsible section per slider group, each slider a labelled slider row bound to
// the body's slider values.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"

namespace tvl::app::bodies {

// A slider's group name: its group, or "General" without one.
std::string_view slider_group_name(const config::Slider& slider);

// The group names of the visible sliders, in order of first appearance.
std::vector<std::string> slider_groups(const config::Profile& profile, std::span<const std::string> hidden);

// True when the value differs from the slider's default by more than 0.0001.
bool slider_moved(const config::Slider& slider, float value);

// The label line of a slider: "> {}" when moved, else the label.
std::string slider_label_text(const config::Slider& slider, float value);

// The label's hover text: the description, a blank line and "Double-click to reset.", or
// that sentence alone.
std::string slider_label_hover(const config::Slider& slider);

// One section per group of visible sliders; raises `changed` when a row changed.
void show_slider_sections(std::span<const std::string> hidden, morph::SliderValues& values,
                          const config::Profile& profile, bool& changed);

// The rows of one group inside its section: a missing value is inserted at the default, the
// label line, the slider row with two decimals, 2 points of space.
void show_slider_group_rows(const config::Profile& profile, std::string_view group, std::span<const std::string> hidden,
                            morph::SliderValues& values, bool& changed);

}  // namespace tvl::app::bodies
