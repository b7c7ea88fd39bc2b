/*
 * Checks how the app tells whether a project has unsaved changes, from the bytes up. The first
 * tests pin the keyed hasher, the byte form of the items fed to it and the spelling of floats in
 * settings text. The later ones build an App, let settle_saved_fingerprint store a baseline,
 * change something and ask has_unsaved_changes; the baseline must exist before the change, or the
 * answer is false whatever was changed. The last two cover guard_close, which turns that answer
 * into a held close, and the output choices a project records.
 */
#include "app/project/fingerprint.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/model/project/groups.h"
#include "red4/morphtarget/paths.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::project::fingerprint_test {
namespace {

// The published SipHash-2-4 outputs for the key 00..0f and the inputs 00, 00 01, ... (0 to
// 63 bytes), as little-endian 64-bit values.
const uint64_t kSipHash24Vectors[64] = {
0x726fdb47dd0e0e31ULL,
0x74f839c593dc67fdULL,
0x0d6c8009d9a94f5aULL,
0x85676696d7fb7e2dULL,
0xcf2794e0277187b7ULL,
0x18765564cd99a68dULL,
0xcbc9466e58fee3ceULL,
0xab0200f58b01d137ULL,
0x93f5f5799a932462ULL,
0x9e0082df0ba9e4b0ULL,
0x7a5dbbc594ddb9f3ULL,
0xf4b32f46226bada7ULL,
0x751e8fbc860ee5fbULL,
0x14ea5627c0843d90ULL,
0xf723ca908e7af2eeULL,
0xa129ca6149be45e5ULL,
0x3f2acc7f57c29bdbULL,
0x699ae9f52cbe4794ULL,
0x4bc1b3f0968dd39cULL,
0xbb6dc91da77961bdULL,
0xbed65cf21aa2ee98ULL,
0xd0f2cbb02e3b67c7ULL,
0x93536795e3a33e88ULL,
0xa80c038ccd5ccec8ULL,
0xb8ad50c6f649af94ULL,
0xbce192de8a85b8eaULL,
0x17d835b85bbb15f3ULL,
0x2f2e6163076bcfadULL,
0xde4daaaca71dc9a5ULL,
0xa6a2506687956571ULL,
0xad87a3535c49ef28ULL,
0x32d892fad841c342ULL,
0x7127512f72f27cceULL,
0xa7f32346f95978e3ULL,
0x12e0b01abb051238ULL,
0x15e034d40fa197aeULL,
0x314dffbe0815a3b4ULL,
0x027990f029623981ULL,
0xcadcd4e59ef40c4dULL,
0x9abfd8766a33735cULL,
0x0e3ea96b5304a7d0ULL,
0xad0c42d6fc585992ULL,
0x187306c89bc215a9ULL,
0xd4a60abcf3792b95ULL,
0xf935451de4f21df2ULL,
0xa9538f0419755787ULL,
0xdb9acddff56ca510ULL,
0xd06c98cd5c0975ebULL,
0xe612a3cb9ecba951ULL,
0xc766e62cfcadaf96ULL,
0xee64435a9752fe72ULL,
0xa192d576b245165aULL,
0x0a8787bf8ecb74b2ULL,
0x81b3e73d20b49b6fULL,
0x7fa8220ba3b2eceaULL,
0x245731c13ca42499ULL,
0xb78dbfaf3a8d83bdULL,
0xea1ad565322a1a0bULL,
0x60e61c23a3795013ULL,
0x6606d7e446282b93ULL,
0x6ca4ecb15c5f91e1ULL,
0x9f626da15c9625f3ULL,
0xe51b38608ef25f57ULL,
0x958a324ceb064572ULL,
};

TEST(SipHasher, PassesThePublishedVectorsWithTheInputSplitAtEveryByte) {
  SipHasher::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  unsigned char input[64];
  for (size_t i = 0; i < 64; ++i) input[i] = static_cast<unsigned char>(i);
  for (size_t length = 0; length < 64; ++length) {
    for (size_t split = 0; split <= length; ++split) {
      SipHasher hasher(2, 4, key);
      hasher.bytes(input, split);
      // SipHash takes its input in 8-byte words. With length 10 and split 3, the first call leaves
      // 3 bytes that must wait, and this one supplies 5 to fill the word and leaves 2 over. When
      // split is 0 or equals length, one of the two calls passes no bytes and must change nothing.
      hasher.bytes(input + split, length - split);
      EXPECT_EQ(hasher.finish(), kSipHash24Vectors[length]) << "length " << length << " split " << split;
    }
  }
}

TEST(SipHasher, EncodesItemsAsTheirBytes) {
  SipHasher items;
  items.text("ab");
  items.count(0x0102030405060708ULL);
  items.flag(true);
  items.value(1.0f);
  SipHasher raw;
  // The text is followed by 0xFF, a byte that never occurs in UTF-8, so "ab" then "c" cannot feed
  // the same bytes as "a" then "bc". The count is eight bytes with the lowest first, the flag is a
  // single 1, and 1.0f is its bit pattern 0x3F800000, again lowest byte first.
  const unsigned char bytes[] = {'a', 'b', 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0x00, 0x00, 0x80, 0x3F};
  raw.bytes(bytes, sizeof bytes);
  EXPECT_EQ(items.finish(), raw.finish());
}

// The change of notation lies between 1e-5 and 1e-4 at the small end and between 1e15 and 1e16 at
// the large end. A whole number written plainly keeps a decimal part, as in 1.0, and a zero keeps
// its sign.
TEST(DebugText, WritesExtremeNumbersPlainOrWithAnExponent) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{1e-5f, "1e-5"},
                        {1e-4f, "0.0001"},
                        {1e15f, "1000000000000000.0"},
                        {1e16f, "1e16"},
                        {1.5e20f, "1.5e20"},
                        {-2.5e-7f, "-2.5e-7"},
                        {0.0f, "0.0"},
                        {-0.0f, "-0.0"},
                        {1.0f, "1.0"},
                        {std::numeric_limits<float>::infinity(), "inf"},
                        {-std::numeric_limits<float>::infinity(), "-inf"},
                        {std::numeric_limits<float>::quiet_NaN(), "NaN"}};
  for (const Case& c : cases) {
    GroupPhysics physics;
    physics.breasts = c.value;
    EXPECT_EQ(group_physics_debug_text(physics),
              fmt::format("GroupPhysics {{ enabled: false, breasts: {}, glutes: 1.0, wardrobe: 1.0, cloth_in_mod: false }}",
                          c.text));
  }
}

