// corvane-dev extract, export-glb and walk over the sample game, with the WolvenKit stand-in
// found through WOLVENKIT_CLI as the application finds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "red4/shared_types.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::command_cases {
namespace {

using ::testing::HasSubstr;
using testkit::sample_game_test::shared_game;

class PipelineCommandTest : public PipelineTest {
 protected:
  platform::CapturedOutput run_dev(std::vector<std::string> args) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {args.front(), shared_game().dir().string(), ctx.cache.string()};
    command.args.insert(command.args.end(), args.begin() + 1, args.end());
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(2));
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  }
};

TEST_F(PipelineCommandTest, ExtractExportAndWalkOverAGameFolder) {
  const std::string body(GAME_BODIES[0].depot_path);
  const auto extracted_body = run_dev({"extract", body});
  EXPECT_EQ(extracted_body.status.code, 0) << extracted_body.err;
  EXPECT_EQ(extracted_body.out, extracted(body).string() + "\n");

  const auto exported = run_dev({"export-glb", body});
  EXPECT_EQ(exported.status.code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("glb: " + fs::path(extracted(body)).replace_extension("glb").string() + "\n"));
  EXPECT_THAT(exported.out, HasSubstr(" primitives, "));
  EXPECT_EQ(exported.err, "Exporting mesh to glTF (WolvenKit export)... This may take a while on the first run.\n");

  const auto walked = run_dev({"walk", body});
  EXPECT_EQ(walked.status.code, 0) << walked.err;
  EXPECT_THAT(walked.out, HasSubstr("walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims\n"));
  EXPECT_EQ(standin.runs(), 4u);

  const auto no_walk = run_dev({"walk", "x\\y.mesh"});
  EXPECT_EQ(no_walk.status.code, 1);
  EXPECT_EQ(no_walk.err, "not found: the game has no walk for x\\y.mesh\n");
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::command_cases
