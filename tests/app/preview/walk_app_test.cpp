// The walk in the App: female V loads bound to the whole rig with her arms joined (combined
// skin, arm skins appended), her game walk arrives through the job channel, and a walk loaded
// for another body is dropped without a trace.
#include <gtest/gtest.h>

#include <memory>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/render/rig.h"
#include "app/preview/walk.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::walk_app_test {

TEST(WalkInApp, FemaleVWalksWithHerArmsAndIgnoresAStaleWalk) {
  testkit::LogCapture log("info");
  testkit::HeadlessApp headless({.warm_cache = true});  // the start body is read from the cache
  App& app = headless.app();
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  ASSERT_EQ(red4::normalize_depot_path(app.shaping.loaded->entry.depot_path), red4::GAME_BODIES[0].depot_path);
  const bodies::LoadedBody& body = *app.shaping.loaded;

  // every rig bone is driven by a joint of the body
  ASSERT_TRUE(body.rig.has_value());
  for (size_t b = 0; b < kRigBoneCount; ++b) EXPECT_TRUE(body.rig->bone_joints[b].has_value()) << kRigBones[b].name;
  EXPECT_TRUE(can_walk(*body.rig));

  // the arms joined with the combined skin, their skins after the body's
  ASSERT_NE(body.walk_arms, nullptr);
  const size_t first_arm = body.walk_arms->join.first_arm_submesh;
  ASSERT_TRUE(body.skin.has_value());
  ASSERT_TRUE(body.skin_placement.has_value());
  EXPECT_EQ(body.skin_placement->u_offset, 0.0f);
  EXPECT_GT(body.skin_placement->u_scale, 0.0f);
  EXPECT_LT(body.skin_placement->u_scale, 1.0f);
  ASSERT_TRUE(body.skins.has_value());
  ASSERT_EQ(body.skins->size(), body.parts.size());
  for (size_t i = first_arm; i < body.parts.size(); ++i) {
    SCOPED_TRACE(body.parts[i].name);
    EXPECT_GT((*body.skins)[i].offsets.size(), body.parts[i].positions.size());
    EXPECT_FALSE((*body.skins)[i].influences.empty());
    ASSERT_TRUE(body.uvs[i].has_value());
    for (const glm::vec2& uv : *body.uvs[i]) EXPECT_GE(uv.x, body.skin_placement->u_scale);
  }

  // the game's walk arrives without holding the busy state
  ASSERT_TRUE(headless.wait_for_walk());
  EXPECT_EQ(walk_source(app.preview.motion.walk), "game") << app.preview.motion.walk.note.value_or("");
  EXPECT_FALSE(app.tasks.busy.has_value());

  // a walk for another body changes and logs nothing
  const size_t lines_before = log.lines().size();
  const std::string label_before = app.preview.motion.walk.game->label;
  const float period_before = app.preview.motion.walk.period;
  ASSERT_TRUE(app.tasks.job_sender.send(job::WalkLoaded{
      "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh",
      std::make_unique<std::expected<GameWalk, std::string>>(std::unexpected(std::string("stale")))}));
  pump_job_messages(app);
  EXPECT_EQ(walk_source(app.preview.motion.walk), "game");
  EXPECT_EQ(app.preview.motion.walk.game->label, label_before);
  EXPECT_EQ(app.preview.motion.walk.period, period_before);
  EXPECT_FALSE(app.preview.motion.walk.note.has_value());
  EXPECT_EQ(log.lines().size(), lines_before);
}

}  // namespace tvl::app::preview::walk_app_test
