/*
 * Checks how a profile's sliders are sorted into sections, labelled and drawn. The grouping and
 * label tests call plain functions on profiles made in memory. The section tests draw into a
 * headless window, whose widget rows from the last frame can be searched, and share a fixture
 * holding the profile, the hidden ids, the slider values and the changed flag. They depend on a
 * side effect of drawing: a slider in an open section enters its default into the values when it
 * has no entry there.
 */
#include "app/bodies/body_tab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/headless.h"

namespace tvl::app::bodies::body_tab_test {

config::Slider slider(std::string id, std::optional<std::string> group, float def = 0.0f,
                      std::optional<std::string> description = {}) {
  config::Slider s;
  // The label is built from the id before the next line moves the id away.
  s.label = "L " + id;
  s.id = std::move(id);
  s.group = std::move(group);
  s.default_value = def;
  s.description = std::move(description);
  s.min = -1.0f;
  s.max = 1.0f;
  return s;
}

config::Profile profile_of(std::vector<config::Slider> sliders) {
  config::Profile p;
  p.name = "body";
  p.slider = std::move(sliders);
  return p;
}

TEST(SliderGroups, FirstAppearanceGeneralAndHiddenSliders) {
  const config::Profile none = profile_of({slider("a", {}), slider("b", {})});
  EXPECT_EQ(slider_groups(none, {}), (std::vector<std::string>{"General"}));

  const config::Profile mixed = profile_of({slider("w", "Waist"), slider("c", "Chest"), slider("g", {}),
                                            slider("w2", "Waist"), slider("g2", "General"), slider("h", "Hips")});
  // The ungrouped "g" and the "General" of "g2" fall into one section, placed where "g" stands.
  EXPECT_EQ(slider_groups(mixed, {}), (std::vector<std::string>{"Waist", "Chest", "General", "Hips"}));
  const std::vector<std::string> hidden = {"w", "h"};
  // Hidden sliders do not count for the order: without "w", Waist first appears at "w2", behind
  // "g", and Hips is left with no slider at all.
  EXPECT_EQ(slider_groups(mixed, hidden), (std::vector<std::string>{"Chest", "General", "Waist"}));
  const std::vector<std::string> all = {"a", "b"};
  EXPECT_TRUE(slider_groups(none, all).empty());
  EXPECT_TRUE(slider_groups(profile_of({}), {}).empty());
}

TEST(SliderLabels, MovedBeyondATenThousandth) {
  const config::Slider s = slider("lift", {}, 0.5f, "Raises it.");
  // 0.50005 is 0.00005 away from the default 0.5 and counts as unmoved; 0.501 is 0.001 away and
  // gets the mark.
  EXPECT_EQ(slider_label_text(s, 0.50005f), "L lift");
  EXPECT_EQ(slider_label_text(s, 0.501f), "> L lift");
  EXPECT_EQ(slider_label_hover(s), "Raises it.\n\nDouble-click to reset.");
  EXPECT_EQ(slider_label_hover(slider("x", {})), "Double-click to reset.");
}

struct Sections {
  gui::testing::HeadlessWindow window{{380.0f, 1200.0f}};
  config::Profile profile = profile_of({slider("w", "Waist", 0.5f), slider("c", "Chest"), slider("w2", "Waist"),
                                        slider("hidden", "Secret")});
  std::vector<std::string> hidden = {"hidden"};
  morph::SliderValues values;
  bool changed = false;
  void draw() { show_slider_sections(hidden, values, profile, changed); }
  void frame() {
    // Cleared before drawing, so afterwards the flag speaks for this frame alone.
    changed = false;
    window.frame([&] { draw(); });
  }
  std::vector<std::string> rows_of(std::string_view role) {
    std::vector<std::string> out;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == role) out.push_back(row.label ? *row.label : row.value.value_or(""));
    return out;
  }
};

TEST(SliderSections, SectionsRowsAndDefaultsOnFirstDraw) {
  Sections s;
  s.frame();
  EXPECT_EQ(s.rows_of("disclosuretriangle"), (std::vector<std::string>{"Waist", "Chest"}));
  // "w2" comes before "c" although the profile lists it later, since rows follow their section.
  EXPECT_EQ(s.rows_of("slider"), (std::vector<std::string>{"L w", "L w2", "L c"}));
  EXPECT_EQ(s.values.size(), 3u);
  EXPECT_FLOAT_EQ(s.values.at("w"), 0.5f);
  EXPECT_FALSE(s.values.contains("hidden"));
  EXPECT_FALSE(s.changed);
  EXPECT_NE(s.window.find("L w", "spinbutton"), nullptr);
}

TEST(SliderSections, AMovedSliderIsMarkedAndADoubleClickResetsIt) {
  Sections s;
  s.values["c"] = 0.4f;
  s.frame();
  auto labels = s.rows_of("label");
  EXPECT_NE(std::ranges::find(labels, "> L c"), labels.end());
  // The position is taken from the frame just drawn, and both clicks use it, so they land on one
  // spot and form a double click.
  const gui::Vec2 at = s.window.find("L c", "slider")->rect.center();
  bool any = false;
  auto draw = [&] {
    s.changed = false;
    s.draw();
    // One click may draw several times and each draw clears the flag, so it is gathered over all
    // of them.
    any |= s.changed;
  };
  s.window.click(at, draw);
  s.window.click(at, draw);
  EXPECT_FLOAT_EQ(s.values.at("c"), 0.0f);
  EXPECT_TRUE(any);
  s.frame();
  labels = s.rows_of("label");
  EXPECT_NE(std::ranges::find(labels, "L c"), labels.end());
  EXPECT_EQ(std::ranges::find(labels, "> L c"), labels.end());
}

TEST(SliderSections, AFoldedSectionInsertsNothing) {
  Sections s;
  s.frame();
  // The widget id exists only after a first frame, and the queued request is acted on in the frame
  // that follows.
  s.window.context().recorder().queue_request({s.window.find("Chest", "disclosuretriangle")->id, gui::AccessAction::Click});
  s.frame();
  // The first frame already stored "c" while Chest was open, so the map is emptied to see what a
  // draw with Chest folded puts in.
  s.values.clear();
  s.frame();
  EXPECT_FALSE(s.values.contains("c"));
  EXPECT_TRUE(s.values.contains("w"));
  EXPECT_EQ(s.window.find("L c", "slider"), nullptr);
}

}  // namespace tvl::app::bodies::body_tab_test
