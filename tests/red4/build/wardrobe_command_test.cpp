// corvane-dev wardrobe end to end over the sample game, its slider sets and the WolvenKit
// stand-in: female V's garments refit with exactly the stage's texts, then again with --cloth
// over the same cache (the listing and the body reused, the entities and the rig read), the
// loose skirt laid out and its cloth files built; every run it made shows in the call log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/process.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cloth.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace wardrobe_command_test {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testkit::sample_game_test::shared_game_dir;

// What one run printed on standard output, line by line, and its exit status.
struct WardrobeRun {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;

  std::vector<std::string> after(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  }
};

class WardrobeCommandTest : public pipeline_test::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  WardrobeRun wardrobe(std::vector<std::string> options) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {"wardrobe", shared_game_dir().string(), ctx.cache.string(), std::string(GAME_BODIES[0].depot_path),
                    (testkit::sample_game_test::shared_game_slider_sets() / testkit::kSampleSliderSetFile).string()};
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(5));
    EXPECT_TRUE(run.has_value());
    WardrobeRun result;
    if (!run) return result;
    result.code = run->status.code;
    result.err = run->err;
    std::size_t start = 0;
    while (start < run->out.size()) {
      std::size_t end = run->out.find('\n', start);
      if (end == std::string::npos) end = run->out.size();
      result.lines.push_back(run->out.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
};

// The texts the stage sends from "Refitting {} garments..." on, for `total` garments.
std::vector<std::string> refit_texts(std::size_t total) {
  std::vector<std::string> texts = {fmt::format("Refitting {} garments...", total)};
  for (std::size_t done = 10; done < total; done += 10) texts.push_back(fmt::format("Refitting garments {}/{}...", done, total));
  texts.push_back(fmt::format("Refitting garments {}/{}...", total, total));
  return texts;
}

bool any_argument_holds(const testkit::WolvenKitCall& call, std::string_view text) {
  return std::any_of(call.args.begin(), call.args.end(), [&](const std::string& arg) { return arg.find(text) != std::string::npos; });
}

TEST_F(WardrobeCommandTest, RefitsFemaleVsGarmentsAndWithClothLaysOutTheLooseOnes) {
  // the wardrobe alone
  const WardrobeRun plain = wardrobe({"--set", std::string(testkit::kSampleChestSlider) + "=0.5"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const std::vector<std::string> counted = plain.after("garments: ");
  ASSERT_EQ(counted.size(), 1u);
  const std::size_t total = std::stoul(counted[0]);
  ASSERT_GE(total, 10u);
  const std::vector<std::string> sent = plain.after("sent: ");
  const auto morphing = std::find(sent.begin(), sent.end(), "Morphing Player body (feminine)...");
  ASSERT_NE(morphing, sent.end());
  const auto refitting = std::find(sent.begin(), sent.end(), fmt::format("Refitting {} garments...", total));
  ASSERT_NE(refitting, sent.end());
  EXPECT_LT(morphing, refitting);
  EXPECT_THAT(std::vector<std::string>(refitting, sent.end()), ElementsAreArray(refit_texts(total)));
  EXPECT_THAT(sent, ::testing::Not(Contains("Fitting garments over the nipples...")));
  const std::vector<std::string> refit = plain.after("refit: ");
  EXPECT_EQ(refit.size() + plain.after("failed: ").size(), total);
  EXPECT_TRUE(plain.after("failed: ").empty()) << plain.after("failed: ").front();
  for (const std::string& line : refit) {
    const std::string glb = line.substr(line.find(" glb: ") + 6);
    EXPECT_TRUE(fs::is_regular_file(glb)) << glb;
    EXPECT_THAT(glb, ::testing::HasSubstr("refit/wardrobe/feminine"));
  }
  EXPECT_THAT(plain.after("bumps: "), ElementsAreArray({"0"}));
  EXPECT_EQ(plain.after("time: listing ").size(), 1u);
  EXPECT_EQ(plain.after("time: refit ").size(), 1u);
  EXPECT_TRUE(plain.after("time: cloth ").empty());
  EXPECT_TRUE(plain.after("cloth").empty());
  const std::vector<testkit::WolvenKitCall> first_calls = standin.calls();
  EXPECT_FALSE(first_calls.empty());
  for (const testkit::WolvenKitCall& call : first_calls) {
    EXPECT_FALSE(any_argument_holds(call, ".ent")) << call.args[0];
    // as the application's, every run has its material folder: the cache's depot
    EXPECT_EQ(call.material_repo, (ctx.cache / "depot").string()) << call.args[0];
  }

  // again with cloth and protruding nipples, over the same cache
  const WardrobeRun cloth =
      wardrobe({"--set", std::string(testkit::kSampleNippleProtrusionSlider) + "=1", "--cloth"});
  ASSERT_EQ(cloth.code, 0) << cloth.err;
  const std::vector<std::string> cloth_sent = cloth.after("sent: ");
  EXPECT_THAT(cloth_sent, Contains("Fitting garments over the nipples..."));
  EXPECT_THAT(cloth.after("bumps: "), ElementsAreArray({::testing::Not("0")}));
  const auto last = std::find(cloth_sent.begin(), cloth_sent.end(), fmt::format("Refitting garments {}/{}...", total, total));
  const auto laying = std::find_if(cloth_sent.begin(), cloth_sent.end(),
                                   [](const std::string& text) { return text.starts_with("Laying out cloth for "); });
  ASSERT_NE(last, cloth_sent.end());
  ASSERT_NE(laying, cloth_sent.end());
  EXPECT_LT(last, laying);
  EXPECT_THAT(cloth.after("cloth: "), Contains(StartsWith(std::string(testkit::kSampleFlaredSkirt) + " bones: ")));
  const std::vector<std::string> files = cloth.after("cloth file: ");
  EXPECT_THAT(files, Contains(::testing::EndsWith(".rig")));
  EXPECT_THAT(files, Contains(::testing::EndsWith(".animgraph")));
  EXPECT_EQ(cloth.after("time: cloth ").size(), 1u);

  // the second run extracted neither the garments nor the body again; it read the entities and the rig
  const std::vector<testkit::WolvenKitCall> all_calls = standin.calls();
  const std::vector<testkit::WolvenKitCall> second(all_calls.begin() + static_cast<long>(first_calls.size()), all_calls.end());
  EXPECT_FALSE(second.empty());
  for (const testkit::WolvenKitCall& call : second) {
    if (call.command() != "unbundle" && call.command() != "export") continue;
    EXPECT_FALSE(any_argument_holds(call, "t0_000_pwa_base__full.mesh")) << call.args[0];
    EXPECT_FALSE(any_argument_holds(call, "garment\\\\.*_pwa_.*\\.mesh")) << call.args[0];
  }
  EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const testkit::WolvenKitCall& call) {
    return any_argument_holds(call, ".ent");
  }));
  EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const testkit::WolvenKitCall& call) {
    return any_argument_holds(call, "deformations");
  }));
}

