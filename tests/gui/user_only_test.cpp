#include "gui/user_only.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gui/controls.h"
#include "gui/widgets.h"
#include "headless.h"
#include "user_only_guard.h"

namespace tvl::gui {
namespace {

using testing::HeadlessWindow;
using testing::UserOnlyGuard;

constexpr std::array<UserOnlyWidget, 4> kReserved{{
    {"KEEP OUT", "keep out stays the user's"},
    {"BIG RED", "big red stays the user's"},
    {"Arm", "arming stays the user's"},
    {"Code", "the code stays the user's"},
}};

// One of each kind of widget, two of them reserved and two open to anyone, with what they did.
struct Panel {
  int keep_out = 0;
  int open = 0;
  int big_red = 0;
  bool armed = false;
  int arm_changes = 0;
  std::string code = "1234";
  std::string note = "n";

  void draw() {
    if (button("KEEP OUT").clicked) ++keep_out;
    if (button("OPEN").clicked) ++open;
    if (primary_button("BIG RED", true).clicked) ++big_red;
    if (checkbox("Arm", armed).changed) ++arm_changes;
    (void)text_field("##code", code, {}, 200.0f, "Code");
    (void)text_field("##note", note, {}, 200.0f, "Note");
  }
};

// Clicks the widget `label` by its accessibility request, then by the pointer, then types into
// the two fields.
void press_everything(HeadlessWindow& window, Panel& panel) {
  const auto draw = [&] { panel.draw(); };
  window.frame(draw);
  for (const char* label : {"KEEP OUT", "OPEN", "BIG RED", "Arm"}) {
    const WidgetRow* row = window.find(label);
    ASSERT_TRUE(row) << label;
    window.push(AccessRequest{.widget = row->id, .action = AccessAction::Click});
    window.frame(draw);
    window.click(window.find(label)->rect.center(), draw);
  }
  for (const char* label : {"Note", "Code"}) {
    window.click(window.find(label)->rect.center(), draw);
    for (const char* typed : {"9", "8"}) {
      window.push(TextEvent{typed});
      window.frame(draw);
    }
    window.frame(draw);
  }
}

TEST(UserOnly, AgentInputNeverActsOnAReservedWidgetWhicheverWayItCame) {
  HeadlessWindow window;
  Panel panel;
  {
    UserOnlyGuard guard(kReserved, true);
    press_everything(window, panel);
    EXPECT_EQ(panel.keep_out, 0);
    EXPECT_EQ(panel.big_red, 0);
    EXPECT_FALSE(panel.armed);
    EXPECT_EQ(panel.arm_changes, 0);
    EXPECT_EQ(panel.code, "1234");
    // what is open to anyone acts as ever
    EXPECT_EQ(panel.open, 2);
    EXPECT_NE(panel.note, "n");
    // the last refusal is kept once for the job that gave the input
    EXPECT_EQ(take_user_only_refusal(), std::optional<std::string>("the code stays the user's"));
    EXPECT_EQ(take_user_only_refusal(), std::nullopt);
  }
  // the user's own input (no agent's job runs) presses them all
  UserOnlyGuard guard(kReserved, false);
  press_everything(window, panel);
  EXPECT_EQ(panel.keep_out, 2);
  EXPECT_EQ(panel.big_red, 2);
  EXPECT_EQ(panel.arm_changes, 2);
  EXPECT_NE(panel.code, "1234");
  EXPECT_EQ(take_user_only_refusal(), std::nullopt);
}

TEST(UserOnly, TheRefusalNamesTheWidgetByItsVisibleLabel) {
  UserOnlyGuard guard(kReserved, true);
  EXPECT_EQ(user_only_refusal("KEEP OUT##prompt"), std::optional<std::string_view>("keep out stays the user's"));
  EXPECT_EQ(user_only_refusal("keep out"), std::nullopt) << "exactly as drawn";
  EXPECT_EQ(user_only_refusal("OPEN"), std::nullopt);
  set_agent_input(false);
  EXPECT_EQ(user_only_refusal("KEEP OUT"), std::nullopt);
}

}  // namespace
}  // namespace tvl::gui
