// The two text forms of numbers: the shortest decimal that reads back as the same f32
// (messages, displays) and fixed decimals rounded half-to-even on the exact binary value
// (TOML text). Every caller formats numbers through these.
#pragma once

#include <string>

namespace tvl {

// Shortest decimal that reads back as `value`, never with an exponent and without a
// trailing ".0": 0.1 -> "0.1", 1e-7 -> "0.0000001", 16777216 -> "16777216", -0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string f32_text(float value);

// The same for an f64 value.
std::string f64_text(double value);

// `value` with exactly `decimals` digits after the point, rounded half-to-even on the exact
// binary value: (0.125, 2) -> "0.12", (2.5, 0) -> "2". NaN -> "NaN", infinities -> "inf".
std::string fixed_text(double value, int decimals);

}  // namespace tvl