TEST_F(WardrobeCommandTest, RefusesABodyOutsideVsGroups) {
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  command.args = {"wardrobe", shared_game_dir().string(), ctx.cache.string(), std::string(GAME_BODIES[4].depot_path),
                  (testkit::sample_game_test::shared_game_slider_sets() / testkit::kSampleSliderSetFile).string()};
  command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status.code, 2);
  EXPECT_THAT(run->err, ::testing::HasSubstr("only V's groups have a wardrobe"));
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(WardrobeCommandTest, EachSliderAtOneTurnsNoTriangleAndLeavesWhatItDoesNotReachUnchanged) {
  constexpr std::string_view kSneaker = testkit::kSampleSneaker;
  constexpr std::string_view kTank = testkit::kSampleTankTop;
  // shells of their own that the body crosses: the push-out meets them most
  constexpr std::string_view kShells[] = {testkit::kSampleJacket, testkit::kSampleTrousers};
  struct Case {
    std::string_view slider;
    std::vector<std::string_view> out_of_reach;  // garments the slider moves nothing under
  };
  const Case cases[] = {
      {testkit::kSampleChestSlider, {kSneaker}},
      {testkit::kSampleWaistSlider, {kSneaker}},
      {testkit::kSampleHipsSlider, {}},
      {testkit::kSampleLowerLegsSlider, {kTank, testkit::kSampleJacket}},
      // smoothing reaches the whole body; the nipple sliders reshape no mesh, so the refit is the
      // fit alone and tight parts go out to the gap
      {testkit::kSampleSmoothSlider, {}},
      {testkit::kSampleArmsSlider, {kSneaker, testkit::kSampleTrousers}},
      {testkit::kSampleNippleSizeSlider, {}},
      {testkit::kSampleNippleProtrusionSlider, {}},
  };
  // the cache starts as after a build of the shared game: the cases are about the refit alone
  testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    const WardrobeRun run = wardrobe({"--set", std::string(c.slider) + "=1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> shapes = run.after("shape: ");
    EXPECT_EQ(shapes.size(), run.after("refit: ").size());
    std::map<std::string, std::string> judged;  // depot path -> "turned: {n} {changed|unchanged}"
    for (const std::string& line : shapes) {
      const std::size_t turned = line.find(" turned: ");
      ASSERT_NE(turned, std::string::npos) << line;
      judged[line.substr(0, turned)] = line.substr(turned + 1);
      EXPECT_THAT(line.substr(turned + 1), StartsWith("turned: 0 ")) << "no triangle turns over: " << line;
    }
    for (const std::string_view shell : kShells) EXPECT_TRUE(judged.contains(std::string(shell))) << shell;
    for (const std::string_view garment : c.out_of_reach) {
      ASSERT_TRUE(judged.contains(std::string(garment))) << garment;
      EXPECT_EQ(judged[std::string(garment)], "turned: 0 unchanged") << garment;
    }
  }
}

TEST_F(WardrobeCommandTest, MorphTakesTheSampleSetOverFemaleVsBodyAlone) {
  const GameInstall sample{shared_game_dir(), true};
  const PipelineContext sample_ctx{ctx.cache, cli, sample};
  auto exported = export_mesh_cached(sample_ctx, GAME_BODIES[0].depot_path, {});
  ASSERT_TRUE(exported.has_value()) << exported.error().display();
  // the set also shapes the joined arms, which a body's own glTF does not hold
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  command.args = {"morph", (testkit::sample_game_test::shared_game_slider_sets() / testkit::kSampleSliderSetFile).string(),
                  exported->glb.string(), "--body", std::string(GAME_BODIES[0].depot_path), "--set",
                  std::string(testkit::kSampleChestSlider) + "=1"};
  auto run = platform::run_captured(command, std::chrono::minutes(2));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status.code, 0) << run->err;
  EXPECT_THAT(run->out, ::testing::ContainsRegex("moved [1-9][0-9]* of [0-9]+ vertices"));
}

}  // namespace wardrobe_command_test
}  // namespace tvl::red4