const std::string kPlain = fmt::format("{}.mesh", red4::FEMININE_BODY_STEM);
const std::string kSmall = fmt::format("{}_breast_small.mesh", red4::FEMININE_BODY_STEM);

// One set with sliders "hips" (-1..1) and "waist" (0..1), both at 0 by default, for the
// plain and the small feminine body.
std::string fingerprint_set_text() {
  std::string text = "[config]\nname = \"Shapes\"\nformat_version = 2\n";
  for (const std::string& path : {kPlain, kSmall}) {
    text += fmt::format("\n[[profile]]\nname = \"{}\"\ndepot_paths = ['{}']\n", path == kPlain ? "plain" : "small", path);
    text += "\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n";
    // Both ids go through the same lines, so each slider runs from -1 to 1, starts at 0 and has a
    // single key at 1.
    for (const char* id : {"hips", "waist"}) {
      text += fmt::format("\n[[profile.slider]]\nid = \"{}\"\nlabel = \"{}\"\nmin = -1\nmax = 1\ndefault = 0\n", id, id);
      text += "\n[[profile.slider.key]]\nat = 1\n\n[[profile.slider.key.op]]\nkind = \"transform\"\n"
              "region = \"all\"\ntranslate = [0, 0, 0.01]\n";
    }
  }
  return text;
}

// An App with the plain body loaded and compiled (an empty model stands in) and the set selected.
struct FingerprintFixture {
  testkit::TempFolder scratch;
  App app;

  FingerprintFixture() {
    scratch.write("configs/shapes.corvs", fingerprint_set_text());
    bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
    EXPECT_EQ(app.shaping.slider_sets.size(), 1u);
    app.body_list.entries = {{"Plain", kPlain, std::nullopt}, {"Small", kSmall, std::nullopt}};
    app.shaping.loaded.emplace();
    app.shaping.loaded->entry = app.body_list.entries[0];
    app.shaping.selected_slider_set = 0;
    app.shaping.morph.emplace();
  }

