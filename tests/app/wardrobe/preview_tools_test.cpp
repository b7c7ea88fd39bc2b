// The preview_garment tool: a garment chosen by name or depot path in any letter case, no
// `garment` clearing the preview, the refit on the next garment preview step, and refusals that
// leave get_state, the old preview and the refit flag as they were.
#include "app/wardrobe/preview_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/shell/state_snapshot.h"
#include "app/wardrobe/garment_preview.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::wardrobe::preview_tools_test {

namespace fs = std::filesystem;

constexpr std::string_view kFemaleBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
// Both names carry _pwa_ and a t1 code, so they fit the feminine body and are no headgear; neither
// is refused for its name.
constexpr std::string_view kShirtPath = "base\\characters\\garment\\test\\t1_001_pwa_shirt.mesh";
constexpr std::string_view kVestPath = "base\\characters\\garment\\test\\t1_002_pwa_vest.mesh";

// Female V's group listed with the fixture body loaded under her plain body's depot path (no
// slider set: shaped = base), two garments whose glTF files exist, a renderer that only queues
// and a host that counts repaints.
class PreviewGarmentTool : public ::testing::Test {
 protected:
  // Fills the app by hand instead of loading and listing, so no game install is needed. The body,
  // its group and the wardrobe's body kind must agree, because the tool compares the group asked
  // for with the one listed.
  void SetUp() override {
    app_.main_window.ctx = ctx_;
    app_.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
    bodies::LoadedBody body;
    body.entry = {"Player body (feminine)", std::string(kFemaleBody), std::nullopt};
    body.parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
    // Needs one flag for each part, so it is sized after the parts are set.
    body.first_lod.assign(body.parts.size(), true);
    app_.shaping.loaded = std::move(body);
    app_.body_list.live_group = bodies::BodyGroup::female_v();
    app_.wardrobe.wardrobe_body_kind = BodyKind::Feminine;
    // The garments are appended without a merge, so the shirt is row 0 and the vest row 1; later
    // tests rely on those numbers.
    for (std::string_view path : {kShirtPath, kVestPath}) {
      // The shirt mesh is set inside the body, which gives a refit vertices to push out.
      const std::vector<uint8_t> glb = testkit::inset_shirt_glb(0.004f);
      // The size is passed along because a binary glTF holds zero bytes, at which a plain C string
      // would end.
      const fs::path file = scratch_.write(fmt::format("{}.glb", mesh_file_stem(path)),
                                           std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
      Garment garment;
      garment.name = mesh_file_stem(path);
      // Only the .glb is written; the .mesh path beside it names a file that this setup never
      // creates.
      garment.file = {std::string(path), fs::path(file).replace_extension("mesh"), file};
      app_.wardrobe.garments.push_back(std::move(garment));
    }
  }

  // Runs the tool by its name through the dispatcher, with the arguments as JSON text, so replies
  // and errors are those a caller of the tool would get.
  mcp::ToolReply call(std::string_view arguments) {
    return agent::run_tool(app_, "preview_garment", Json::parse(arguments));
  }
  // Takes a new snapshot at every call; a Json kept from before a tool call does not follow the
  // app.
  Json wardrobe_state() { return agent::get_state_json(app_)["wardrobe"]; }

  // Declared before app_ and so destroyed after it: the folder outlasts the app that holds paths
  // into it.
  testkit::TempFolder scratch_;
  std::shared_ptr<testkit::FakeHostCtx> ctx_ = std::make_shared<testkit::FakeHostCtx>();
  App app_;
};

TEST_F(PreviewGarmentTool, PreviewsByNameOrDepotPathInAnyCaseAndClearsWithoutAGarment) {
  struct Case {
    std::string_view rule;
    std::string arguments;
    std::string answer;
    std::optional<std::string> previewed;  // the garment in get_state
  };
  // The order of the cases matters, since they share one app: the clearing cases follow a preview,
  // and the last shirt case asks for what is already shown. The answer repeats the caller's
  // spelling, while get_state gives the name from the list.
  const std::vector<Case> cases = {
      {"a name in other case", R"({"garment": "T1_002_PWA_VEST"})", "previewing T1_002_PWA_VEST", "t1_002_pwa_vest"},
      {"a depot path in other case, the group named",
       R"({"group": "female_v", "garment": "BASE\\Characters\\garment\\TEST\\t1_001_pwa_shirt.MESH"})",
       "previewing BASE\\Characters\\garment\\TEST\\t1_001_pwa_shirt.MESH", "t1_001_pwa_shirt"},
      {"no garment", "{}", "preview cleared", std::nullopt},
      {"the same garment twice", R"({"garment": "t1_001_pwa_shirt"})", "previewing t1_001_pwa_shirt",
       "t1_001_pwa_shirt"},
      {"again", R"({"garment": "t1_001_pwa_shirt"})", "previewing t1_001_pwa_shirt", "t1_001_pwa_shirt"},
      {"a garment of another JSON kind counts as absent", R"({"garment": 1})", "preview cleared", std::nullopt},
  };
  for (const Case& c : cases) {
    // Marks the present state as already refit, so a refit found due after the call was asked for
    // by that call. Without it the second request for the same garment would prove nothing.
    app_.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app_);
    const int repaints = ctx_->repaints;
    EXPECT_EQ(testkit::reply_text(call(c.arguments)), c.answer) << c.rule;
    EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app_)) << c.rule << ": the next step refits";
    // One repaint per call, no more, even when the garment does not change.
    EXPECT_EQ(ctx_->repaints, repaints + 1) << c.rule;
    const Json preview = wardrobe_state()["preview"];
    if (!c.previewed) {
      EXPECT_TRUE(preview.is_null()) << c.rule;
      continue;
    }
    EXPECT_EQ(dump_compact(preview),
              fmt::format(R"({{"garment":"{}","pushed":null,"max_push_mm":null}})", *c.previewed))
        << c.rule << ": not refit before the next step";
  }
}

