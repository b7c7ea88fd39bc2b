/*
 * Checks how a slider config and a mesh are compiled into a MorphModel, and which exact messages
 * refuse a bad pairing. Most tests write a config as TOML text, parse it with the fixtures'
 * slider_set, compile it against a small mesh and compare the model's keys, rows or weld tables
 * with values worked out by hand. Seam falloff is mostly set to 0 so that offsets can be compared
 * without fading near fixed submeshes. Configs that have to differ from what was parsed are edited
 * in memory before compiling. The last group feeds key_segment a hand-built slider, with no
 * compile step.
 */
#include "core/morph/compile.h"

#include "morph_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace tvl::morph {
namespace {

using config::DeltaRecord;

// Two 2 x 2 planes (9 vertices each), the second 1 m above the first.
std::vector<Submesh> two_planes() {
  // Same grid and vertex order as plane "a", so vertex n of one lies straight above vertex n of
  // the other. The 1 m gap keeps the planes from welding together.
  Submesh upper = plane_submesh(2, 0.01f, "b");
  for (Vec3& p : upper.positions) p.z += 1.0f;
  return {plane_submesh(2, 0.01f, "a"), upper};
}

// Builds submeshes for which only the vertex counts matter: every position is the origin and there
// are no triangles.
std::vector<Submesh> counted_mesh(std::vector<uint32_t> counts) {
  std::vector<Submesh> mesh;
  for (uint32_t count : counts) mesh.push_back({"s", std::vector<Vec3>(count, Vec3(0.0f)), {}});
  return mesh;
}

// Meant to be put in front of other config text: it is a top-level key, so in TOML it has to come
// before the first [[...]] table header.
constexpr std::string_view kNoSeams = "seam_falloff = 0\n";

// Sliders "a" (plain, moves vertex 0 by +x 3 cm at 1) and "b" (with "a", relative).
constexpr std::string_view kPartners = R"(seam_falloff = 0
[[profile.slider]]
id = "a"
label = "A"
key = [{ at = 1, op = [{ kind = "delta", indices = [0], offsets = [[0.03, 0, 0]] }] }]
[[profile.slider]]
id = "b"
label = "B"
with = "a"
relative = true
key = [{ at = 1, with_at = 1, op = [{ kind = "transform", select = "all", scale = [2, 1, 1] }] }]
)";