  // Leaves the loaded body for `index` as switching bodies does: its edits are kept when moved.
  void switch_to(size_t index) {
    // The edits are stored before the entry changes, because body_key is taken from the body being
    // left. A body without moved sliders leaves no record, so merely looking at another body adds
    // nothing to compare.
    if (bodies::body_has_moved_sliders(app)) {
      app.body_list.other_bodies[body_key(app.shaping.loaded->entry)] = {"Shapes", app.shaping.slider_sets[0].path, app.shaping.slider_values};
    }
    app.shaping.loaded->entry = app.body_list.entries[index];
    app.shaping.slider_values.clear();
  }
};

// Takes four conditions one at a time: a compiled morph, a loaded body, no running task and no
// pending project. While one of them fails, settle_saved_fingerprint must store nothing, since a
// baseline taken halfway through a load would make the rest of that load look like an edit.
TEST(ProjectFingerprint, HasNoBaselineBeforeABodyIsLoadedAndCompiled) {
  FingerprintFixture f;
  f.app.shaping.morph.reset();
  settle_saved_fingerprint(f.app);
  EXPECT_FALSE(f.app.project.saved_fingerprint);
  f.app.shaping.loaded.reset();
  f.app.shaping.morph.emplace();
  settle_saved_fingerprint(f.app);
  EXPECT_FALSE(f.app.project.saved_fingerprint);
  f.app.shaping.slider_values["hips"] = 0.5f;
  EXPECT_FALSE(has_unsaved_changes(f.app));  // nothing counts without a baseline
  f.app.shaping.loaded.emplace();
  f.app.tasks.busy = "Loading...";
  settle_saved_fingerprint(f.app);
  EXPECT_FALSE(f.app.project.saved_fingerprint);
  f.app.tasks.busy.reset();
  f.app.project.pending.emplace();
  settle_saved_fingerprint(f.app);
  EXPECT_FALSE(f.app.project.saved_fingerprint);
  f.app.project.pending.reset();
  settle_saved_fingerprint(f.app);
  ASSERT_TRUE(f.app.project.saved_fingerprint);
  const uint64_t baseline = *f.app.project.saved_fingerprint;
  // The baseline was taken with hips at 0.5. Were it replaced at each call, this move to 0.25
  // would be absorbed and not reported as unsaved.
  f.app.shaping.slider_values["hips"] = 0.25f;
  settle_saved_fingerprint(f.app);  // an existing baseline stays
  EXPECT_EQ(f.app.project.saved_fingerprint, baseline);
}