// The tool only chooses the garment; update_garment_preview does the refit and passes the result
// to the renderer, so nothing is pushed until it runs.
TEST_F(PreviewGarmentTool, TheNextStepRefitsAndHandsTheGarmentToTheRenderer) {
  ASSERT_EQ(testkit::reply_text(call(R"({"garment": "t1_002_pwa_vest"})")), "previewing t1_002_pwa_vest");
  update_garment_preview(app_);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app_));
  const Json preview = wardrobe_state()["preview"];
  EXPECT_EQ(preview["garment"], "t1_002_pwa_vest");
  // Stops the test here if the count is still null, because reading a number from null below would
  // throw.
  ASSERT_TRUE(preview["pushed"].is_number_unsigned()) << preview.dump();
  EXPECT_GT(preview["pushed"].get<size_t>(), 0u) << "pulled into the body, pushed back out";
  EXPECT_GT(preview["max_push_mm"].get<double>(), 1.0);
  // The key joins name and depot path, so two rows that share a name but not a path count as
  // different garments.
  EXPECT_EQ(app_.garment_preview.shown_garment_key, fmt::format("t1_002_pwa_vest\n{}", kVestPath));
  EXPECT_EQ(app_.preview.renderer->renderer.transition.phase, preview::GarmentTransition::Phase::ScanIn);

  // cleared: the next step empties the slot
  ASSERT_EQ(testkit::reply_text(call("{}")), "preview cleared");
  // Clearing also takes two stages: the call empties the choice, and this step removes the garment
  // the renderer still shows.
  update_garment_preview(app_);
  EXPECT_FALSE(app_.garment_preview.shown_garment_key.has_value());
  EXPECT_TRUE(wardrobe_state()["preview"].is_null());
}

