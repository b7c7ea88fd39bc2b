// Compiled models and evaluations of the fixture body with the fixture slider set, bit for bit
// as they were when the goldens were written: faster code must give the same bytes.
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/golden_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::morph::golden_test {

using testkit::ByteHash;
using testkit::FixtureDetail;
using testkit::GoldenCase;

// The two literals are joined at compile time, so the build must define CORVANE_SOURCE_DIR as a
// string literal.
const char* const kGoldenFile = CORVANE_SOURCE_DIR "/tests/core/morph/morph_goldens.txt";

void hash_keys(ByteHash& hash, const std::vector<CompiledKey>& keys) {
  for (const CompiledKey& key : keys) {
    hash.add(key.deltas);
    hash.add(key.sharp_deltas);
    hash.add_value(key.at);
  }
}

// Everything compile produces that evaluation reads.
ByteHash model_hash(const MorphModel& model) {
  // The goldens record these add calls as much as the model: adding, dropping or reordering a
  // field here can change the compile hashes although compilation gives the same result.
  ByteHash hash;
  const WeldedMesh& welded = *model.welded;
  for (const std::vector<uint32_t>& ids : welded.weld_ids) hash.add(ids);
  hash.add(welded.neighbor_offsets);
  hash.add(welded.neighbors);
  hash.add(welded.vertex_weights);
  hash.add(welded.normals);
  hash.add(welded.positions);
  hash.add(welded.triangles);
  hash.add(welded.triangle_offsets);
  hash.add(welded.vertex_triangles);
  for (const CompiledSlider& slider : model.sliders) {
    hash.add_bytes(slider.id.data(), slider.id.size());
    hash_keys(hash, slider.keys);
    for (const KeyRow& row : slider.rows) {
      hash_keys(hash, row.keys);
      hash.add_value(row.at);
    }
  }
  return hash;
}

ByteHash positions_hash(const MorphedPositions& positions) {
  ByteHash hash;
  for (const std::vector<Vec3>& part : positions) hash.add(part);
  return hash;
}

MorphModel compile_fixture(const config::SliderConfig& set, FixtureDetail detail) {
  auto model = compile_morph_for_authored_mesh(set, 0, testkit::make_body_fixture(detail));
  // ASSERT_TRUE would not compile in a function that returns a value, so a failed compile is
  // recorded here and an empty model goes back to the caller.
  EXPECT_TRUE(model);
  return model ? std::move(*model) : MorphModel{};
}

// Every plain slider of the fixture set at `value`.
SliderValues every_plain_slider(const config::SliderConfig& set, float value) {
  SliderValues values;
  for (const config::Slider& slider : set.profile[0].slider) {
    // Smoothing and effect sliders stay out of the map, so one of them takes part in a case only
    // where the test adds it by id.
    if (!slider.smooth && !slider.effect) values[slider.id] = value;
  }
  return values;
}

// A leg-length slider harsh enough to fold faces at the legs' open ends (many vertices move).
config::SliderConfig folding_legs(const config::SliderConfig& set) {
  // Works on a copy, because the caller compiles the same set again for the other folding variant
  // and the other detail.
  config::SliderConfig folded = set;
  for (config::Slider& slider : folded.profile[0].slider) {
    if (slider.id != "leg_length") continue;
    // Expects a second key whose first op is a transform; std::get throws std::bad_variant_access
    // if the fixture holds another kind of op there.
    auto& op = std::get<config::TransformOp>(slider.key[1].op[0].kind);
    // Scaling z by 1.06 about z = 0.93 moves a fully weighted point at z = 0.43 to 0.93 - 0.5 *
    // 1.06 = 0.40, which is 0.03 further down.
    op.scale = {1, 1, 1.06f};
    op.pivot = {0, 0, 0.93f};
  }
  return folded;
}

// One thigh pushed in far past its own radius: its faces turn inside out (few vertices move).
config::SliderConfig folding_thigh(const config::SliderConfig& set) {
  config::SliderConfig folded = set;
  for (config::Slider& slider : folded.profile[0].slider) {
    if (slider.id != "thighs") continue;
    auto& op = std::get<config::InflateOp>(slider.key[1].op[0].kind);
    op.distance = -0.16f;
  }
  return folded;
}

TEST(MorphGoldens, CompileAndEvaluateKeepTheirBytes) {
  const config::SliderConfig set = testkit::make_body_slider_set();
  std::vector<GoldenCase> cases;

  // Each detail adds 15 cases: the compile hash, 11 evaluations and 3 folding ones. The tag in the
  // prefix keeps them apart, as in small_rest and full_rest.
  for (const auto& [detail, tag] : {std::pair{FixtureDetail::small, "small"}, std::pair{FixtureDetail::full, "full"}}) {
    const MorphModel model = compile_fixture(set, detail);
    const std::string prefix = std::string(tag) + "_";
    cases.push_back({prefix + "compile", model_hash(model)});

    // Starts from the same values as all_sliders, so the two cases differ only in the three
    // amounts set below.
    SliderValues smoothed = every_plain_slider(set, 0.8f);
    smoothed["breast_smooth"] = 1.0f;
    smoothed["torso_smooth"] = 0.5f;
    smoothed["hips_smooth"] = 0.7f;
    const std::vector<std::pair<std::string, SliderValues>> evaluations = {
        {"rest", {}},
        {"one_local_slider", {{"breast_size", 0.7f}}},
        {"one_slider_between_keys", {{"waist", -0.35f}}},
        {"sharp_slider", {{"muscle", 1.0f}}},
        {"two_slider_pair", {{"belly_shape", 0.6f}, {"weight", -0.3f}}},
        {"two_slider_partner_between_keys", {{"belly_shape", -0.4f}, {"weight", 0.5f}}},
        {"whole_body_slider", {{"weight", 1.0f}}},
        {"all_sliders", every_plain_slider(set, 0.8f)},
        {"all_sliders_negative", every_plain_slider(set, -0.6f)},
        {"all_sliders_smoothed", smoothed},
        {"local_smoothed", {{"breast_size", 1.0f}, {"breast_smooth", 0.5f}}},
    };
    for (const auto& [name, values] : evaluations) {
      cases.push_back({prefix + name, positions_hash(evaluate_morph(model, values))});
    }

    // inverted faces relaxed by the triangle repair
    const MorphModel legs = compile_fixture(folding_legs(set), detail);
    cases.push_back({prefix + "folding_legs", positions_hash(evaluate_morph(legs, {{"leg_length", 1.0f}}))});
    const MorphModel thigh = compile_fixture(folding_thigh(set), detail);
    cases.push_back({prefix + "folding_thigh", positions_hash(evaluate_morph(thigh, {{"thighs", 1.0f}}))});
    // The fold now meets the offsets of the other plain sliders, all at 1.
    cases.push_back({prefix + "folding_thigh_all",
                     positions_hash(evaluate_morph(thigh, every_plain_slider(set, 1.0f)))});
  }

  // The check comes after both details have run, and ADD_FAILURE does not stop the test, so one
  // run reports every difference returned.
  const std::vector<std::string> differences = testkit::check_goldens(kGoldenFile, cases);
  for (const std::string& difference : differences) ADD_FAILURE() << difference;
}

}  // namespace tvl::morph::golden_test
