/*
 * Checks the banner over a body group's settings: the in-build chip's look, the description's
 * colour and, on drawn frames, the texts, places and tooltips. The Banner fixture joins an App
 * without a game to a headless window, and its look-ups read the rows of the last frame, so a
 * frame has to be drawn before them. The last test draws group_banner_heading directly, which
 * needs no App and takes the tick as an argument.
 */
#include "app/bodies/group_banner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/base/app.h"
#include "app/bodies/include_ticks.h"
#include "gui/palette.h"
#include "red4/shared_types.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::bodies::group_banner_test {

TEST(InBuildChip, TextsColoursAndHovers) {
  const gui::Palette p = gui::palette();
  EXPECT_EQ(in_build_chip_look(true),
            (InBuildChipLook{"IN BUILD", p.cyan,
                             "A body of this group is ticked in Body > Manage Bodies, so builds include these "
                             "settings."}));
  EXPECT_EQ(in_build_chip_look(false),
            (InBuildChipLook{"NOT IN BUILD", p.text_secondary,
                             "No body of this group is ticked in Body > Manage Bodies, so builds leave these settings "
                             "out."}));
}

TEST(GroupBanner, DescriptionColourFollowsHighContrast) {
  EXPECT_EQ(group_description_color({}), gui::Color::rgb(133, 149, 165));
  EXPECT_EQ(group_description_color({.high_contrast = true}), gui::Color::rgb(200, 212, 222));
  // The colour-blind switch leaves it alone.
  EXPECT_EQ(group_description_color({.colorblind = true}), gui::Color::rgb(133, 149, 165));
}

// The App without a game, the banner drawn alone in a headless window.
struct Banner {
  // Members are built in the order they are declared and `headless` takes `ctx` in its
  // initialiser, so `ctx` has to stay above it.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{420.0f, 300.0f}};

  App& app() { return headless.app(); }
  void frame(const BodyGroup& group, std::string_view word) {
    window.frame([&] { show_body_group_banner(app(), group, word); });
  }
  // The label rows' texts.
  std::vector<std::string> texts() const {
    // Does not tell a tooltip's labels from the banner's own, so call it with the pointer away
    // from the window.
    std::vector<std::string> values;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value) values.push_back(*row.value);
    return values;
  }
  // Throws instead of giving null, so a missing label ends the test with its text. The reference
  // goes into the window's rows; read it before the next frame is drawn.
  const gui::WidgetRow& text_row(std::string_view text) const {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value == text) return row;
    throw std::runtime_error("no label " + std::string(text));
  }
  // The tooltip shown while the pointer rests on the label with this text.
  std::string hover_of(const BodyGroup& group, std::string_view word, std::string_view text) {
    // The position comes from the last drawn frame, so `text` must be on screen already. The
    // pointer then gets two frames to bring up the tooltip, and one more is drawn after it has
    // left, so that the next texts() does not pick the tooltip up.
    window.push(gui::PointerMoved{text_row(text).rect.center()});
    frame(group, word);
    frame(group, word);
    std::string hover;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.layer && row.layer->order == gui::kLayerTooltip && row.value) hover = *row.value;
    window.push(gui::PointerGone{});
    frame(group, word);
    return hover;
  }
};