TEST_F(PreviewGarmentTool, RefusalsChangeNothing) {
  struct Case {
    std::string_view rule;
    std::string arguments;
    std::string refusal;  // a prefix for the load failure, whose cause is the reader's
    bool unload = false;
    bool remove_vest_glb = false;
  };
  // The NPC case needs the j delimiter, because its text contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  const std::vector<Case> cases = {
      {"no such garment", R"({"garment": "t1_003_pwa_nothing"})", "no garment `t1_003_pwa_nothing`; see list_garments"},
      {"the other V group", R"({"group": "male_v", "garment": "t1_002_pwa_vest"})",
       "the Wardrobe lists Female V's garments now; load one of Male V's bodies to list its own"},
      {"an NPC group", R"j({"group": "NPC woman (average)", "garment": "t1_002_pwa_vest"})j",
       "NPC woman (average) is an NPC group: it has no wardrobe (Corvane refits V's garments only)"},
      {"a name of no group", R"({"group": "nobody"})",
       "no group `nobody`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)"},
      {"nothing loaded, no group named", R"({"garment": "t1_002_pwa_vest"})", "load a body first, or name a group",
       true},
      {"a garment whose glTF is gone", R"({"garment": "t1_002_pwa_vest"})", "Could not load t1_002_pwa_vest: ", false,
       true},
  };
  // Every case begins with the shirt previewed and refit and puts back what it took away, so the
  // cases do not depend on one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // the shirt previewed and refit
    ASSERT_EQ(testkit::reply_text(call(R"({"garment": "t1_001_pwa_shirt"})")), "previewing t1_001_pwa_shirt");
    update_garment_preview(app_);
    ASSERT_TRUE(wardrobe_state()["preview"]["pushed"].is_number());
    std::optional<bodies::LoadedBody> loaded;
    // The exchange leaves the optional empty. A plain move would leave it holding a moved-from
    // body, which still counts as loaded.
    if (c.unload) loaded = std::exchange(app_.shaping.loaded, std::nullopt);
    // Renamed and not deleted, so that the file can come back for the retry below.
    if (c.remove_vest_glb) fs::rename(app_.wardrobe.garments[1].file.glb, scratch_.path() / "vest.moved");

    // Taken after the body or the file is removed, so the comparison shows what the refused call
    // did and not what the case itself changed.
    const std::string before = dump_compact(agent::get_state_json(app_));
    const int repaints = ctx_->repaints;
    const bool refit_due = tvl::app::wardrobe::garment_refit_due(app_);  // an unloaded body makes one due
    const mcp::ToolReply reply = call(c.arguments);
    ASSERT_FALSE(reply.has_value()) << testkit::reply_text(reply);
    EXPECT_TRUE(reply.error().starts_with(c.refusal)) << reply.error();
    // The load failure is compared by its beginning alone; all other refusals must match to the
    // last character.
    if (!c.remove_vest_glb) {
      EXPECT_EQ(reply.error(), c.refusal);
    }
    // This holds for the failed load too, although that sets preview_error, so the error text is
    // not part of get_state.
    EXPECT_EQ(dump_compact(agent::get_state_json(app_)), before);
    EXPECT_EQ(tvl::app::wardrobe::garment_refit_due(app_), refit_due) << "the refusal asks no refit";
    EXPECT_EQ(ctx_->repaints, repaints);
    ASSERT_TRUE(app_.wardrobe.preview.has_value());
    EXPECT_EQ(app_.wardrobe.preview->index, 0u) << "the shirt stays previewed";
    // The pushed positions must stay as well, or the shirt would fall back to its unfitted shape
    // after a refused call.
    EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value()) << "and refit";

    if (c.unload) app_.shaping.loaded = std::move(loaded);
    if (c.remove_vest_glb) {
      EXPECT_EQ(app_.wardrobe.preview_error, reply.error()) << "the Wardrobe tab shows it";
      // With the file back in place the same call succeeds, so a failed load does not bar the
      // garment from a later try.
      fs::rename(scratch_.path() / "vest.moved", app_.wardrobe.garments[1].file.glb);
      EXPECT_EQ(testkit::reply_text(call(R"({"garment": "t1_002_pwa_vest"})")), "previewing t1_002_pwa_vest");
      EXPECT_FALSE(app_.wardrobe.preview_error.has_value()) << "the next success clears it";
    }
  }
}

}  // namespace tvl::app::wardrobe::preview_tools_test