// Each row pairs a config and a mesh with the one entry point that should refuse them and the full
// text of the refusal. Changing the wording of a compile error means changing it here too.
TEST(Compile, RefusalTexts) {
  const testkit::TempFolder dir;
  // Submesh 9, vertex 0. The meshes used here have submeshes 0 and 1, so the file itself can be
  // read but its record points at nothing.
  const DeltaRecord far_submesh{9, 0, {0, 0, 0.01f}};
  dir.write("far.tvld", testkit::delta_file_bytes(std::span(&far_submesh, 1)));

  // Which function a case calls: authored compares the mesh with the config's vertex_counts, other
  // refuses configs tied to vertex indices or deltas, and common is plain compile_morph.
  enum class Entry { authored, other, common };
  struct Case {
    const char* name;
    // A callable rather than a finished config, so that mutated can wrap another maker and the
    // parsing happens only when the case runs.
    std::function<config::SliderConfig()> set;
    std::vector<Submesh> mesh;
    Entry entry;
    std::string message;
  };
  // Wraps one op in a minimal slider "s" with a single keyframe at 1, which is why the expected
  // messages name slider `s`. The op text is captured by value because the returned lambda
  // outlives this call.
  const auto op_set = [](std::string op) {
    return [op] { return slider_set(std::string(kNoSeams) + "[[profile.slider]]\nid = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [" + op + "] }]\n"); };
  };
  // Parses good text first and edits profile 0 afterwards. The parser never sees the edit, so the
  // refusal has to come from the compile itself.
  const auto mutated = [](std::function<config::SliderConfig()> make, std::function<void(config::Profile&)> change) {
    return [make, change] {
      config::SliderConfig set = make();
      change(set.profile[0]);
      return set;
    };
  };
  const std::string sphere_op = R"({ kind = "transform", select = "sphere", center = [0, 0, 0], radius = 1, translate = [0, 0, 1] })";
  std::vector<Case> cases = {
      {"vertex counts differ", [] { return slider_set("vertex_counts = [100, 201]\n"); }, counted_mesh({100, 200}),
       Entry::authored,
       "config expects vertex counts [100, 201] but mesh has [100, 200]; the mesh was changed by a patch or another mod"},
      {"fewer submeshes than counted", [] { return slider_set("vertex_counts = [9]\n"); }, two_planes(), Entry::authored,
       "config expects vertex counts [9] but mesh has [9, 9]; the mesh was changed by a patch or another mod"},
      {"an unused index region",
       [&] {
         // The slider selects by sphere and never refers to region `r`, yet the config is refused:
         // an index region counts even when no op uses it.
         return slider_set(std::string(kNoSeams) + "[[profile.region]]\nid = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [1]\n" +
                           "[[profile.slider]]\nid = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [" + sphere_op + "] }]\n");
       },
       two_planes(), Entry::other, "this config uses vertex indices (region `r`), which only fits the mesh it was made for"},
      {"a delta op", op_set(R"({ kind = "delta", indices = [0], offsets = [[0, 0, 1]] })"), two_planes(), Entry::other,
       "this config uses deltas (slider `s`), which only fits the mesh it was made for"},
      {"an inline index selection", op_set(R"({ kind = "inflate", distance = 0.01, select = "indices", indices = [0] })"),
       two_planes(), Entry::other, "this config uses vertex indices (slider `s`), which only fits the mesh it was made for"},
      {"with names no slider", mutated([] { return slider_set(kPartners); }, [](config::Profile& p) { p.slider[1].with = "zz"; }),
       two_planes(), Entry::common, "slider `b`: `with` names unknown slider `zz`"},
      {"relative partner after it",
       mutated([] { return slider_set(kPartners); }, [](config::Profile& p) { std::swap(p.slider[0], p.slider[1]); }),
       two_planes(), Entry::common, "slider `b`: `with` names a slider that does not come before it, `a`"},
      {"unknown region",
       mutated(op_set(sphere_op), [](config::Profile& p) {
         // std::get throws if the op is not a transform, so the text in sphere_op has to keep that
         // kind.
         auto& op = std::get<config::TransformOp>(p.slider[0].key[0].op[0].kind);
         op.region = "nope";
       }),
       two_planes(), Entry::common, "slider `s`: unknown region `nope`"},
      {"no region and no selection",
       mutated(op_set(sphere_op), [](config::Profile& p) {
         // The op names no region either, so dropping its inline selection leaves it with nothing
         // that says which vertices to move.
         std::get<config::TransformOp>(p.slider[0].key[0].op[0].kind).selection.reset();
       }),
       two_planes(), Entry::common, "slider `s`: transform needs a region or a selection"},
      {"spherize's submesh missing",
       op_set(R"({ kind = "spherize", submesh = 5, select = "all", center = [0, 0, 0], radius = 1 })"), two_planes(),
       Entry::common, "slider `s`: submesh 5 does not exist"},
      {"index selection beyond the submesh",
       op_set(R"({ kind = "transform", submesh = 1, select = "indices", indices = [2, 99], translate = [0, 0, 1] })"),
       two_planes(), Entry::common, "slider `s`: vertex 99 out of range for submesh 1 (9 vertices)"},
      {"inline delta beyond the submesh", op_set(R"({ kind = "delta", indices = [9], offsets = [[0, 0, 1]] })"),
       two_planes(), Entry::common, "slider `s`: vertex 9 out of range for submesh 0 (9 vertices)"},
      {"delta file record of a missing submesh",
       mutated(op_set(R"({ kind = "delta", file = "far.tvld" })"), [](config::Profile&) {}), two_planes(), Entry::common,
       "slider `s`: submesh 9 does not exist"},
      {"triangle index beyond its submesh", [] { return slider_set(kNoSeams); },
       [] {
         // The lambda is called on the spot, so the case stores the altered mesh. Plane "b" has
         // vertices 0 to 8, which puts index 12 out of range.
         std::vector<Submesh> mesh = two_planes();
         mesh[1].indices[4] = 12;
         return mesh;
       }(),
       Entry::common, "submesh 1 `b`: triangle index 12 out of range (9 vertices)"},
  };
  // Taken by non-const reference because the mesh is moved out below; each case can therefore run
  // only once.
  for (Case& c : cases) {
    config::SliderConfig set = c.set();
    // Delta file names are looked up relative to this folder, so it has to be set before compiling
    // for far.tvld to be found.
    set.folder = dir.path();
    const auto model = c.entry == Entry::authored ? compile_morph_for_authored_mesh(set, 0, std::move(c.mesh))
                       : c.entry == Entry::other  ? compile_morph_for_other_mesh(set, 0, std::move(c.mesh))
                                                  : compile_morph(set, 0, std::move(c.mesh));
    // An assertion rather than an expectation, since error() may only be read after a failure. If
    // a case compiles by mistake, the test ends here and later cases do not run.
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(invalid_message(model.error()), c.message) << c.name;
    EXPECT_EQ(config::fmt_config_error(model.error()), "invalid config: " + c.message) << c.name;
  }

  // a delta file that cannot be read fails with its own error, unchanged
  config::SliderConfig missing = op_set(R"({ kind = "delta", file = "missing.tvld" })")();
  missing.folder = dir.path();
  const auto unread = compile_morph(missing, 0, two_planes());
  ASSERT_FALSE(unread);
  EXPECT_TRUE(std::holds_alternative<config::ConfigError::Io>(unread.error().kind)) << config::fmt_config_error(unread.error());

  // Profile indices start at 0, so 3 is out of range for one profile. The config still names the
  // missing delta file, so getting this message shows that the profile index is checked before the
  // file is read.
  EXPECT_EQ(invalid_message(compile_morph(missing, 3, two_planes()).error()), "profile 3 does not exist (1 profiles)");
}

