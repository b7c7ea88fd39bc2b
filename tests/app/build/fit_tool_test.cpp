// set_fit on a headless App over the sample game with female V's wardrobe live: the follow
// distances clamped to 0..100 cm and kept in order, `defaults` winning over the values given,
// the other V group's stored settings, the refit asked for, and refusals that leave get_state
// and the project fingerprint as they were.
#include "app/build/fit_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/wardrobe/garment_preview.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::build::fit_tool_test {

using bodies::BodyGroup;
using testkit::refusal_text;
using testkit::reply_text;

constexpr std::string_view kFemaleAnswer = "Female V's fit updated; the preview refits next frame";

// The tests drive set_fit through the agent's dispatcher and read the outcome back from the App.
// Each test gets a new fixture, so nothing a call stores reaches the next test.
class SetFit : public ::testing::Test {
 protected:
  // female V's plain body stands as loaded (its entry only: what the group lookup reads)
  SetFit() : fixture_(options()) {
    app().shaping.loaded.emplace();
    app().shaping.loaded->entry = app().body_list.entries.at(0);
    // Female V becomes the live group here, so a set_fit call that names no group ends up in
    // `wardrobe.live_refit_params` as well as in what params() reads for her.
    bodies::activate_body_group(app(), BodyGroup::female_v());
  }

  // Static because it runs while `fixture_` is still being initialised, before any member of the
  // fixture can be used.
  static testkit::HeadlessAppOptions options() {
    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.ctx = std::make_shared<testkit::FakeHostCtx>();
    return options;
  }
  App& app() { return fixture_.app(); }
  // The cast is unchecked and holds only because options() put a FakeHostCtx in place. Its repaint
  // count is what the tests read.
  testkit::FakeHostCtx& ctx() { return static_cast<testkit::FakeHostCtx&>(*app().main_window.ctx); }
  mcp::ToolReply set_fit(std::string_view arguments) {
    return agent::run_tool(app(), "set_fit", Json::parse(arguments));
  }
  // Returns a copy, so the result does not follow later calls. It goes through the group's
  // settings for the live group too, which is why the step loop also checks the live fields
  // directly.
  refit::RefitParams params(const BodyGroup& group) {
    return bodies::body_group_settings(app(), group).wardrobe.params;
  }

  testkit::HeadlessApp fixture_;
};

// The defaults with other follow distances (metres).
refit::RefitParams following(float full, float none) {
  // Starting from the defaults keeps the gap, the counts and the passes at their default values,
  // so comparing whole structs also catches a stray write to those.
  refit::RefitParams params;
  params.falloff_start = full;
  params.falloff_end = none;
  return params;
}

