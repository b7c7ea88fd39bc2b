/*
 * Draws the confirm footer in a headless window and drives its buttons through access requests
 * instead of pointer positions. The first frame checks the layout and yields the widget ids; each
 * later step sets readiness, optionally queues one click, and compares the answer returned by that
 * frame.
 */
#include "gui/confirm_footer.h"
#include "headless.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvl::gui::confirm_footer_test {

using testing::HeadlessWindow;

// The footer's answers frame by frame, and its two buttons side by side with their hovers.
TEST(ConfirmFooter, TheConfirmAnswersOnlyWhileReadyAndCancelAlways) {
  HeadlessWindow window;
  bool ready = false;
  std::vector<ConfirmAnswer> answers;
  // Captures `ready` by reference, so one callback serves each step with the value set just before
  // its frame.
  auto draw = [&] { answers.push_back(confirm_footer("SAVE", ready, "Keep the changes", "Close without changing it")); };
  window.frame(draw);
  const WidgetRow* save = window.find("SAVE", "button");
  const WidgetRow* cancel = window.find("CANCEL", "button");
  ASSERT_NE(save, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(save->enabled);
  EXPECT_TRUE(cancel->enabled);
  EXPECT_EQ(save->rect.min.y, cancel->rect.min.y);
  EXPECT_LT(save->rect.max.x, cancel->rect.min.x);
  EXPECT_GE(save->rect.min.y, 8.0f);  // the space above the buttons
  // The ids are copied out here because the steps need them after further frames have run.
  const uint64_t save_id = save->id, cancel_id = cancel->id;

  struct Step {
    bool ready;
    uint64_t clicked;
    ConfirmAnswer answer;
  };
  const Step steps[] = {
      {false, save_id, ConfirmAnswer::None},
      {true, save_id, ConfirmAnswer::Confirm},
      {false, cancel_id, ConfirmAnswer::Cancel},
      {true, 0, ConfirmAnswer::None},
  };
  for (const Step& step : steps) {
    ready = step.ready;
    // An id of 0 stands for no click; that last step shows that an earlier answer is not repeated.
    if (step.clicked != 0) window.push(AccessRequest{step.clicked, AccessAction::Click, 0.0});
    answers.clear();
    window.frame(draw);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], step.answer) << "ready " << step.ready << ", clicked " << step.clicked;
  }
}

}  // namespace tvl::gui::confirm_footer_test
