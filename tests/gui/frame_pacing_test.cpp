#include "gui/frame_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvl::gui::frame_pacing_test {

// What each frame after an input told the pacer: changed on screen, a window still measuring.
struct Told {
  bool changed;
  bool wants;
};

// The number of frames drawn after one input when the frames tell `told` in turn (and after
// them nothing changes any more).
int frames_after_input(const std::vector<Told>& told) {
  FramePacer pacer;
  pacer.note_input();
  int frames = 0;
  while (pacer.wants_frame()) {
    const Told t = frames < static_cast<int>(told.size()) ? told[static_cast<size_t>(frames)] : Told{false, false};
    pacer.note_frame(t.changed, t.wants);
    ++frames;
  }
  return frames;
}

TEST(FramePacer, DrawsUntilTwoFramesInARowChangeNothing) {
  const struct {
    const char* name;
    std::vector<Told> told;
    int frames;
  } cases[] = {
      {"an input that changes nothing", {}, 2},
      {"a hover highlight", {{true, false}}, 3},
      {"a list measured hidden, then shown", {{false, true}, {true, false}}, 4},
      {"an edit applied a frame late", {{true, false}, {false, false}, {true, false}}, 5},
      {"an interface that never settles is bounded", std::vector<Told>(100, Told{true, false}), kSettleFramesMax},
      {"a window measuring for ever is bounded too", std::vector<Told>(100, Told{false, true}), kSettleFramesMax},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_after_input(c.told), c.frames) << c.name;
}

TEST(FramePacer, IdleWithoutInputAndEachInputStartsAgain) {
  FramePacer pacer;
  EXPECT_FALSE(pacer.wants_frame());
  // frames drawn for other reasons (a timer, an animation) do not start settling
  pacer.note_frame(true, true);
  EXPECT_FALSE(pacer.wants_frame());
  pacer.note_input();
  pacer.note_frame(false, false);
  EXPECT_TRUE(pacer.wants_frame());
  pacer.note_input();  // a new input before settling: two quiet frames from here
  pacer.note_frame(false, false);
  EXPECT_TRUE(pacer.wants_frame());
  pacer.note_frame(false, false);
  EXPECT_FALSE(pacer.wants_frame());
}

}  // namespace tvl::gui::frame_pacing_test
