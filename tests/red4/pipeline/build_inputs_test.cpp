// What a build takes from outside is checked before it can reach the game, over small synthetic
// game files and the WolvenKit stand-in (its real CLI profile): a shaped mesh whose positions
// are not finite stops the build, the body export and the developer commands; an extra file
// whose depot path would land elsewhere is refused; a config text that is not UTF-8 still gives
// an ownership marker that is valid JSON.
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "platform/process.h"
#include "red4/game/mod_output.h"
#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/body_export.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/config_fixtures.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::build_inputs_cases {
namespace {

using ::testing::HasSubstr;
using testkit::standin_test::Bytes;

constexpr std::string_view kBody = "base\\test\\body.mesh";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A non-finite position and the vertex it goes to.
struct OddPosition {
  const char* rule;
  glm::vec3 position;
};
const OddPosition kOddPositions[] = {
    {"NaN", {kNaN, 0.0f, 0.0f}},
    {"+Inf", {0.0f, kInf, 0.0f}},
    {"-Inf", {0.0f, 0.0f, -kInf}},
};
constexpr std::uint32_t kOddVertex = 1;

class BuildInputsTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
    game_files({testkit::rdar_file(kBody, mesh_resource())});
  }

  // The game body's glTF moved 1 cm up, with vertex kOddVertex of its first primitive at
  // `odd` (game axes) when given; `first_name` receives that primitive's name.
  Bytes body_glb(std::optional<glm::vec3> odd, std::string* first_name = nullptr) {
    auto exported = export_mesh_cached(ctx, kBody, {});
    EXPECT_TRUE(exported.has_value()) << exported.error().debug();
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value()) << mesh.error().debug();
    if (first_name != nullptr) *first_name = mesh->primitives.front().name;
    MorphedPositions positions;
    for (const Submesh& submesh : glb_submeshes(*mesh)) {
      positions.push_back(submesh.positions);
      for (glm::vec3& p : positions.back()) p.z += 0.01f;
    }
    if (odd) positions.front().at(kOddVertex) = *odd;
    auto bytes = write_glb_positions(*mesh, positions);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().debug();
    return bytes ? *bytes : Bytes();
  }

  BuildMesh body_mesh(Bytes glb) const {
    BuildMesh mesh;
    mesh.source = extracted(kBody);
    mesh.depot_path = kBody;
    mesh.glb = GlbSource::from_bytes(std::move(glb));
    mesh.must_change = true;
    return mesh;
  }

  BuildRequest export_request(std::vector<BuildMesh> meshes, std::vector<ExtraFile> extras = {}) const {
    BuildRequest request;
    request.meshes = std::move(meshes);
    request.extra_files = std::move(extras);
    request.mod_name = "Test Mod";
    request.target.where = ArchiveTarget::Export{export_path()};
    return request;
  }

  fs::path export_path() const { return tree.root() / "out" / "test.archive"; }

  platform::CapturedOutput run_dev(std::vector<std::string> args) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = std::move(args);
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(2));
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  }
};

ExtraFile extra(std::string_view depot_path) { return {std::string(depot_path), Bytes{'x'}}; }

TEST_F(BuildInputsTest, NonFinitePositionsStopTheBuildAndTheBodyExportBeforeAnyImport) {
  for (const OddPosition& c : kOddPositions) {
    SCOPED_TRACE(c.rule);
    std::string name;
    const Bytes odd = body_glb(c.position, &name);
    const std::string error = fmt::format("{}: {}: POSITION of vertex {} is not finite", kBody, name, kOddVertex);

    auto built = build_mod(ctx, export_request({body_mesh(odd)}), recorder());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), Red4Error::format(error));
    EXPECT_FALSE(fs::exists(export_path()));

    const fs::path destination = tree.root() / "export" / "body.mesh";
    auto exported = export_body_files(ctx, body_mesh(odd), destination, false, recorder());
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error(), Red4Error::format(error));
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(standin.runs("import"), 0u);
  EXPECT_EQ(standin.runs("pack"), 0u);

  // the same body with finite positions builds
  auto built = build_mod(ctx, export_request({body_mesh(body_glb(std::nullopt))}), recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_TRUE(fs::exists(export_path()));
}

