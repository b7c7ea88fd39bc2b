// The rest shape garments are refit from, over the sample game and the WolvenKit stand-in:
// female V's breast-size bodies take the plain body's positions and keep their joined arms,
// every other body is its own without a CLI step, and a mismatch or a failed export falls back
// with one warning.
#include "red4/build/rest_shape.h"

#include <gtest/gtest.h>

#include "red4/bodies/arms.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/mesh.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::rest_shape_test {

using testkit::sample_game_test::shared_game_dir;

// These three follow the order of GAME_BODIES: entry 0 is the plain body, 1 the big-breast one and
// 2 the small-breast one. The first test checks each against its enum value, so reordering the
// table shows up there first.
const std::string_view kPlain = GAME_BODIES[0].depot_path;
const std::string_view kBig = GAME_BODIES[1].depot_path;
const std::string_view kSmall = GAME_BODIES[2].depot_path;

// [feminine_body_of]

TEST(FeminineBodyOf, FemaleVsThreeBodiesInAnySpellingAndNoOtherBody) {
  // The spellings vary in capitals, slash direction and a leading separator, and all must still
  // match. The _breast_huge path extends the plain body's name but is no known body, so a match on
  // the beginning of a path would fail here.
  const struct {
    std::string_view path;
    std::optional<FeminineBody> body;
  } cases[] = {
      {kPlain, FeminineBody::Plain},
      {kBig, FeminineBody::BigBreasts},
      {kSmall, FeminineBody::SmallBreasts},
      {"/BASE/characters/common/player_base_bodies/player_female_average/T0_000_PWA_BASE__FULL_BREAST_SMALL.MESH",
       FeminineBody::SmallBreasts},
      {"\\base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh",
       FeminineBody::Plain},
      {GAME_BODIES[3].depot_path, std::nullopt},
      {GAME_BODIES[5].depot_path, std::nullopt},
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_huge.mesh",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feminine_body_of(c.path), c.body) << c.path;
}

// [over the sample game]

class RestShapeTest : public pipeline_test::PipelineTest {
 protected:
  RestShapeTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // Exports the mesh through the cache and reads its submeshes back from the glTF. A failure is
  // recorded and gives an empty list, so a caller that needs submeshes must check the size itself.
  std::vector<Submesh> game_body(std::string_view depot_path) {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value());
    // EXPECT_TRUE does not stop the function, so this return keeps the next line from
    // dereferencing a failed result.
    if (!exported) return {};
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value());
    return mesh ? glb_submeshes(*mesh) : std::vector<Submesh>{};
  }

  // `depot_path`'s submeshes with V's arms joined after them, as the loaded body holds them.
  ArmJoin with_arms(std::string_view depot_path) {
    const std::vector<Submesh> body = game_body(depot_path);
    auto arms = shape_arms(sample_ctx, depot_path, body, {});
    EXPECT_TRUE(arms.has_value() && arms->has_value());
    // The outer value tells whether the arms step succeeded, the inner one whether this body has
    // arms at all. Without either, the join is the body alone, with first_arm_submesh equal to the
    // submesh count, which means no arm follows.
    return arms && *arms ? (*arms)->join : ArmJoin{body, {}, static_cast<std::uint32_t>(body.size()), 0};
  }

  // Members are initialized in the order they are declared, and sample_ctx is built from sample,
  // so sample has to stay first.
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(RestShapeTest, EveryBodyButTheBreastSizeVariantsIsItsOwnWithoutACliStep) {
  // One made-up triangle is enough, because these paths must be decided before any mesh is
  // compared. Using game_body here would start exports and spoil the run count below.
  const std::vector<Submesh> list = {{"body", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}}};
  for (const std::string_view path : {kPlain, GAME_BODIES[3].depot_path, GAME_BODIES[4].depot_path,
                                      GAME_BODIES[9].depot_path, std::string_view("base\\mod\\body.mesh")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(plain_rest_shape_of(sample_ctx, path, list, 1, recorder()), std::nullopt);
    EXPECT_EQ(plain_body_rest_shape(sample_ctx, path, list, 1, recorder()), list);
  }
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(warnings(kRestShapeLogTarget).empty());
}

