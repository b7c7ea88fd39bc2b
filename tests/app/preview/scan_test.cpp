/*
 * Checks the scan effect that hides the shown garment and reveals the next one, with a stepped
 * clock and no real drawing. A garment or a removal goes in through set_garment_preview_mesh,
 * which either queues it for the draw or holds it back while the old garment scans out. Each
 * simulated frame first takes what is queued, then evaluates the transition, so something the
 * transition queues is drawn one frame later. The last tests check how long a hand-over counts as
 * running, including when no frame is drawn.
 */
#include "app/render/scan.h"

#include <gtest/gtest.h>

namespace tvl::app::preview::scan_test {

// A garment upload whose index count names it.
PreviewBuffers garment(uint32_t triangles) {
  // Only the index count tells uploads apart: garment(2) holds 6 indices, all 0, over 3 blank
  // vertices.
  PreviewBuffers b;
  b.vertices.resize(3);
  b.indices.assign(static_cast<size_t>(triangles) * 3, 0);
  return b;
}

// Needs a queued garment: the optional is dereferenced unchecked, and std::get throws if a Removal
// is queued.
size_t queued_triangles(const PreviewRenderer& r) {
  return std::get<PreviewBuffers>(*r.queued_garment).indices.size() / 3;
}

// A renderer on a stepped clock showing a garment 0..1 m tall.
struct Stage {
  double now = 100.0;
  PreviewRenderer r;
  // The clock captures this Stage's address, so a Stage must stay where it was built; a copy would
  // still read the first one's time.
  Stage() { r.clock = [this] { return now; }; }
  // What the draw does with the queued garment: shows it (or empties the slot).
  void take_garment() {
    if (!r.queued_garment) return;
    // The count is in indices, not triangles, so garment(2) is shown as 6; a count of 0 means
    // nothing is shown.
    r.garment.count = std::holds_alternative<Removal>(*r.queued_garment)
                          ? 0
                          : static_cast<int32_t>(std::get<PreviewBuffers>(*r.queued_garment).indices.size());
    r.queued_garment.reset();
  }
  DigitizeState frame_at(double t) {
    now = t;
    // Taken before the evaluation, so an upload that the evaluation queues is still in the slot
    // when the test looks at it.
    take_garment();
    return evaluate_garment_transition(r, now);
  }
};

TEST(ScanBand, ShareOfTheHeightClamped) {
  const struct {
    float low, high, band;
  } cases[] = {{0.0f, 1.0f, 0.22f}, {0.5f, 0.6f, 0.08f}, {0.0f, 2.0f, 0.3f}, {1.0f, 1.0f, 0.08f}};
  // The band is 0.22 of the height, kept within 0.08 to 0.3: a height of 0.1 gives 0.022, raised
  // to 0.08, and a height of 2 gives 0.44, cut to 0.3.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(scan_band(c.low, c.high), c.band) << c.low << ".." << c.high;
}

TEST(GarmentScan, ScanInRevealsFromTheTopOver075Seconds) {
  Stage s;
  // Nothing is shown yet, so there is no scan-out and the upload is queued at once.
  set_garment_preview_mesh(s.r, garment(1), true);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::ScanIn);
  EXPECT_TRUE(garment_transition_busy(s.r));
  DigitizeState d = s.frame_at(100.0);
  EXPECT_TRUE(d.active);
  EXPECT_FLOAT_EQ(d.band, 0.22f);
  EXPECT_NEAR(d.front, 1.22f, 1e-5f);  // one band above the top
  d = s.frame_at(100.375);
  // Half of 0.75 s puts the front midway between 1.22 and -0.352, at 0.434.
  EXPECT_NEAR(d.front, (1.22f - 0.352f) / 2.0f, 1e-5f);
  EXPECT_NEAR(d.time, 0.375f, 1e-6f);
  d = s.frame_at(100.7499);
  EXPECT_NEAR(d.front, -0.352f, 1e-3f);  // 1.6 bands below the bottom at the end
  d = s.frame_at(100.75);
  EXPECT_FALSE(d.active);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Idle);
  EXPECT_FALSE(garment_transition_busy(s.r));
}