TEST_F(BuildInputsTest, DeveloperCommandsRefuseABodyWithNonFinitePositions) {
  const Bytes finite = body_glb(std::nullopt);
  const std::string body = tree.write("body.glb", std::string(finite.begin(), finite.end())).string();
  const fs::path slider_set = tree.write("fixture.corvs", testkit::slider_set_text(""));
  const fs::path archive = tree.root() / "out" / "nan.archive";
  for (const OddPosition& c : kOddPositions) {
    SCOPED_TRACE(c.rule);
    const Bytes bytes = body_glb(c.position);
    const std::string odd = tree.write("odd.glb", std::string(bytes.begin(), bytes.end())).string();
    const fs::path shaped = tree.root() / "shaped.glb";
    const struct {
      std::vector<std::string> args;
    } commands[] = {
        {{"build", tree.game().string(), ctx.cache.string(), "NaN Body", "--export", archive.string(), "--body",
          std::string(kBody) + "=" + odd}},
        {{"morph", slider_set.string(), odd, "--out", shaped.string()}},
        {{"refit", odd, body, body}},
        {{"refit", body, odd, body}},
        {{"refit", body, body, odd}},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command.args.front());
      const auto run = run_dev(command.args);
      EXPECT_EQ(run.status.code, 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr(fmt::format("POSITION of vertex {} is not finite", kOddVertex)));
    }
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(shaped));
  }
  EXPECT_EQ(standin.runs("import"), 0u);

  // the finite body goes through the same commands
  EXPECT_EQ(run_dev({"morph", slider_set.string(), body, "--out", (tree.root() / "shaped.glb").string()}).status.code, 0);
  EXPECT_EQ(run_dev({"refit", body, body, body}).status.code, 0);
}

TEST_F(BuildInputsTest, ExtraFilesWhoseDepotPathsLeaveTheirPlaceAreRefusedBeforeAnythingRuns) {
  const std::string refused[] = {
      "..\\..\\x.bin",        // climbs out of the mod folder
      "base\\..\\x.bin",      // climbs inside it
      "/abs/x.bin",           // absolute, either separator
      "\\abs\\x.bin",
      "C:\\x.bin",            // a drive
      "base\\c:x.bin",
      "base\\.\\x.bin",       // a part that names nothing
      "base\\\\x.bin",
      "base\\x.bin\\",
      "base\\x?.bin",         // characters no file name holds
      "base\\x\x01.bin",
      "base\\\xFF.bin",       // not UTF-8
      "",
  };
  for (const std::string& depot_path : refused) {
    SCOPED_TRACE(depot_path);
    auto built = build_mod(ctx, export_request({}, {extra("base\\fine.bin"), extra(depot_path)}), recorder());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), Red4Error::unsupported(fmt::format(
                                 "extra file `{}` is not a depot path (no `..`, drive letters or empty parts)",
                                 decode_utf8_lossy(depot_path))));
  }
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_FALSE(fs::exists(ctx.cache / "build"));
  EXPECT_TRUE(statuses.empty());

  // ordinary depot paths, either separator and any script, are packed as given
  auto built = build_mod(ctx, export_request({}, {extra("base\\a.bin"), extra("base/sub/b.bin"),
                                                  extra("base\\\xC3\xA9t\xC3\xA9 notes.json")}),
                         recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_EQ(built->files, (std::vector<std::string>{"base\\a.bin", "base/sub/b.bin", "base\\\xC3\xA9t\xC3\xA9 notes.json"}));
}

TEST_F(BuildInputsTest, AConfigTextThatIsNotUtf8GivesAValidOwnershipMarker) {
  BuildRequest request = export_request({}, {extra("base\\a.bin")});
  request.target.where = ArchiveTarget::Install{ModLayout::Archive};
  request.config = "/home/v/configs/\xFF\xFE Set \xC3";
  auto built = build_mod(ctx, request, recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  const std::string marker = read_text(ownership_marker_path(built->archive));
  Json document;
  ASSERT_NO_THROW(document = Json::parse(marker)) << marker;
  EXPECT_EQ(document.at("config"), "/home/v/configs/\xEF\xBF\xBD\xEF\xBF\xBD Set \xEF\xBF\xBD");
  EXPECT_EQ(document.at("files"), Json::array({"base\\a.bin"}));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::build_inputs_cases