TEST_F(RestShapeTest, TheBreastSizeBodiesTakeThePlainPositionsAndKeepTheirArms) {
  const std::vector<Submesh> plain = game_body(kPlain);
  for (const std::string_view path : {kBig, kSmall}) {
    SCOPED_TRACE(path);
    const ArmJoin join = with_arms(path);
    // Without at least one arm submesh the else branch below would never run, and the check that
    // arms are kept would pass untested.
    ASSERT_GT(join.submeshes.size(), join.first_arm_submesh);
    ASSERT_EQ(plain.size(), join.first_arm_submesh);

    const std::vector<Submesh> shape = plain_body_rest_shape(sample_ctx, path, join.submeshes, join.first_arm_submesh, recorder());
    ASSERT_EQ(shape.size(), join.submeshes.size());
    // Guards against sample bodies that are all alike: if a variant already had the plain
    // positions, the comparison with plain would hold even if nothing was replaced.
    bool differs_from_own = false;
    for (size_t s = 0; s < shape.size(); ++s) {
      EXPECT_EQ(shape[s].name, join.submeshes[s].name);
      EXPECT_EQ(shape[s].indices, join.submeshes[s].indices);
      if (s < plain.size()) {
        EXPECT_EQ(shape[s].positions, plain[s].positions);
        differs_from_own |= shape[s].positions != join.submeshes[s].positions;
      } else {
        EXPECT_EQ(shape[s].positions, join.submeshes[s].positions) << "the arms are kept";
      }
    }
    EXPECT_TRUE(differs_from_own) << "the variant's own shape is not the plain body's";
  }
  EXPECT_TRUE(warnings(kRestShapeLogTarget).empty());
}

TEST_F(RestShapeTest, BodySubmeshesThatDifferFromThePlainBodysLogOneWarningAndGiveTheListBack) {
  const ArmJoin join = with_arms(kBig);
  std::vector<Submesh> fewer_vertices = join.submeshes;
  // Only the position count changes; the submesh count and names stay equal, so the mismatch has
  // to be found per submesh.
  fewer_vertices[0].positions.pop_back();
  // The own column says how many leading submeshes belong to the body. One too many, one too few
  // or more than the list holds must each be refused, the last without reading past the end of the
  // list.
  const struct {
    std::string rule;
    std::vector<Submesh> list;
    std::size_t own;
  } cases[] = {
      {"the arms counted as the body's own", join.submeshes, join.submeshes.size()},
      {"one body submesh counted with the arms", join.submeshes, join.first_arm_submesh - 1},
      {"a body submesh with another vertex count", fewer_vertices, join.first_arm_submesh},
      {"more own submeshes than the list holds", {join.submeshes.front()}, join.first_arm_submesh},
  };
  const std::string warning = fmt::format(
      "{}: its vertices do not match {}'s; garments refit from its own rest shape", kBig, kPlain);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // Warnings pile up over the loop, so each case compares with the count just before its own
    // call.
    const size_t before = warnings(kRestShapeLogTarget).size();
    EXPECT_EQ(plain_body_rest_shape(sample_ctx, kBig, c.list, c.own, {}), c.list);
    const std::vector<std::string> logged = warnings(kRestShapeLogTarget);
    ASSERT_EQ(logged.size(), before + 1);
    EXPECT_EQ(logged.back(), warning);
  }
}

TEST_F(RestShapeTest, APlainBodyThatCannotBeExportedFallsBackWithOneWarning) {
  const std::vector<Submesh> list = {{"body", {{0, 0, 0}}, {}}};
  // With unbundle failing, the plain body cannot be extracted, while the small body itself needs
  // no export here because its list is passed in.
  fail_runs("unbundle", 2, "the archive is locked");
  EXPECT_EQ(plain_rest_shape_of(sample_ctx, kSmall, list, 1, {}), std::nullopt);
  EXPECT_EQ(plain_body_rest_shape(sample_ctx, kSmall, list, 1, {}), list);
  const std::vector<std::string> logged = warnings(kRestShapeLogTarget);
  // Two calls give two warnings, one each: the first failure is not remembered in a way that
  // silences the second.
  ASSERT_EQ(logged.size(), 2u);
  // The warning opens with the plain body, whose export failed, and ends with the variant that
  // keeps its own shape. The cause in between is left unchecked.
  EXPECT_TRUE(logged[0].starts_with(std::string(kPlain) + ": ")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(fmt::format("; garments refit from {}'s own rest shape", kSmall))) << logged[0];
}

}  // namespace tvl::red4::rest_shape_test