TEST(Compile, AuthoredEntryWithoutCountsTakesAnyShape) {
  // Without vertex_counts there is nothing to compare, so even a submesh with 0 vertices is
  // accepted. The next line gives counts that match the mesh.
  EXPECT_TRUE(compile_morph_for_authored_mesh(slider_set(kNoSeams), 0, counted_mesh({3, 5, 0})));
  EXPECT_TRUE(compile_morph_for_authored_mesh(slider_set("vertex_counts = [9, 9]\n"), 0, two_planes()));
}

TEST(Compile, SlidersWithoutKeyframesHoldOnlyTheRestKey) {
  const MorphModel model = compiled(slider_set(R"(seam_falloff = 0
[[profile.slider]]
id = "size"
label = "Size"
effect = "nipple_size"
rest = 0.25
min = -1
)"),
                                    two_planes());
  ASSERT_EQ(model.sliders.size(), 1u);
  ASSERT_EQ(model.sliders[0].keys.size(), 1u);
  EXPECT_EQ(model.sliders[0].keys[0].at, 0.25f);
  EXPECT_TRUE(model.sliders[0].keys[0].deltas.empty());
  EXPECT_TRUE(model.sliders[0].rows.empty());
  EXPECT_EQ(model.base[1].name, "b");
}

TEST(Compile, WeldsCoincidentVerticesAcrossSubmeshes) {
  // Two triangles in two submeshes sharing an edge at coincident (0.03 mm apart) positions;
  // the second submesh is fixed, so the shared vertices take its seam weight 0.
  const std::vector<Submesh> mesh = {
      {"a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}},
      {"b", {{1, 0, 0.00003f}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2}},
      // a sliver whose first two corners weld together: no face, but its edges still link
      {"c", {{0, 0, 0}, {0.00001f, 0, 0}, {-1, 0, 0}}, {0, 1, 2}},
  };
  const MorphModel model = compiled(slider_set("seam_falloff = 0.5\nfixed_submeshes = [1]\n"), mesh);
  const WeldedMesh& w = *model.welded;
  // One list per submesh, mapping its vertices to welded ids numbered in order of first
  // appearance. The first vertex of "b" joins id 1 and its last joins id 2, its middle one becomes
  // id 3, and both near corners of "c" fall on id 0.
  EXPECT_EQ(w.weld_ids, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {1, 3, 2}, {0, 0, 4}}));
  EXPECT_EQ(w.positions[1], Vec3(1, 0, 0.00003f));  // the last vertex welded in
  EXPECT_EQ(w.vertex_weights[1], 0.0f);
  EXPECT_EQ(w.vertex_weights[2], 0.0f);
  EXPECT_EQ(w.vertex_weights[3], 0.0f);
  // The sliver's corners are 0, 0 and 4, so it is left out and only the triangles of "a" and "b"
  // remain.
  EXPECT_EQ(w.triangles.size(), 2u);
  EXPECT_EQ(w.triangles[1].corners, (std::array<uint32_t, 3>{1, 3, 2}));
  // Offsets into neighbors: the list of vertex i runs from entry i up to, not including, entry i +
  // 1. Vertex 0 owns entries 0 to 2, which are 1, 2 and 4; the link to 4 comes from the sliver.
  // Vertex 4 owns only entry 11, which is 0.
  EXPECT_EQ(w.neighbor_offsets, (std::vector<uint32_t>{0, 3, 6, 9, 11, 12}));
  EXPECT_EQ(w.neighbors, (std::vector<uint32_t>{1, 2, 4, 0, 2, 3, 0, 1, 3, 1, 2, 0}));
  // The same layout for the triangles around each vertex. Vertex 1 owns entries 1 and 2, so it
  // touches triangles 0 and 1. The last two offsets are equal because vertex 4 has no triangle.
  EXPECT_EQ(w.triangle_offsets, (std::vector<uint32_t>{0, 1, 3, 5, 6, 6}));
  EXPECT_EQ(w.vertex_triangles, (std::vector<uint32_t>{0, 0, 1, 0, 1, 1}));
  // Stops before vertex 4, which belongs to no triangle that could give it a normal. The tolerance
  // leaves room for the slight tilt of the 0.03 mm step.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(w.normals[i].z, 1.0f, 1e-4f) << i;
}

