/*
 * Checks the fit controls in two layers: first the plain functions that turn stored parameters
 * into shown values and back, then the section drawn in a headless window. Stored fractions appear
 * as millimetres or centimetres, a change to one follow distance can pull the other along, and
 * only rows flagged as changed are written back. The drawn tests queue a widget request or click,
 * run a frame, then read the parameters and the actions collected. The last test draws over a real
 * app's live fit and expects neither its bits nor the project fingerprint to move.
 */
#include "app/wardrobe/fit_section.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/project/fingerprint.h"
#include "gui/palette.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::wardrobe::fit_section_test {

using Kind = WardrobeAction::Kind;

// The first f32 from `start` upwards whose shown value (x `scale`) written back (/ `scale`)
// is another f32: what drawing would store if every row were written back every frame.
float first_value_moved_by(float start, float scale) {
  // Steps upwards one representable float at a time, so start must lie below 1 with a matching
  // value before it; at 1 nextafter stops advancing.
  for (float x = start;; x = std::nextafter(x, 1.0f)) {
    // volatile forces each result into a real f32, so extra precision or folding the two
    // operations together can't hide the rounding being searched for.
    volatile float shown = x * scale;
    volatile float back = shown / scale;
    if (back != x) return x;
  }
}

TEST(FitRows, ShownValuesAndTheFollowDistanceLinking) {
  const refit::RefitParams params = default_fit_params();
  const FitRowValues shown = fit_row_values(params);
  // The defaults are stored as 0.002, 0.12 and 0.35: times 1000 gives 2 mm, times 100 gives 12 and
  // 35 cm.
  EXPECT_FLOAT_EQ(shown.min_gap_mm, 2.0f);
  EXPECT_FLOAT_EQ(shown.smoothing_passes, 4.0f);
  EXPECT_FLOAT_EQ(shown.follow_full_cm, 12.0f);
  EXPECT_FLOAT_EQ(shown.follow_none_cm, 35.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // changes_after is checked too, because linking must flag the row it moved. Otherwise the
  // write-back would skip that row and the stored pair would stay out of order.
  struct Case {
    std::string name;
    float full, none;
    FitRowChanges changes;
    float full_after, none_after;
    FitRowChanges changes_after;
  };
  const Case cases[] = {
      {"full 50 over none 35 raises none", 50, 35, {.follow_full = true}, 50, 50,
       {.follow_full = true, .follow_none = true}},
      {"none 10 under full 12 lowers full", 12, 10, {.follow_none = true}, 10, 10,
       {.follow_full = true, .follow_none = true}},
      {"full below none moves nothing", 20, 35, {.follow_full = true}, 20, 35, {.follow_full = true}},
      {"none above full moves nothing", 12, 40, {.follow_none = true}, 12, 40, {.follow_none = true}},
      {"unchanged rows are not linked", 50, 35, {}, 50, 35, {}},
  };
  for (const Case& c : cases) {
    FitRowValues values{2, 4, c.full, c.none};
    FitRowChanges changes = c.changes;
    // Edits both arguments in place. The row flagged as changed wins: full 50 lifts none from 35
    // to 50, while none 10 pulls full from 12 down to 10.
    link_follow_distances(values, changes);
    EXPECT_FLOAT_EQ(values.follow_full_cm, c.full_after) << c.name;
    EXPECT_FLOAT_EQ(values.follow_none_cm, c.none_after) << c.name;
    EXPECT_EQ(changes, c.changes_after) << c.name;
  }
  // A value that is not a number never replaces the other one.
  FitRowValues values{2, 4, nan, 35};
  FitRowChanges changes{.follow_full = true};
  link_follow_distances(values, changes);
  EXPECT_FLOAT_EQ(values.follow_none_cm, 35.0f);
  values = {2, 4, 12, nan};
  changes = {.follow_none = true};
  link_follow_distances(values, changes);
  EXPECT_FLOAT_EQ(values.follow_full_cm, 12.0f);
}

TEST(FitRows, SmoothingPassesRoundHalvesAwayFromZeroAndSaturate) {
  // 2.5 giving 3 is the telling case, as rounding halves to even would give 2. Negative values and
  // NaN end at 0, and 1e12 stops at the largest uint32_t, since a plain cast of an out-of-range
  // float is undefined.
  const struct {
    float value;
    uint32_t passes;
  } cases[] = {{12.0f, 12}, {3.6f, 4}, {3.5f, 4}, {2.5f, 3}, {3.4f, 3}, {-0.4f, 0}, {-7.0f, 0}, {1e12f, 4294967295u},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(smoothing_passes_of(c.value), c.passes) << c.value;
}

TEST(FitRows, OnlyChangedRowsAreWrittenBack) {
  // The searches start near the defaults but pick values that a round trip through the shown unit
  // would alter, so an unwanted write-back can't go unnoticed.
  const float gap = first_value_moved_by(0.0023f, 1000.0f);
  const float start = first_value_moved_by(0.11f, 100.0f);
  const float end = first_value_moved_by(0.33f, 100.0f);
  refit::RefitParams params{.neighbors = 5, .falloff_start = start, .falloff_end = end, .smooth_iterations = 7,
                            .min_gap = gap, .collision_passes = 9};
  const refit::RefitParams before = params;
  // With no row flagged the call must change nothing, even though it is handed a full set of shown
  // values.
  write_back_fit_rows(params, fit_row_values(params), {});
  // Comparing raw bits makes a change in the last place count, where a float comparison with
  // tolerance would let it pass.
  EXPECT_EQ(std::bit_cast<uint32_t>(params.min_gap), std::bit_cast<uint32_t>(gap));
  EXPECT_EQ(std::bit_cast<uint32_t>(params.falloff_start), std::bit_cast<uint32_t>(start));
  EXPECT_EQ(std::bit_cast<uint32_t>(params.falloff_end), std::bit_cast<uint32_t>(end));
  // Also covers neighbors and collision_passes, which have no row of their own.
  EXPECT_EQ(params, before);

  struct Case {
    std::string name;
    FitRowValues values;
    FitRowChanges changes;
    refit::RefitParams after;
  };
  const refit::RefitParams base{.neighbors = 5, .falloff_start = 0.12f, .falloff_end = 0.35f,
                                .smooth_iterations = 4, .min_gap = 0.002f, .collision_passes = 9};
  // Each expected result is the base with one edit, so a case also fails if the write-back touches
  // any other field.
  const auto with = [&](auto change) {
    refit::RefitParams p = base;
    change(p);
    return p;
  };
  // The "none never below full" case gives none 10 with full 12 and no linking beforehand: the
  // write-back itself holds falloff_end at 0.12 instead of storing 0.10. The min gap case divides
  // by 1000 just as the expected value does, so both sides round alike.
  const Case cases[] = {
      {"min gap", {5, 4, 12, 35}, {.min_gap = true}, with([](auto& p) { p.min_gap = 5.0f / 1000.0f; })},
      {"smoothing 3.6", {2, 3.6f, 12, 35}, {.smoothing = true}, with([](auto& p) { p.smooth_iterations = 4; })},
      {"smoothing 12", {2, 12, 12, 35}, {.smoothing = true}, with([](auto& p) { p.smooth_iterations = 12; })},
      {"full alone", {2, 4, 20, 35}, {.follow_full = true}, with([](auto& p) { p.falloff_start = 0.2f; })},
      {"none never below full", {2, 4, 12, 10}, {.follow_none = true}, with([](auto& p) { p.falloff_end = 0.12f; })},
      {"both", {2, 4, 50, 50}, {.follow_full = true, .follow_none = true},
       with([](auto& p) { p.falloff_start = 0.5f;
         p.falloff_end = 0.5f; })},
      {"a changed row that is not a number is left", {std::nanf(""), 4, 12, 35}, {.min_gap = true}, base},
  };
  for (const Case& c : cases) {
    refit::RefitParams p = base;
    write_back_fit_rows(p, c.values, c.changes);
    EXPECT_EQ(p, c.after) << c.name;
  }
}

TEST(FitRows, ReadoutTextAndColourAndTheDefaults) {
  EXPECT_EQ(pushed_readout_text(0, 0.0f), "PUSHED 0 VTX   MAX 0.0 MM");
  // 0.00456 times 1000 is 4.56, shown with one decimal as 4.6. The colour depends on the count: 0
  // gives cyan and a single pushed vertex already gives yellow.
  EXPECT_EQ(pushed_readout_text(123, 0.00456f), "PUSHED 123 VTX   MAX 4.6 MM");
  EXPECT_EQ(pushed_readout_color(0), gui::palette().cyan);
  EXPECT_EQ(pushed_readout_color(1), gui::palette().yellow);
  // The values follow the field order: neighbors, falloff_start, falloff_end, smooth_iterations,
  // min_gap, collision_passes.
  EXPECT_EQ(default_fit_params(), (refit::RefitParams{8, 0.12f, 0.35f, 4, 0.002f, 3}));
}

// The section drawn alone in a headless window over its own parameters.
struct Section {
  gui::testing::HeadlessWindow window{{420.0f, 600.0f}};
  refit::RefitParams params = default_fit_params();
  std::optional<std::string> note;
  std::optional<GarmentPreview> preview;
  // Gains one entry per draw and keeps them across frames, so a test clears it before the step
  // whose requests it wants to see.
  std::vector<WardrobeAction> actions;

  // The returned callable holds this, so it must not outlive the Section. Each draw starts from a
  // new action, which keeps one frame's request from leaking into the next.
  std::function<void()> draw() {
    return [this] {
      WardrobeAction action;
      show_fit_section(params, note, preview, action);
      actions.push_back(action);
    };
  }
  void frame() { window.frame(draw()); }
  // Throws for a missing widget, so callers can use the reference without a null check. A frame
  // has to be drawn first, or there are no widgets to find.
  const gui::WidgetRow& find(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = window.find(label, role);
    if (row == nullptr) throw std::runtime_error("no " + std::string(role) + " " + std::string(label));
    return *row;
  }
  void set_value(std::string_view label, double value) {
    actions.clear();
    // The request only waits in the queue here; the frame that follows carries it out. It goes to
    // the number box, whose role is spinbutton, not to the slider of the same name.
    window.context().recorder().queue_request({find(label, "spinbutton").id, gui::AccessAction::SetValue, value});
    frame();
  }
  bool asked_refit() const {
    return std::ranges::any_of(actions, [](const WardrobeAction& a) { return a.kind == Kind::RefitPreview; });
  }
  std::vector<std::string> label_values() const {
    // Label text is read from a row's value, and labels without one are skipped.
    std::vector<std::string> values;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value) values.push_back(*row.value);
    return values;
  }
};

TEST(FitSectionDrawn, RowsLabelsAndRanges) {
  Section s;
  s.frame();
  struct Row {
    std::string name;
    double min, max, number;
  };
  // Numbers are in shown units, so the stored gap of 0.002 is expected as 2. They are compared
  // with a small tolerance because the conversion goes through f32.
  const Row rows[] = {{"Min gap (mm)", 0, 100, 2}, {"Smoothing passes", 0, 12, 4},
                      {"Follow distance: full (cm)", 0, 100, 12}, {"Follow distance: none (cm)", 0, 100, 35}};
  for (const Row& r : rows) {
    const gui::WidgetRow& slider = s.find(r.name, "slider");
    EXPECT_EQ(slider.range, (std::pair<double, double>{r.min, r.max})) << r.name;
    EXPECT_NEAR(*slider.number, r.number, 1e-4) << r.name;
    EXPECT_NE(s.window.find(r.name, "spinbutton"), nullptr) << r.name;
  }
  // The two texts pin the formats: the gap keeps one decimal, while the follow distance shows
  // none.
  EXPECT_EQ(s.find("Min gap (mm)", "spinbutton").value, "2.0");
  EXPECT_EQ(s.find("Follow distance: none (cm)", "spinbutton").value, "35");
  const std::vector<std::string> labels = s.label_values();
  // each follow distance slider has its own label
  EXPECT_EQ(std::ranges::count(labels, "Follow distance: full (cm)"), 1);
  EXPECT_EQ(std::ranges::count(labels, "Follow distance: none (cm)"), 1);
  EXPECT_EQ(std::ranges::count(labels, "Follow distance: full / none (cm)"), 0);
  EXPECT_EQ(std::ranges::count(labels, "Min gap (mm)"), 1);
  EXPECT_EQ(std::ranges::count(labels, "Smoothing passes"), 1);
  // Nothing previewed, no note: neither shows, and nothing was asked.
  for (const std::string& l : labels) EXPECT_EQ(l.find("PUSHED"), std::string::npos) << l;
  EXPECT_FALSE(s.asked_refit());
}

TEST(FitSectionDrawn, LinkingTypedValuesDefaultsAndRefits) {
  Section s;
  s.frame();
  // 50 cm is above the 35 of the other row, so both stored distances must end at 0.5 from a single
  // typed value.
  s.set_value("Follow distance: full (cm)", 50);
  EXPECT_FLOAT_EQ(s.params.falloff_start, 0.5f);
  EXPECT_FLOAT_EQ(s.params.falloff_end, 0.5f);
  EXPECT_TRUE(s.asked_refit());
  // Puts the defaults back and draws them, so the next entry starts from 12 and 35. Typing 10 for
  // none then has to pull full down to 0.10.
  s.params.falloff_start = 0.12f;
  s.params.falloff_end = 0.35f;
  s.frame();
  s.set_value("Follow distance: none (cm)", 10);
  EXPECT_FLOAT_EQ(s.params.falloff_start, 0.10f);
  EXPECT_FLOAT_EQ(s.params.falloff_end, 0.10f);

  s.set_value("Smoothing passes", 12);
  EXPECT_EQ(s.params.smooth_iterations, 12u);
  // A typed fraction is rounded on its way into the whole-number field: 3.6 becomes 4 passes.
  s.set_value("Smoothing passes", 3.6);
  EXPECT_EQ(s.params.smooth_iterations, 4u);
  EXPECT_TRUE(s.asked_refit());

  // These two fields have no row, so altering them shows that DEFAULTS resets the whole parameter
  // set and not just the visible values.
  s.params.neighbors = 20;
  s.params.collision_passes = 7;
  // Earlier edits already asked for a refit. Clearing makes the check below speak for the button
  // alone.
  s.actions.clear();
  s.window.context().recorder().queue_request({s.find("DEFAULTS", "button").id, gui::AccessAction::Click});
  s.frame();
  EXPECT_EQ(s.params, default_fit_params());
  EXPECT_EQ(s.params.neighbors, 8u);
  EXPECT_EQ(s.params.collision_passes, 3u);
  EXPECT_TRUE(s.asked_refit());
}

TEST(FitSectionDrawn, DoubleClickOnTheMinGapBoxPutsTwoMillimetresBack) {
  Section s;
  // Stored 0.03 shows as 30 mm, far enough from the default that only a real reset can bring 0.002
  // back.
  s.params.min_gap = 0.03f;
  s.frame();
  const gui::Vec2 at = s.find("Min gap (mm)", "spinbutton").rect.center();
  s.actions.clear();
  // Two clicks at the same point, one straight after the other, make the double click. Both pass
  // the section's draw function, so it is on screen while they are handled.
  s.window.click(at, s.draw());
  s.window.click(at, s.draw());
  s.frame();
  EXPECT_FLOAT_EQ(s.params.min_gap, 0.002f);
  EXPECT_TRUE(s.asked_refit());
}

TEST(FitSectionDrawn, ReadoutWhilePreviewedAndTheFitNote) {
  Section s;
  // An empty preview is enough to bring up the readout, with zeros: its presence decides, not the
  // number of pushed vertices.
  s.preview = GarmentPreview{};
  s.note = "Previewing the small-breast body; the mod fits the default body.";
  s.frame();
  const std::vector<std::string> labels = s.label_values();
  EXPECT_EQ(std::ranges::count(labels, "PUSHED 0 VTX   MAX 0.0 MM"), 1);
  EXPECT_EQ(std::ranges::count(labels, *s.note), 1);
  // Changing the preview in place must show in the next frame: 0.0012 times 1000 reads as 1.2 mm.
  s.preview->pushed_vertices = 31;
  s.preview->max_push = 0.0012f;
  // Once the note is reset, its label has to vanish in the next frame as well.
  s.note.reset();
  s.frame();
  const std::vector<std::string> after = s.label_values();
  EXPECT_EQ(std::ranges::count(after, "PUSHED 31 VTX   MAX 1.2 MM"), 1);
  EXPECT_EQ(std::ranges::count(after, "Previewing the small-breast body; the mod fits the default body."), 0);
}

TEST(FitSectionDrawn, DrawingLeavesTheStoredFitAndTheFingerprintAlone) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(testkit::no_game_options(ctx));
  App& app = headless.app();
  bodies::activate_body_group(app, bodies::BodyGroup::female_v());
  // A reference into the app's own state, so drawing below works on the very values the
  // fingerprint is taken from.
  refit::RefitParams& live = app.wardrobe.live_refit_params;
  live.falloff_start = 0.123456f;
  // Values whose shown form written back would be another f32.
  live.falloff_end = first_value_moved_by(0.3f, 100.0f);
  live.min_gap = first_value_moved_by(0.0021f, 1000.0f);
  // Copy and fingerprint are both taken before the first draw, as the baseline for the checks at
  // the end.
  const refit::RefitParams stored = live;
  const uint64_t fingerprint = project::project_fingerprint(app);
  {
    // The fingerprint covers the live fit: one unit in the last place moves it.
    const float kept = live.falloff_start;
    live.falloff_start = std::nextafter(kept, 1.0f);
    EXPECT_NE(project::project_fingerprint(app), fingerprint);
    // Restores the exact float, so the fingerprint is back at its baseline before drawing starts.
    live.falloff_start = kept;
  }
  gui::testing::HeadlessWindow window({420.0f, 600.0f});
  // Many frames, because a rewrite on each draw could also creep further from the stored value
  // with every pass.
  for (int i = 0; i < 100; ++i) {
    window.frame([&] {
      WardrobeAction action;
      show_fit_section(live, app.wardrobe.fit_note, app.wardrobe.preview, action);
      // Drawing without input must not ask for a refit either, or an idle window would keep
      // requesting one.
      EXPECT_EQ(action.kind, Kind::Nothing);
    });
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(live.falloff_start), std::bit_cast<uint32_t>(0.123456f));
  EXPECT_EQ(std::bit_cast<uint32_t>(live.falloff_end), std::bit_cast<uint32_t>(stored.falloff_end));
  EXPECT_EQ(std::bit_cast<uint32_t>(live.min_gap), std::bit_cast<uint32_t>(stored.min_gap));
  EXPECT_EQ(live, stored);
  EXPECT_EQ(project::project_fingerprint(app), fingerprint);
}

}  // namespace tvl::app::wardrobe::fit_section_test