TEST(GarmentScan, ANewGarmentScansOutTheShownOneThenInWithAnEmptyFrameBetween) {
  Stage s;
  s.r.garment.count = 3;  // a garment is shown
  set_garment_preview_mesh(s.r, garment(2), true);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Waiting);
  // The new garment is held back, since a queued one would replace the old one at the next draw,
  // before its scan-out is over.
  EXPECT_FALSE(s.r.queued_garment.has_value());
  DigitizeState d = s.frame_at(100.0);
  EXPECT_NEAR(d.front, -0.352f, 1e-5f);
  d = s.frame_at(100.25);
  EXPECT_NEAR(d.front, (1.22f - 0.352f) / 2.0f, 1e-5f);  // rising
  d = s.frame_at(100.5);
  // The old garment is still in the slot on this frame, so the effect stays active with a front
  // that hides it until the swap.
  EXPECT_TRUE(d.active);
  EXPECT_EQ(d.front, kHiddenFront);
  EXPECT_EQ(d.time, 0.0f);
  EXPECT_EQ(queued_triangles(s.r), 2u);  // swapped in at the next draw
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::ScanIn);
  EXPECT_EQ(s.r.transition.start, 100.5);
  d = s.frame_at(100.5 + 0.375);
  EXPECT_EQ(s.r.garment.count, 6);
  EXPECT_NEAR(d.front, (1.22f - 0.352f) / 2.0f, 1e-5f);  // falling
  d = s.frame_at(101.25);
  EXPECT_FALSE(d.active);
}

TEST(GarmentScan, AThirdGarmentDuringTheScanOutKeepsTheClock) {
  Stage s;
  s.r.garment.count = 3;
  set_garment_preview_mesh(s.r, garment(2), true);
  s.frame_at(100.2);
  s.now = 100.3;
  set_garment_preview_mesh(s.r, garment(7), true);
  // The newer garment replaces the waiting one without restarting the scan-out, so repeated
  // changes can't postpone its end.
  EXPECT_EQ(s.r.transition.start, 100.0);
  DigitizeState d = s.frame_at(100.4);
  // 0.4 s of the 0.5 s scan-out is a share of 0.8 along the 1.572 m path, so the front is at
  // 0.9056.
  EXPECT_NEAR(d.front, -0.352f + 1.572f * 0.8f, 1e-4f);
  d = s.frame_at(100.5);
  EXPECT_EQ(d.front, kHiddenFront);
  EXPECT_EQ(queued_triangles(s.r), 7u);
}

TEST(GarmentScan, RemovingTheShownGarmentScansOutThenEmptiesTheSlot) {
  Stage s;
  s.r.garment.count = 3;
  set_garment_preview_mesh(s.r, Removal{}, true);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Waiting);
  EXPECT_TRUE(s.frame_at(100.3).active);
  // No scan-in follows a removal, so the phase goes straight to Idle while this frame still hides
  // the garment.
  const DigitizeState d = s.frame_at(100.6);
  EXPECT_EQ(d.front, kHiddenFront);
  EXPECT_TRUE(std::holds_alternative<Removal>(*s.r.queued_garment));
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Idle);
  EXPECT_FALSE(s.frame_at(100.7).active);
  EXPECT_EQ(s.r.garment.count, 0);
  EXPECT_FALSE(garment_transition_busy(s.r));
}

TEST(GarmentScan, ARemovalWithNothingShownChangesNothing) {
  Stage s;
  set_garment_preview_mesh(s.r, Removal{}, true);
  EXPECT_FALSE(s.r.queued_garment.has_value());
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Idle);
  EXPECT_FALSE(garment_transition_busy(s.r));
}