TEST(Compile, KeyOffsetsAreSummedSortedAndSeamWeighted) {
  // two ops on vertex 4 of submesh 0, one op on fixed submesh 1 (dropped) and the same with
  // moves_fixed (kept)
  const std::string body = R"(seam_falloff = 0
fixed_submeshes = [1]
[[profile.slider]]
id = "s"
label = "S"
key = [{ at = 1, op = [
  { kind = "delta", indices = [4, 2], offsets = [[0, 0, 0.01], [0.5, 0, 0]] },
  { kind = "delta", indices = [4], offsets = [[0, 0, 0.02]] },
  { kind = "delta", submesh = 1, indices = [0], offsets = [[1, 1, 1]] },
  { kind = "delta", indices = [7], offsets = [[0, 0, 0]] },
] }]
[[profile.slider]]
id = "m"
label = "M"
moves_fixed = true
key = [{ at = 1, op = [{ kind = "delta", submesh = 1, indices = [0], offsets = [[1, 1, 1]] }] }]
)";
  const MorphModel model = compiled(slider_set(body), two_planes());
  const std::vector<CompiledKey>& keys = model.sliders[0].keys;
  // The config gives one keyframe, at 1; the other key is the empty one added at the slider's
  // rest, 0.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].at, 0.0f);
  EXPECT_TRUE(keys[0].deltas.empty());
  EXPECT_EQ(keys[1].at, 1.0f);
  // Vertex 4 was listed before vertex 2 but the records come out in vertex order, and its two
  // offsets are added into one record. Vertex 7 has no record because its offset is zero. The sum
  // is written as 0.01f + 0.02f because the comparison is exact.
  EXPECT_EQ(keys[1].deltas, (std::vector<DeltaRecord>{{0, 2, {0.5f, 0, 0}}, {0, 4, {0, 0, 0.01f + 0.02f}}}));
  EXPECT_EQ(model.sliders[1].keys[1].deltas, (std::vector<DeltaRecord>{{1, 0, {1, 1, 1}}}));
}

