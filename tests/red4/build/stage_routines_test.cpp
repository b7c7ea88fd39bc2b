/*
 * Checks the small helpers the build stages share: the throttled refit progress, the nipple
 * amounts looked up by body path, the search for a companion mesh and the reading of a mesh
 * binary. Each test calls one helper directly with values built in memory, and only the glb tests
 * touch the disk, through a scratch folder. Progress texts are gathered by callbacks that append
 * to a vector, so a test reads that vector only once its calls have ended. Paths are given in
 * several spellings because the helpers must match them regardless of case and slash direction.
 */
#include "red4/build/stage_routines.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/glb_builder.h"

namespace tvl::red4::stage_routines_test {

// Every text a StatusFn was handed, in the order it was handed them.
struct SentTexts {
  // Taken around each append in status(); the tests read texts without it, after the last call has
  // returned.
  std::mutex lock;
  std::vector<std::string> texts;

  // The callback captures this, so the struct must outlive every copy of it.
  StatusFn status() {
    return [this](std::string_view text) {
      const std::lock_guard<std::mutex> guard(lock);
      texts.emplace_back(text);
    };
  }
};

TEST(ReportRefitProgress, TwentyFiveGarmentsReportTenTwentyAndTwentyFiveOnly) {
  SentTexts sent;
  const RefitProgress progress = report_refit_progress(sent.status());
  // Of the 25 calls, only the multiples of ten and the final count send a text; 25 is sent because
  // it equals the total.
  for (std::size_t done = 1; done <= 25; ++done) progress(done, 25);
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"Refitting garments 10/25...", "Refitting garments 20/25...",
                                                  "Refitting garments 25/25..."}));
}

TEST(ReportRefitProgress, PoolThreadsCallingAtOnceEachSendOneWholeText) {
  // A callback that is not safe to call from two threads at once: the progress holds the lock.
  std::vector<std::string> texts;
  const RefitProgress progress = report_refit_progress([&texts](std::string_view text) { texts.emplace_back(text); });
  const RefitProgress copy = progress;  // copies share the one lock
  constexpr std::size_t kTotal = 400;
  std::vector<std::thread> threads;
  // Thread t starts at t + 1 and steps by 4: thread 0 takes 1, 5, ... 397 and thread 3 takes 4, 8,
  // ... 400. Together they pass each count from 1 to 400 exactly once, so no multiple of ten can
  // be reported twice.
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t done = t + 1; done <= kTotal; done += 4) (t % 2 == 0 ? progress : copy)(done, kTotal);
    });
  }
  // The vector has no lock of its own here, so it may be read only after all the threads have
  // ended.
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> expected;
  for (std::size_t done = 10; done <= kTotal; done += 10) expected.push_back(fmt::format("Refitting garments {}/400...", done));
  // The threads reach their counts in no fixed order, so both lists are sorted as strings before
  // they are compared.
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
}

TEST(ReportRefitProgress, AnEmptyStatusSendsNothing) {
  const RefitProgress progress = report_refit_progress(StatusFn{});
  // 10 of 10 is a count that would be reported, so the call reaches the point where the callback
  // would be used.
  progress(10, 10);  // must not throw std::bad_function_call
}

TEST(NippleEffectsForPath, LooksTheBodyUpByItsNormalisedPath) {
  // The key is stored in the normalised form: lower case, backslashes, no leading slash.
  const NippleAmounts map = {
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh", {0.5f, -0.25f}},
  };
  struct Case {
    const char* name;
    std::string_view depot_path;
    NippleEffects expected;
  };
  const Case cases[] = {
      {"as stored", "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh",
       {0.5f, -0.25f}},
      {"slashes and capitals", "/Base/Characters/Common/Player_Base_Bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.mesh",
       {0.5f, -0.25f}},
      {"absent body", "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh",
       {0.0f, 0.0f}},
  };
  // A body missing from the map gives zero effects, not an error.
  for (const Case& c : cases) EXPECT_EQ(nipple_effects_for_path(map, c.depot_path), c.expected) << c.name;
  EXPECT_EQ(nipple_effects_for_path({}, "anything.mesh"), NippleEffects{}) << "an empty map";
}

// A mesh record writing `depot_path`, told apart by its source file.
BuildMesh mesh_writing(std::string depot_path, std::string source) {
  BuildMesh mesh;
  mesh.depot_path = std::move(depot_path);
  mesh.source = std::move(source);
  return mesh;
}

TEST(FindCompanionModMesh, GivesTheFirstMeshOfTheCompanionsPath) {
  const CompanionMesh& seamfix = COMPANION_MESHES[1];
  const std::string path = companion_mesh_depot_path(seamfix);
  std::string shouted = path;
  // Capitals and forward slashes make a path that matches only if the search normalises what the
  // mesh record holds.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](char c) { return c == '\\' ? '/' : std::toupper(c); });
  const std::vector<BuildMesh> meshes = {
      mesh_writing("base\\other.mesh", "other"),
      mesh_writing(shouted, "first"),
      mesh_writing(path, "second"),
  };
  // Indexes 1 and 2 both match; the earlier one wins, even though the later one is spelled
  // exactly.
  EXPECT_EQ(find_companion_mod_mesh(meshes, seamfix), 1u);
  // The first record alone is "other", so a list without a match gives nullopt just as an empty
  // one does.
  EXPECT_EQ(find_companion_mod_mesh(std::span(meshes).first(1), seamfix), std::nullopt);
  EXPECT_EQ(find_companion_mod_mesh({}, seamfix), std::nullopt);
}

// A one-triangle glTF binary.
std::vector<std::uint8_t> triangle_glb() {
  testkit::GlbBuildPrimitive primitive;
  primitive.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  primitive.indices = {0, 1, 2};
  return testkit::build_glb({{{std::string("triangle_LOD_1"), {primitive}}}, std::nullopt, {}});
}

TEST(ReadModMeshGlb, ReadsBytesAndFilesAlike) {
  testkit::TempFolder scratch;
  const std::vector<std::uint8_t> bytes = triangle_glb();
  const std::filesystem::path file = scratch.write("mesh.glb", std::string(bytes.begin(), bytes.end()));

  // The same bytes come once from memory and once from disk, and both must give one submesh of
  // three vertices.
  for (const GlbSource& source : {GlbSource::from_bytes(bytes), GlbSource::file(file)}) {
    const Red4Result<GlbMesh> mesh = read_mod_mesh_glb(source);
    ASSERT_TRUE(mesh) << mesh.error().display();
    const std::vector<Submesh> submeshes = glb_submeshes(*mesh);
    ASSERT_EQ(submeshes.size(), 1u);
    EXPECT_EQ(submeshes[0].positions.size(), 3u);
  }
}

TEST(ReadModMeshGlb, AMissingFileIsAnIoErrorAndBadBytesAFormatError) {
  testkit::TempFolder scratch;
  const Red4Result<GlbMesh> missing = read_mod_mesh_glb(GlbSource::file(scratch.path() / "missing.glb"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Red4Error::Kind::Io);

  const std::filesystem::path junk = scratch.write("junk.glb", "not a glTF binary");
  // The junk file exists and can be read, so both sources fail while the content is parsed, not
  // while the file is opened.
  for (const GlbSource& source : {GlbSource::from_bytes({1, 2, 3}), GlbSource::file(junk)}) {
    const Red4Result<GlbMesh> mesh = read_mod_mesh_glb(source);
    ASSERT_FALSE(mesh);
    EXPECT_NE(mesh.error().kind(), Red4Error::Kind::Io);
  }
}

}  // namespace tvl::red4::stage_routines_test