// All steps run on one App, each starting from what the step before stored, so their order
// matters. The `defaults` steps put back 0.12 m and 0.35 m: after one, full at 50 cm lies beyond
// 0.35 m and pulls none up to 0.5 m; after the other, none at 5 cm lies below 0.12 m and pulls
// full down to 0.05 m.
TEST_F(SetFit, ClampsTheFollowDistancesAndKeepsFullWithinNone) {
  const struct {
    const char* rule;
    std::string arguments;
    refit::RefitParams stored;
  } steps[] = {
      {"both past 100 cm: both 1 m", R"({"follow_full_cm": 150, "follow_none_cm": 120})", following(1.0f, 1.0f)},
      {"defaults", R"({"defaults": true})", refit::RefitParams{}},
      {"only full, beyond none (0.35 m): none follows it", R"({"follow_full_cm": 50})", following(0.5f, 0.5f)},
      {"defaults win over the values given", R"({"defaults": true, "follow_full_cm": 20, "min_gap_mm": 9})",
       refit::RefitParams{}},
      {"only none, below full (0.12 m): full follows it", R"({"follow_none_cm": 5})", following(0.05f, 0.05f)},
      {"a negative full is 0 cm", R"({"follow_full_cm": -3, "follow_none_cm": 40.0})", following(0.0f, 0.4f)},
      {"gap and passes only, clamped and rounded", R"({"min_gap_mm": 250, "smoothing_passes": 2.4})",
       [] {
         // The distances 0 and 0.4 m are left over from the step before. A gap of 250 mm is cut to
         // 100 mm, stored as 0.1 m, and 2.4 passes round to 2.
         refit::RefitParams params = following(0.0f, 0.4f);
         params.min_gap = 0.1f;
         params.smooth_iterations = 2;
         return params;
       }()},
      {"the group named, texts counting as absent", R"({"group": "Female V", "follow_full_cm": "30"})",
       [] {
         // The same values as in the step before: the text "30" is ignored, not read as a number.
         // The call still succeeds and must still ask for a refit.
         refit::RefitParams params = following(0.0f, 0.4f);
         params.min_gap = 0.1f;
         params.smooth_iterations = 2;
         return params;
       }()},
  };
  for (const auto& step : steps) {
    // Marks the current state as already refitted, so a refit due after the call can only come
    // from this step.
    app().garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app());
    const int repaints = ctx().repaints;
    EXPECT_EQ(reply_text(set_fit(step.arguments)), kFemaleAnswer) << step.rule;
    EXPECT_EQ(params(BodyGroup::female_v()), step.stored) << step.rule;
    EXPECT_EQ(app().wardrobe.live_refit_params, step.stored) << step.rule << ": the live group's fields";
    EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app())) << step.rule;
    EXPECT_GT(ctx().repaints, repaints) << step.rule;
  }
  EXPECT_EQ(params(BodyGroup::male_v()), refit::RefitParams{}) << "male V untouched";
}

TEST_F(SetFit, TheOtherVGroupChangesItsStoredSettings) {
  EXPECT_EQ(reply_text(set_fit(R"({"group": "male_v", "follow_full_cm": 20})")),
            "Male V's fit updated; the preview refits next frame");
  // Only full was given: 20 cm becomes 0.2 m, and none keeps its default of 0.35 m because the
  // order already holds.
  EXPECT_EQ(params(BodyGroup::male_v()), following(0.2f, 0.35f));
  EXPECT_EQ(params(BodyGroup::female_v()), refit::RefitParams{});
  EXPECT_EQ(app().wardrobe.live_refit_params, refit::RefitParams{}) << "female V stays live";
}

TEST_F(SetFit, RefusalsChangeNothing) {
  // A pair given in the wrong order is refused, whereas a single value moves the other one. The
  // check uses clamped values, so 150 and -5 are reported as 100 and 0, and `defaults` does not
  // get such a pair accepted.
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"full beyond none, named in whole centimetres", R"({"follow_full_cm": 40, "follow_none_cm": 30})",
       "follow_full_cm (40) must not be more than follow_none_cm (30)"},
      {"the values after clamping", R"({"follow_full_cm": 150, "follow_none_cm": -5, "defaults": true})",
       "follow_full_cm (100) must not be more than follow_none_cm (0)"},
      {"an NPC group", R"j({"group": "NPC man (average)", "defaults": true})j",
       "NPC man (average) is an NPC group: it has no wardrobe (pass group: female_v or male_v)"},
      {"no such group", R"({"group": "nobody", "defaults": true})",
       "no group `nobody`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)"},
  };
  for (const auto& c : cases) {
    const std::string before = testkit::app_probe(app());
    // Without this stamp a refit might already be due before the call, and the check below could
    // not show that the refusal left it alone.
    app().garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app());
    EXPECT_EQ(refusal_text(set_fit(c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app()), before) << c.rule;
    EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app())) << c.rule;
  }

  // With no body loaded, a call without a group has nothing to choose one from. The probe is taken
  // after the reset, so it compares only what the refused call did.
  app().shaping.loaded.reset();
  const std::string before = testkit::app_probe(app());
  EXPECT_EQ(refusal_text(set_fit(R"({"defaults": true})")), "load a body first, or name a group");
  EXPECT_EQ(testkit::app_probe(app()), before);
}

}  // namespace tvl::app::build::fit_tool_test