TEST(Compile, TwoSliderRows) {
  const std::string body = R"(seam_falloff = 0
[[profile.slider]]
id = "a"
label = "A"
min = -1
rest = 0.5
key = [{ at = 1, op = [{ kind = "delta", indices = [0], offsets = [[1, 0, 0]] }] }]
[[profile.slider]]
id = "b"
label = "B"
with = "a"
key = [
  { at = 1, with_at = 0.5, op = [{ kind = "delta", indices = [0], offsets = [[0, 1, 0]] }] },
  { at = 1, with_at = -1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 1]] }] },
  { at = 1, with_at = 1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 2]] }] },
  { at = 1, with_at = 1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 3]] }] },
]
)";
  auto parsed = config::parse_slider_set(testkit::slider_set_text(body));
  // two keyframes with the same (at, with_at) are refused by validation; the compile keeps the later one
  ASSERT_FALSE(parsed);
  config::SliderConfig set = slider_set(R"(seam_falloff = 0
[[profile.slider]]
id = "a"
label = "A"
min = -1
rest = 0.5
key = [{ at = 1, op = [{ kind = "delta", indices = [0], offsets = [[1, 0, 0]] }] }]
[[profile.slider]]
id = "b"
label = "B"
with = "a"
key = [
  { at = 1, with_at = 0.5, op = [{ kind = "delta", indices = [0], offsets = [[0, 1, 0]] }] },
  { at = 1, with_at = -1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 1]] }] },
  { at = 1, with_at = 1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 2]] }] },
]
)");
  // Copies the keyframe at (1, 1) and appends it with z offset 3 instead of 2. Adding it after
  // parsing gets the pair past validation, and its place at the end makes it the later one.
  config::Keyframe later = set.profile[0].slider[1].key[2];
  std::get<config::DeltaOp>(later.op[0].kind).offsets[0] = {0, 0, 3};
  set.profile[0].slider[1].key.push_back(later);

  const MorphModel model = compiled(set, two_planes());
  const CompiledSlider& b = model.sliders[1];
  // The range and rest of partner "a" are copied into "b", whose own min and rest are different.
  EXPECT_EQ(b.with_min, -1.0f);
  EXPECT_EQ(b.with_max, 1.0f);
  EXPECT_EQ(b.with_rest, 0.5f);
  ASSERT_EQ(b.keys.size(), 1u);  // only the zero key at rest
  // A row's at is a value of "b", while the keys inside a row sit at values of the partner "a".
  // The row at 0 is the rest of "b", and the row at 1 gathers the three distinct keyframes, sorted
  // by with_at although the text lists 0.5 before -1.
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[0].at, 0.0f);  // from the rest key
  ASSERT_EQ(b.rows[0].keys.size(), 1u);
  EXPECT_EQ(b.rows[0].keys[0].at, 0.5f);
  EXPECT_TRUE(b.rows[0].keys[0].deltas.empty());
  EXPECT_EQ(b.rows[1].at, 1.0f);
  ASSERT_EQ(b.rows[1].keys.size(), 3u);
  // the keyframe at the partner's rest replaced the row's zero key; the later duplicate won
  EXPECT_EQ(b.rows[1].keys[0].at, -1.0f);
  EXPECT_EQ(b.rows[1].keys[0].deltas, (std::vector<DeltaRecord>{{0, 0, {0, 0, 1}}}));
  EXPECT_EQ(b.rows[1].keys[1].at, 0.5f);
  EXPECT_EQ(b.rows[1].keys[1].deltas, (std::vector<DeltaRecord>{{0, 0, {0, 1, 0}}}));
  EXPECT_EQ(b.rows[1].keys[2].at, 1.0f);
  EXPECT_EQ(b.rows[1].keys[2].deltas, (std::vector<DeltaRecord>{{0, 0, {0, 0, 3}}}));
}

TEST(Compile, RelativeKeyframesWorkOnThePartnersShape) {
  // "b" doubles x about the origin on the body as "a" shapes it at 1: vertex 0 sits 3 cm
  // further out there, so its doubling offset is larger by 3 cm.
  const MorphModel relative = compiled(slider_set(kPartners), two_planes());
  config::SliderConfig plain_set = slider_set(kPartners);
  plain_set.profile[0].slider[1].relative = false;
  const MorphModel plain = compiled(plain_set, two_planes());
  const auto x_offset_of_vertex_0 = [](const MorphModel& model) {
    // Row 1 is "b" at 1 and its key 1 is "a" at 1; index 0 in both cases is the empty rest entry.
    for (const DeltaRecord& record : model.sliders[1].rows[1].keys[1].deltas) {
      if (record.submesh == 0 && record.vertex == 0) return record.offset[0];
    }
    // NaN equals nothing, so a missing record makes the comparisons below fail instead of passing
    // with some default.
    return NAN;
  };
  // Doubling x adds x itself as the offset. The plain slider sees vertex 0 at -0.01 and gives
  // -0.01; the relative one sees it at -0.01 + 0.03 = 0.02 and gives 0.02.
  const float base_x = two_planes()[0].positions[0].x;  // -0.01
  EXPECT_FLOAT_EQ(x_offset_of_vertex_0(plain), base_x);
  EXPECT_FLOAT_EQ(x_offset_of_vertex_0(relative), base_x + 0.03f);
}