TEST(ProjectFingerprint, CountsWhatAProjectKeeps) {
  struct Case {
    const char* rule;
    std::function<void(App&)> before_baseline;
    std::function<void(FingerprintFixture&)> change;
    bool unsaved;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two comparisons meet in these cases. A slider within 1e-6 of its default counts as not moved,
  // but a moved one is compared by its exact bits: the step from 0.3f to the next float is about
  // 3e-8, far below 1e-6, and still counts. Garment ticks are seen through tick_generation, which
  // the tick and the untick each raise by one, so undoing a tick does not undo the change.
  const Case cases[] = {
      {"loading another body without moving a slider", {}, [](FingerprintFixture& f) { f.switch_to(1); }, false},
      {"a moved slider", {}, [](FingerprintFixture& f) { f.app.shaping.slider_values["hips"] = 0.3f; }, true},
      {"a slider moved back within 1e-6 of its default", {},
       [](FingerprintFixture& f) {
         f.app.shaping.slider_values["hips"] = 0.3f;
         f.app.shaping.slider_values["hips"] = 5e-7f;
       },
       false},
      {"a modified baseline needs the same bits", [](App& app) { app.shaping.slider_values["hips"] = 0.3f; },
       [](FingerprintFixture& f) { f.app.shaping.slider_values["hips"] = std::nextafter(0.3f, 1.0f); }, true},
      {"a modified baseline with the same bits", [](App& app) { app.shaping.slider_values["hips"] = 0.3f; },
       [](FingerprintFixture& f) {
         f.app.shaping.slider_values["hips"] = 0.0f;
         f.app.shaping.slider_values["hips"] = 0.3f;
       },
       false},
      {"leaving a modified body whose edits are kept unchanged", [](App& app) { app.shaping.slider_values["hips"] = 0.3f; },
       [](FingerprintFixture& f) { f.switch_to(1); }, false},
      {"a garment ticked and unticked again", {},
       [](FingerprintFixture& f) { f.app.wardrobe.tick_generation += 2; }, true},
      {"the Export tab", {}, [](FingerprintFixture& f) { f.app.build.output_tab = OutputTab::Export; }, false},
      {"the scan regex", {}, [](FingerprintFixture& f) { f.app.wardrobe.scan_regex = "jacket"; }, false},
      {"the mod name", {}, [](FingerprintFixture& f) { f.app.build.mod_name = "other"; }, true},
      {"the REDmod layout", {}, [](FingerprintFixture& f) { f.app.build.mod_layout = red4::ModLayout::Redmod; }, true},
      {"the Unique V rig option", {}, [](FingerprintFixture& f) { f.app.build.unique_v_rig = false; }, true},
      {"a build tick", {}, [](FingerprintFixture& f) { f.app.body_list.include_map[kSmall] = false; }, true},
      {"a refit parameter from 0.0 to -0.0",
       [](App& app) { app.body_list.group_settings[bodies::BodyGroup::male_v()].wardrobe.params.min_gap = 0.0f; },
       [](FingerprintFixture& f) { f.app.body_list.group_settings[bodies::BodyGroup::male_v()].wardrobe.params.min_gap = -0.0f; },
       true},
      {"one NaN physics value for another",
       [nan](App& app) { app.body_list.group_settings[bodies::BodyGroup::male_v()].physics.glutes = nan; },
       [nan](FingerprintFixture& f) {
         // A NaN with the sign bit set and a payload of 0x123, so it differs in bits from the NaN
         // in the baseline. It must count as the same value, whereas 0.0 and -0.0, which compare
         // equal as floats, must count as different in the case before.
         f.app.body_list.group_settings[bodies::BodyGroup::male_v()].physics.glutes = std::bit_cast<float>(0xFFC00123u);
       },
       false},
      {"a group's refit flag", {},
       [](FingerprintFixture& f) { f.app.body_list.group_settings[bodies::BodyGroup::male_v()].wardrobe.refit = false; }, true},
      {"a group's garment list alone", {},
       [](FingerprintFixture& f) {
         // Only the list is set and tick_generation stays put, so nothing is reported. operator[]
         // also adds the male_v entry if it is absent, so an entry that otherwise holds default
         // settings must not count either.
         f.app.body_list.group_settings[bodies::BodyGroup::male_v()].wardrobe.enabled = std::vector<std::string>{"base\\a.mesh"};
       },
       false},
      {"the slider-set name kept with another body's edits",
       [](App& app) { app.body_list.other_bodies[kSmall] = {"Shapes", "/x/shapes.corvs", {{"hips", 0.5f}}}; },
       [](FingerprintFixture& f) { f.app.body_list.other_bodies[kSmall].config_name = "Renamed"; }, false},
      {"the slider-set file kept with another body's edits",
       [](App& app) { app.body_list.other_bodies[kSmall] = {"Shapes", "/x/shapes.corvs", {{"hips", 0.5f}}}; },
       [](FingerprintFixture& f) { f.app.body_list.other_bodies[kSmall].config_path = "/y/shapes.corvs"; }, true},
  };
  for (const Case& c : cases) {
    FingerprintFixture f;
    if (c.before_baseline) c.before_baseline(f.app);
    settle_saved_fingerprint(f.app);
    // Without a baseline has_unsaved_changes returns false, and the cases that expect false would
    // pass without testing anything.
    ASSERT_TRUE(f.app.project.saved_fingerprint) << c.rule;
    EXPECT_FALSE(has_unsaved_changes(f.app)) << c.rule;
    c.change(f);
    EXPECT_EQ(has_unsaved_changes(f.app), c.unsaved) << c.rule;
  }
}

// The two Apps get equal contents in opposite order: a from key 0 up to 39, b from 39 down to 0,
// with the sliders inside each record reversed as well. A hash that followed the iteration order
// of a hash map could differ between them and report a change where there is none.
TEST(ProjectFingerprint, DoesNotDependOnTheMapsInsertionOrder) {
  FingerprintFixture a;
  FingerprintFixture b;
  b.app.shaping.slider_sets[0].path = a.app.shaping.slider_sets[0].path;  // each fixture has its own folder
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(fmt::format("base\\body_{:02}.mesh", i));
  for (size_t i = 0; i < keys.size(); ++i) {
    a.app.body_list.include_map[keys[i]] = i % 2 == 0;
    a.app.body_list.other_bodies[keys[i]] = {"Shapes", "/x.corvs", {{"hips", 0.1f * i}, {"waist", 0.2f}, {"z", 1.0f}}};
    a.app.shaping.slider_values[keys[i]] = 0.5f;
    a.app.body_list.group_settings[bodies::BodyGroup::npc(keys[i])].physics.breasts = 0.5f;
  }
  // The condition compares before it decrements, so the body sees 39 down to 0 and the unsigned n
  // does not wrap inside it.
  for (size_t n = keys.size(); n-- > 0;) {
    b.app.body_list.include_map[keys[n]] = n % 2 == 0;
    b.app.body_list.other_bodies[keys[n]] = {"Shapes", "/x.corvs", {{"z", 1.0f}, {"waist", 0.2f}, {"hips", 0.1f * n}}};
    b.app.shaping.slider_values[keys[n]] = 0.5f;
    b.app.body_list.group_settings[bodies::BodyGroup::npc(keys[n])].physics.breasts = 0.5f;
  }
  b.app.shaping.slider_values["hips"] = a.app.shaping.slider_values["hips"] = 0.5f;
  EXPECT_EQ(project_fingerprint(a.app), project_fingerprint(b.app));
  b.app.body_list.include_map[keys[3]] = !b.app.body_list.include_map[keys[3]];
  EXPECT_NE(project_fingerprint(a.app), project_fingerprint(b.app));
}

// Three flags decide: the close is held when it is requested, something is unsaved and closing is
// not confirmed. Each of the other three cases flips one of these flags from the held case.
TEST(GuardClose, HoldsCloseOnlyWithUnsavedChangesAndUnconfirmedClosing) {
  struct Case {
    const char* rule;
    bool close_requested;
    bool unsaved;
    bool confirmed;
    bool held;
  };
  const Case cases[] = {{"no request", false, true, false, false},
                        {"nothing unsaved", true, false, false, false},
                        {"unsaved", true, true, false, true},
                        {"closing confirmed", true, true, true, false}};
  for (const Case& c : cases) {
    FingerprintFixture f;
    auto ctx = std::make_shared<testkit::FakeHostCtx>();
    f.app.main_window.ctx = ctx;
    settle_saved_fingerprint(f.app);
    if (c.unsaved) f.app.build.mod_name = "changed";
    f.app.project.close_confirmed = c.confirmed;
    guard_close(f.app, c.close_requested);
    EXPECT_EQ(f.app.project.held_action == UnsavedReason::Close, c.held) << c.rule;
    // Holding takes exactly one cancel on the window's context, and a close let through takes
    // none.
    EXPECT_EQ(ctx->cancel_closes, c.held ? 1 : 0) << c.rule;
  }
}

// Checks the defaults of a new App first, then changes all four choices, so that none can pass by
// keeping its default. The tab is part of this record, although switching it does not count as an
// unsaved change.
TEST(CurrentProjectOutput, TakesTheOutputChoices) {
  App app;
  EXPECT_EQ(current_project_output(app), (ProjectOutput{"corvane-mod", "archive", "deploy", true}));
  app.build.mod_name = "x";
  app.build.mod_layout = red4::ModLayout::Redmod;
  app.build.output_tab = OutputTab::Export;
  app.build.unique_v_rig = false;
  EXPECT_EQ(current_project_output(app), (ProjectOutput{"x", "redmod", "export", false}));
}

}  // namespace
}  // namespace tvl::app::project::fingerprint_test