TEST(GroupBanner, HeadingChipAndDescriptionInBuildOrNot) {
  Banner b;
  const BodyGroup female = BodyGroup::female_v();
  // Cleared first so that the chip starts from NOT IN BUILD, whatever ticks the app begins with.
  set_body_group_included(b.app(), female, false);
  b.frame(female, "wardrobe");
  b.frame(female, "wardrobe");
  const std::string description(body_group_description(female));
  EXPECT_EQ(b.texts(), (std::vector<std::string>{"Female V wardrobe", "NOT IN BUILD", description}));
  // The chip stands at the row's right end, on the heading's line.
  const gui::WidgetRow& heading = b.text_row("Female V wardrobe");
  const gui::WidgetRow& chip = b.text_row("NOT IN BUILD");
  EXPECT_NEAR(chip.rect.max.x, 420.0f, 1.0f);
  // Overlap in height is enough here: the chip's top lies above the heading's bottom. The
  // description starts below the heading, with half a pixel left for rounding.
  EXPECT_LT(chip.rect.min.y, heading.rect.max.y);
  EXPECT_GT(b.text_row(description).rect.min.y, heading.rect.max.y - 0.5f);
  EXPECT_EQ(b.hover_of(female, "wardrobe", "NOT IN BUILD"), kNotInBuildHover);
  EXPECT_EQ(b.hover_of(female, "wardrobe", "Female V wardrobe"), description);

  // One ticked body puts the whole group in the build, while male V's group stays out.
  set_body_included(b.app(), b.app().body_list.entries[0], true);
  EXPECT_TRUE(body_group_in_build(b.app(), female));
  EXPECT_FALSE(body_group_in_build(b.app(), BodyGroup::male_v()));
  b.frame(female, "physics");
  EXPECT_EQ(b.texts(), (std::vector<std::string>{"Female V physics", "IN BUILD", description}));
  EXPECT_EQ(b.hover_of(female, "physics", "IN BUILD"), kInBuildHover);

  // An NPC group by its catalogue label.
  const BodyGroup npc = body_group_of(red4::GAME_BODIES.back().depot_path);
  b.frame(npc, "physics");
  // The chip's text in the middle is left unchecked, as no step here sets this group's ticks.
  const std::vector<std::string> npc_texts = b.texts();
  ASSERT_EQ(npc_texts.size(), 3u);
  EXPECT_EQ(npc_texts[0], body_group_label(npc) + " physics");
  EXPECT_EQ(npc_texts[2], body_group_description(npc));
}

TEST(GroupBannerHeading, TheHoverTellsWhatTheGroupShares) {
  const BodyGroup npc = body_group_of(red4::GAME_BODIES.back().depot_path);
  const struct {
    BodyGroup group;
    std::string heading;
    std::string_view hover;
  } cases[] = {
      {BodyGroup::female_v(), "Female V wardrobe",
       "Female V's plain, small and big breast bodies (and imported bodies that replace them) share one wardrobe and "
       "one set of physics in game."},
      {BodyGroup::male_v(), "Male V wardrobe",
       "Male V's body (and imported bodies that replace it) has one wardrobe and one set of physics in game."},
      {npc, body_group_label(npc) + " wardrobe",
       "Every NPC that wears this game body (or an imported body that replaces it) changes with it."},
  };
  gui::testing::HeadlessWindow window{{420.0f, 120.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    // The hover must read the same whether the group is ticked or not; only the chip follows
    // `included`.
    for (const bool included : {false, true}) {
      auto draw = [&] { group_banner_heading(c.group, "wardrobe", included); };
      window.frame(draw);
      // Both will point into the rows of the frame just drawn, so their rectangles are read before
      // the next window.frame call.
      const gui::WidgetRow* heading = nullptr;
      const gui::WidgetRow* chip = nullptr;
      for (const gui::WidgetRow& row : window.widgets().rows) {
        if (row.value == c.heading) heading = &row;
        if (row.value == in_build_chip_look(included).text) chip = &row;
      }
      ASSERT_TRUE(heading && chip);
      EXPECT_NEAR(chip->rect.max.x, 420.0f, 1.0f) << "the chip stands at the row's right end";
      // The chip is centred on the heading's line.
      EXPECT_NEAR(chip->rect.center().y, heading->rect.center().y, 1.0f);
      window.push(gui::PointerMoved{heading->rect.center()});
      window.frame(draw);
      window.frame(draw);
      std::string hover;
      for (const gui::WidgetRow& row : window.widgets().rows)
        if (row.layer && row.layer->order == gui::kLayerTooltip && row.value) hover = *row.value;
      EXPECT_EQ(hover, c.hover);
      // All cases share one window, so the pointer leaves and a frame passes before the next
      // heading; otherwise this tooltip could still be up when its rows are searched.
      window.push(gui::PointerGone{});
      window.frame(draw);
    }
  }
}

}  // namespace tvl::app::bodies::group_banner_test
