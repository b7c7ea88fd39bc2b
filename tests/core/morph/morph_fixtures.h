// Small meshes and slider sets for the morph tests.
#pragma once

#include "core/config/loader.h"
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/config_fixtures.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tvl::morph {

// A flat square of cells x cells quads of side `spacing`, centred on the origin, facing +z,
// as one submesh. Vertex (col, row) is number row * (cells + 1) + col.
inline Submesh plane_submesh(uint32_t cells, float spacing = 0.01f, std::string name = "plane") {
  testkit::JoinedMesh plane = testkit::make_plane_fixture(cells, spacing);
  return {std::move(name), std::move(plane.positions), std::move(plane.indices)};
}

// A validated slider set whose one profile continues with `profile_body` (TOML lines).
inline config::SliderConfig slider_set(std::string_view profile_body) {
  auto parsed = config::parse_slider_set(testkit::slider_set_text(profile_body));
  EXPECT_TRUE(parsed) << (parsed ? "" : config::fmt_config_error(parsed.error()));
  return parsed ? std::move(*parsed) : config::SliderConfig{};
}

// Compiles profile 0 of `set` for `mesh`; fails the test on an error.
inline MorphModel compiled(const config::SliderConfig& set, std::vector<Submesh> mesh) {
  auto model = compile_morph(set, 0, std::move(mesh));
  EXPECT_TRUE(model) << (model ? "" : config::fmt_config_error(model.error()));
  return model ? std::move(*model) : MorphModel{};
}

// The base positions of every submesh of `model`: what an evaluation without offsets gives.
inline MorphedPositions base_of(const MorphModel& model) {
  MorphedPositions base;
  for (const Submesh& s : model.base) base.push_back(s.positions);
  return base;
}

// The message of an `Invalid` error, or a description of another error.
inline std::string invalid_message(const config::ConfigError& error) {
  if (const auto* invalid = std::get_if<config::ConfigError::Invalid>(&error.kind)) return invalid->message;
  return "not Invalid: " + config::fmt_config_error(error);
}

}  // namespace tvl::morph
