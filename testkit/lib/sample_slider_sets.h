// Slider sets for the sample game's player bodies: one format-2 set whose profiles fit female
// V's three bodies and male V's body (their exact per-submesh vertex counts), with a handful
// of sliders (Chest and Hips sliders, one that moves the fixed feet, one that moves the arms
// once they are joined after the body's submeshes, a smoothing slider, the two nipple effect
// sliders), and one
// set for the same bodies whose vertex counts fit none of them. The regions are measured on
// the bodies the game holds, so every seed gets sets that shape its own figures.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "testkit/lib/sample_game.h"

namespace tvl::testkit {

// File names and set names of the two sets.
inline constexpr std::string_view kSampleSliderSetFile = "sample_v_bodies.corvs";
inline constexpr std::string_view kSampleSliderSetName = "Sample V bodies";
inline constexpr std::string_view kUnfittingSliderSetFile = "sample_v_unfitting.corvs";
inline constexpr std::string_view kUnfittingSliderSetName = "Sample V (unfitting)";

// Slider ids of the fitting set (both profiles hold all eight, in this order).
inline constexpr std::string_view kSampleChestSlider = "breasts";       // group "Chest", -1..1
inline constexpr std::string_view kSampleWaistSlider = "waist";         // group "Torso", -1..1
inline constexpr std::string_view kSampleHipsSlider = "hips";           // group "Hips", -1..1
inline constexpr std::string_view kSampleLowerLegsSlider = "lower_legs";  // group "Legs", 0..1, moves_fixed
inline constexpr std::string_view kSampleSmoothSlider = "smooth_torso";   // group "Torso", smoothing
inline constexpr std::string_view kSampleArmsSlider = "arms";             // group "Arms", 0..1, moves_fixed: the joined arms
inline constexpr std::string_view kSampleNippleSizeSlider = "nipple_size";              // group "Nipples", effect, -1..2
inline constexpr std::string_view kSampleNippleProtrusionSlider = "nipple_protrusion";  // group "Nipples", effect, 0..2

// The two sets' texts.
struct SampleSliderSetTexts {
  std::string fitting;
  std::string unfitting;
};

// Builds both texts from the player bodies of `game`; the error names the body that is
// missing or unreadable.
std::expected<SampleSliderSetTexts, std::string> sample_slider_sets(const SampleGame& game);

// Writes both sets into `folder` (created with its parents) under their file names, each
// through a temporary sibling.
std::expected<void, std::string> write_sample_slider_sets(const std::filesystem::path& folder, const SampleGame& game);

}  // namespace tvl::testkit