TEST(GarmentScan, WithoutDigitizeTheUploadIsSwappedAndARunningScanGoesOn) {
  Stage s;
  set_garment_preview_mesh(s.r, garment(1), true);
  s.frame_at(100.1);
  s.now = 100.2;
  set_garment_preview_mesh(s.r, garment(4), false);  // the walk deforms the garment
  // An upload without the scan replaces whatever is queued, and the scan's phase and start stay as
  // they were.
  EXPECT_EQ(queued_triangles(s.r), 4u);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::ScanIn);
  EXPECT_EQ(s.r.transition.start, 100.0);
  set_garment_preview_mesh(s.r, garment(5), false);
  EXPECT_EQ(queued_triangles(s.r), 5u);
}

TEST(GarmentScan, ADigitizedGarmentOverAQueuedRemovalScansIn) {
  Stage s;
  s.r.garment.count = 3;
  // The removal is queued at once and the count is still 3, yet the next upload finds the slot
  // about to be emptied and skips the scan-out.
  set_garment_preview_mesh(s.r, Removal{}, false);
  set_garment_preview_mesh(s.r, garment(2), true);
  EXPECT_EQ(queued_triangles(s.r), 2u);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::ScanIn);
}

TEST(GarmentScan, ANewGarmentDuringAScanInScansOut) {
  Stage s;
  set_garment_preview_mesh(s.r, garment(1), true);
  // This frame takes the first garment, so the second upload finds one shown, though only partly
  // revealed.
  s.frame_at(100.3);
  s.now = 100.4;
  set_garment_preview_mesh(s.r, garment(2), true);
  EXPECT_EQ(s.r.transition.phase, GarmentTransition::Phase::Waiting);
  EXPECT_EQ(s.r.transition.start, 100.4);
}

TEST(GarmentScan, BusyWhileAnUploadIsQueued) {
  Stage s;
  EXPECT_FALSE(garment_transition_busy(s.r));
  set_garment_preview_mesh(s.r, garment(1), false);
  EXPECT_TRUE(garment_transition_busy(s.r));
  s.frame_at(100.0);
  EXPECT_FALSE(garment_transition_busy(s.r));
}

// [SECTION] The hand-over the agents' `busy` covers

TEST(GarmentHandOver, RunsFromTheAskUntilTheAskedGarmentIsDrawnWhole) {
  // a garment replacing a shown one: scan-out, the swap, scan-in
  Stage s;
  s.r.garment.count = 3;
  EXPECT_FALSE(garment_hand_over_running(s.r, s.now));
  set_garment_preview_mesh(s.r, garment(2), true);
  const double asked = s.now;
  // Each step draws a frame, because the phases only advance when the transition is evaluated.
  for (double t = asked; t < asked + kScanOutSeconds + kScanInSeconds; t += 0.05) {
    s.frame_at(t);
    EXPECT_TRUE(garment_hand_over_running(s.r, t)) << t - asked;
  }
  // The extra 0.1 s is more than one 0.05 s step, which leaves room for a swap on a frame slightly
  // after the scan-out's end.
  s.frame_at(asked + kScanOutSeconds + kScanInSeconds + 0.1);
  EXPECT_FALSE(garment_hand_over_running(s.r, s.now));
  EXPECT_EQ(s.r.garment.count, 6);

  // without the scan (reduced motion) the upload alone, until the next draw takes it
  Stage still;
  set_garment_preview_mesh(still.r, garment(1), false);
  EXPECT_TRUE(garment_hand_over_running(still.r, still.now));
  still.frame_at(still.now + 0.016);
  EXPECT_FALSE(garment_hand_over_running(still.r, still.now));
}

TEST(GarmentHandOver, AScanThatIsNotDrawnStopsCountingAfterItsLongestTime) {
  Stage s;
  set_garment_preview_mesh(s.r, garment(1), true);
  // No frame is drawn here, so the upload stays queued and the phase stays ScanIn; only the passed
  // time ends the hand-over.
  EXPECT_TRUE(garment_hand_over_running(s.r, s.now + kScanOutSeconds + kScanInSeconds));
  EXPECT_FALSE(garment_hand_over_running(s.r, s.now + kScanOutSeconds + kScanInSeconds + 1.0));
}

}  // namespace tvl::app::preview::scan_test
