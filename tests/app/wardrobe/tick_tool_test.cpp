// set_garments_included on a headless App over the sample game with female V's wardrobe live
// and five of her garments listed: garments ticked by type (and name), by name or depot path,
// or all at once, the count of changed ticks, and refusals that leave get_state and the
// project fingerprint as they were.
#include "app/wardrobe/tick_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::wardrobe::tick_tool_test {

using testkit::refusal_text;
using testkit::reply_text;

// The order is fixed: ticks() pairs each index with a letter, and the tests rely on indexes 1 and
// 2 being the two legs garments. The file stems become the garment names, so a name argument has
// to match a whole stem such as t1_001_pwa_tank__basic.
constexpr std::string_view kGarmentPaths[] = {
    "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh",
    "base\\characters\\garment\\citizen_casual\\legs\\l1_005_pants__cargo\\l1_005_pwa_pants__cargo.mesh",
    "base\\characters\\garment\\citizen_casual\\legs\\l1_020_skirt__flared\\l1_020_pwa_skirt__flared.mesh",
    "base\\characters\\garment\\player_equipment\\head\\h1_003_cap__baseball\\h1_003_pwa_cap__baseball.mesh",
    "base\\characters\\garment\\citizen_casual\\feet\\s1_002_shoes__sneaker\\s1_002_pwa_shoes__sneaker.mesh",
};

// Each test gets a fresh fixture and so a fresh App, but the calls inside one test share its
// ticks.
class SetGarmentsIncluded : public ::testing::Test {
 protected:
  // Garments go straight into the wardrobe list, so no scan is needed. Their ticks are left at the
  // default, which is on: the first step below excludes all 5.
  SetGarmentsIncluded() : fixture_(testkit::quiet_start_options()) {
    // female V's plain body stands as loaded (its entry only: what the group lookup reads)
    app().shaping.loaded.emplace();
    // at(0) throws when the body list is empty, so the App must have filled it during its own
    // start.
    app().shaping.loaded->entry = app().body_list.entries.at(0);
    bodies::activate_body_group(app(), bodies::BodyGroup::female_v());
    for (std::string_view path : kGarmentPaths) {
      Garment garment;
      garment.name = mesh_file_stem(path);
      garment.file.depot_path = std::string(path);
      app().wardrobe.garments.push_back(std::move(garment));
    }
  }
  App& app() { return fixture_.app(); }
  mcp::ToolReply call(std::string_view arguments) {
    return agent::run_tool(app(), "set_garments_included", Json::parse(arguments));
  }
  // One letter per garment (tank, pants, skirt, hat, shoes), upper case when ticked.
  std::string ticks() {
    std::string text;
    for (size_t i = 0; i < app().wardrobe.garments.size(); ++i) {
      const char letter = "tpchs"[i];
      // For the tank, 't' - 'a' + 'A' is 116 - 97 + 65 = 84, 'T'. The sum is an int, hence the
      // cast. The list must not outgrow the five letters: index 5 would already append the
      // terminating null.
      text += app().wardrobe.garments[i].included ? static_cast<char>(letter - 'a' + 'A') : letter;
    }
    return text;
  }

  testkit::HeadlessApp fixture_;
};

TEST_F(SetGarmentsIncluded, TicksByTypeByNameOrEveryGarment) {
  // Rows run in order on one App, each starting from the ticks the row before left. After tPChs,
  // type Feet adds the shoes and the full tank name adds the tank, while h1_003 is only part of a
  // name and leaves the hat alone: 2 changes, TPChS.
  const struct {
    const char* rule;
    std::string arguments;
    std::string answer;
    std::string ticks;
  } steps[] = {
      {"every garment off", R"({"include": false})", "5 garments excluded", "tpchs"},
      {"types legs: both legs garments", R"({"include": true, "types": ["legs"]})", "2 garments included", "tPChs"},
      {"the same again changes nothing", R"({"include": true, "types": ["LEGS"]})", "0 garments included", "tPChs"},
      {"types with a name: that garment too, names never by containing",
       R"({"include": true, "types": ["Feet"], "garments": ["T1_001_PWA_TANK__BASIC", "h1_003"]})",
       "2 garments included", "TPChS"},
      {"a type label of two words", R"({"include": false, "types": ["inner torso", "Legs"]})", "3 garments excluded",
       "tpchS"},
      {"by depot path in other case, without types",
       Json{{"include", true}, {"garments", {"BASE" + std::string(kGarmentPaths[1]).substr(4)}}}.dump(),
       "1 garments included", "tPchS"},
      {"include false and no garments unticks every ticked one", R"({"include": false, "group": "female_v"})",
       "2 garments excluded", "tpchs"},
      {"types of another JSON kind count as absent: every garment", R"({"include": true, "types": "legs"})",
       "5 garments included", "TPCHS"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(reply_text(call(step.arguments)), step.answer) << step.rule;
    EXPECT_EQ(ticks(), step.ticks) << step.rule;
  }
}

TEST_F(SetGarmentsIncluded, RefusalsChangeNothing) {
  // One garment starts unticked so that a refused include true which still ticked something would
  // show in the probe; with every garment ticked it would change nothing.
  ASSERT_EQ(reply_text(call(R"({"include": false, "garments": ["l1_005_pwa_pants__cargo"]})")), "1 garments excluded");
  // The last row's raw string needs the delimiter j because its JSON contains )" after "average",
  // which would end a plain raw string.
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"no include", R"({"types": ["legs"]})", "missing boolean argument `include`"},
      {"an unknown type", R"({"include": true, "types": ["trousers"]})",
       "no garment is of type trousers; see list_garments"},
      {"types that match none, all named", R"({"include": true, "types": ["Helmet", "Other"], "garments": ["x"]})",
       "no garment is of type Helmet, Other; see list_garments"},
      {"the other V group", R"({"group": "male_v", "include": true})",
       "the Wardrobe lists Female V's garments now; load one of Male V's bodies to list its own"},
      {"an NPC group", R"j({"group": "NPC man (average)", "include": true})j",
       "NPC man (average) is an NPC group: it has no wardrobe (Corvane refits V's garments only)"},
  };
  // The state is captured anew for each case, so a change is reported under the rule that caused
  // it.
  for (const auto& c : cases) {
    const std::string before = testkit::app_probe(app());
    EXPECT_EQ(refusal_text(call(c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app()), before) << c.rule;
  }
}

}  // namespace tvl::app::wardrobe::tick_tool_test
