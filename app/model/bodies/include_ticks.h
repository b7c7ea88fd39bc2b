// The build include ticks: one flag per body key (absent: undecided, the only state in which a
// body ticks itself; true: ticked; false: left out by a decision), and a body group's tick
// counted per game file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tvl::app::bodies {

// Body key -> tick.
using IncludeMap = std::unordered_map<std::string, bool>;

// A group's tick, counted per game file.
enum class IncludeState : uint8_t { All, Some, None };

}  // namespace tvl::app::bodies