TEST(Compile, DeltaFileIsReadOnceAndAddsForEveryOp) {
  const testkit::TempFolder dir;
  const std::vector<DeltaRecord> records = {{1, 3, {0, 0, 0.25f}}, {0, 1, {0.5f, 0, 0}}};
  dir.write("deltas/chest.tvld", testkit::delta_file_bytes(records));
  // The file name is in single quotes, a TOML literal string, so the backslash is kept as written;
  // it still has to find deltas/chest.tvld.
  config::SliderConfig set = slider_set(R"(seam_falloff = 0
[[profile.slider]]
id = "s"
label = "S"
key = [{ at = 1, op = [{ kind = "delta", file = 'deltas\chest.tvld' }, { kind = "delta", file = 'deltas\chest.tvld' }] }]
)");
  set.folder = dir.path();
  const MorphModel model = compiled(set, two_planes());
  // Both ops name the same file and each adds it in full: 0.5 + 0.5 = 1 and 0.25 + 0.25 = 0.5. The
  // file lists submesh 1 first, but the compiled records are sorted by submesh and then vertex.
  EXPECT_EQ(model.sliders[0].keys[1].deltas, (std::vector<DeltaRecord>{{0, 1, {1, 0, 0}}, {1, 3, {0, 0, 0.5f}}}));
}

TEST(KeySegment, BracketsWithinTheRange) {
  CompiledSlider slider;
  slider.min = -1;
  slider.max = 2;
  for (float at : {-0.5f, 0.0f, 1.0f, 1.5f}) slider.keys.push_back({{}, {}, at});
  // The value lies the fraction t of the way from key lower to key upper. Equal indices mean that
  // a single key applies, and t is then 0.
  struct Case {
    float value;
    size_t lower, upper;
    float t;
  };
  // -0.25 lies between keys at -0.5 and 0, so t = 0.25 / 0.5 = 0.5. A value exactly on an inner
  // key, such as 0, gives that key as lower with t 0. At or beyond either end key both indices are
  // that key, which covers 9 and minus infinity as well.
  for (const Case c : {Case{-1, 0, 0, 0}, Case{-0.5f, 0, 0, 0}, Case{-0.25f, 0, 1, 0.5f}, Case{0, 1, 2, 0},
                       Case{0.75f, 1, 2, 0.75f}, Case{1.25f, 2, 3, 0.5f}, Case{1.5f, 3, 3, 0}, Case{9, 3, 3, 0},
                       Case{-INFINITY, 0, 0, 0}}) {
    const Bracket b = key_segment(slider, c.value);
    EXPECT_EQ(b.lower, c.lower) << c.value;
    EXPECT_EQ(b.upper, c.upper) << c.value;
    EXPECT_FLOAT_EQ(b.t, c.t) << c.value;
  }
  // 5 becomes 1.25, halfway between the keys at 1 and 1.5. Without the clamp it would land on the
  // last key, index 3.
  slider.max = 1.25f;  // a value above max is clamped first
  const Bracket clamped = key_segment(slider, 5);
  EXPECT_EQ(clamped.lower, 2u);
  EXPECT_FLOAT_EQ(clamped.t, 0.5f);
}

TEST(Compile, SameInputsSameModel) {
  const auto body = testkit::make_body_fixture(testkit::FixtureDetail::small);
  const config::SliderConfig set = slider_set(R"(fixed_submeshes = [1]
[[profile.slider]]
id = "chest"
label = "Chest"
key = [{ at = 1, op = [{ kind = "inflate", distance = 0.02, select = "sphere", center = [0.08, -0.14, 1.27], radius = 0.12, falloff = 0.06 }] }]
)");
  const MorphModel first = compiled(set, body);
  const MorphModel second = compiled(set, body);
  EXPECT_EQ(first.sliders[0].keys[1].deltas, second.sliders[0].keys[1].deltas);
  // Two empty lists would also compare equal, so this makes sure the sphere really moved some
  // vertices.
  EXPECT_FALSE(first.sliders[0].keys[1].deltas.empty());
  // One count per submesh, in mesh order, which is the same order as vertex_counts in a config.
  EXPECT_EQ(submesh_vertex_counts(body), (std::vector<uint32_t>{static_cast<uint32_t>(body[0].positions.size()),
                                                                 static_cast<uint32_t>(body[1].positions.size()),
                                                                 static_cast<uint32_t>(body[2].positions.size()),
                                                                 static_cast<uint32_t>(body[3].positions.size())}));
}

}  // namespace
}  // namespace tvl::morph
