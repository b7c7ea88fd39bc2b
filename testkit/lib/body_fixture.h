// A synthetic, deterministic humanoid-ish body (torso, head, legs, arms as lofted tubes with
// texture-seam duplicates, open ends and a fixed head joined at the neck) and a shirt that
// fits it, for the morph and refit tests and benchmarks.
#pragma once

#include "core/config/slider_config.h"
#include "core/morph/submesh.h"

#include <string>

#include <cstdint>
#include <vector>

namespace tvl::testkit {

// How finely the fixture is meshed: `full` is about 50,000 body vertices and a garment of
// about 10,000; `small` is a few thousand and a few hundred, for tests.
enum class FixtureDetail { small, full };

// Extra metres on the body's girth, so a shaped body keeps the base body's topology.
struct BodyShape {
  float chest = 0.0f;  // added to the breast bulge
  float waist = 0.0f;  // added to the waist's half-widths
  float hips = 0.0f;   // added to the hips' half-widths
};

// Submesh numbers of the fixture body.
inline constexpr uint32_t kTorsoSubmesh = 0;
inline constexpr uint32_t kHeadSubmesh = 1;  // shares its bottom ring with the torso's top
inline constexpr uint32_t kLegsSubmesh = 2;
inline constexpr uint32_t kArmsSubmesh = 3;

// The body: "torso", "head", "legs", "arms", in that order.
std::vector<morph::Submesh> make_body_fixture(FixtureDetail detail, const BodyShape& shape = {});

// A shirt over the torso, `offset` metres outside the skin of the body of `shape`.
morph::Submesh make_garment_fixture(FixtureDetail detail, float offset = 0.006f, const BodyShape& shape = {});

// The body meshed `scale` times as finely as `full` along each ring and along each part, so
// about 50,000 x scale² vertices (0.45: about 10,000; 2: about 200,000), for measuring how
// costs grow with the vertex count.
std::vector<morph::Submesh> make_scaled_body_fixture(double scale, const BodyShape& shape = {});

// All submeshes as one vertex list with one index list (indices shifted per submesh).
struct JoinedMesh {
  std::vector<refit::Vec3> positions;
  std::vector<uint32_t> indices;
};
JoinedMesh join_submeshes(const std::vector<morph::Submesh>& submeshes);

// A realistic slider set for the fixture body, as TOML text: one profile with regions on
// every part, 30 sliders in five groups (three of them smoothed, one with Taubin passes), a
// two-slider pair, sharp inflates, both effects, and the head fixed.
std::string body_slider_set_text();

// body_slider_set_text() loaded and validated (`folder` empty); aborts when it does not load.
config::SliderConfig make_body_slider_set();

// A flat square of `cells` x `cells` quads of side `spacing`, centred on (0, 0, z), facing +z.
JoinedMesh make_plane_fixture(uint32_t cells, float spacing, float z = 0.0f);

}  // namespace tvl::testkit
