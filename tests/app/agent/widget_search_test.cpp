/*
 * Checks how widgets are looked up by label and role and how the hits are written as JSON, both
 * for rows drawn in a window and for list rows scrolled out of it. Labels are normalised before
 * they are compared and roles are compared loosely; the searches for widgets and list rows build
 * on both rules. The JSON tests then cover the whole path, from a window's rows plus a full list
 * down to the finished object. All input is built by hand, so no window is opened.
 */
#include "app/kit/agent/widget_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tvl::app::agent::widget_search_test {

using Text = std::optional<std::string>;

// The rectangle follows from the id: 100 wide, 16 high, with its top at 20 times the id. Id 1
// spans y 20 to 36 and id 2 spans 40 to 56, so rows with different ids do not overlap. The
// interact rectangle equals it, which stands for a widget that is not clipped.
gui::WidgetRow widget(uint64_t id, std::string role, Text label, Text value = std::nullopt) {
  gui::WidgetRow row;
  row.id = id;
  row.role = std::move(role);
  row.label = std::move(label);
  row.value = std::move(value);
  row.rect = {{10.0f, 20.0f * static_cast<float>(id)}, {110.0f, 20.0f * static_cast<float>(id) + 16.0f}};
  row.interact_rect = row.rect;
  return row;
}

// The matches refer to rows of the searched vector, which must outlive them. Their order is kept,
// so a comparison also checks the order of the results.
std::vector<uint64_t> ids(const std::vector<std::reference_wrapper<const gui::WidgetRow>>& rows) {
  std::vector<uint64_t> out;
  for (const gui::WidgetRow& row : rows) out.push_back(row.id);
  return out;
}

TEST(NormalizeLabel, TrimsThePointerPairsAndLowerCases) {
  // A pointer is stripped only with whitespace after it, and repeatedly: "> > x" loses both, while
  // ">> x" keeps both because the first is followed by another one. Trimming covers no-break and
  // em spaces, and lower-casing goes beyond ASCII.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"> > x", "x"},
      {">> x", ">> x"},
      {"  \t> Save As...\u00a0 ", "save as..."},
      {"\u2003> >  Include Jacket \n", "include jacket"},
      {"ÉTÉ", "été"},
      {"   ", ""},
  };
  for (const auto& [label, normalized] : cases) EXPECT_EQ(normalize_label(label), normalized) << label;
}

TEST(RoleMatches, EqualOrPrefixOrSuffixAfterDroppingSpacesHyphensAndUnderscores) {
  struct Case {
    Text query;
    std::string_view role;
    bool matches;
  };
  // "text" sits in the middle of "multilinetextinput", so it is neither prefix nor suffix and
  // fails, while "input" ends the same role and matches. A query made only of dropped characters
  // becomes empty and matches like a missing one.
  const Case cases[] = {
      {"text", "textinput", true},           {"text", "multilinetextinput", false},
      {"input", "textinput", true},          {"input", "multilinetextinput", true},
      {"check box", "checkbox", true},       {"check_box", "checkbox", true},
      {"Check-Box", "checkbox", true},       {"button", "button", true},
      {"button", "defaultbutton", true},     {"button", "radiobutton", true},
      {"buttons", "button", false},          {"box", "combobox", true},
      {" _- ", "slider", true},              {std::nullopt, "label", true},
      {"tab", "label", false},
  };
  for (const Case& c : cases) EXPECT_EQ(role_matches(c.role, c.query), c.matches) << c.query.value_or("<none>") << " / " << c.role;
}

TEST(MatchWidgets, ExactMatchesFirstThenByPartUnlessExactIsAsked) {
  const std::vector<gui::WidgetRow> rows{widget(1, "button", "Save"), widget(2, "button", "Save As..."),
                                         widget(3, "label", std::nullopt, "Saved 3 bodies"),
                                         widget(4, "checkbox", "Include Save")};
  struct Case {
    Text label, role;
    bool exact;
    std::vector<uint64_t> found;
  };
  // "save" equals row 1, so rows that merely contain it are left out; "sav" equals none, so rows 1
  // and 2 match by part, or nothing when exact is asked. A blank label sets no condition, and the
  // role stays loose even in an exact search: "check" still finds the checkbox.
  const Case cases[] = {
      {"save", "button", false, {1}},
      {"sav", "button", false, {1, 2}},
      {"sav", "button", true, {}},
      {"> Save", std::nullopt, false, {1}},
      {"saved 3", std::nullopt, false, {3}},  // a plain label is found through its value
      {"Saved 3 Bodies", "label", true, {3}},
      {std::nullopt, "button", false, {1, 2}},
      {"  ", "check", true, {4}},
      {"nothing", std::nullopt, false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(match_widgets(rows, c.label, c.role, c.exact)), c.found) << c.label.value_or("<none>");
}

TEST(ListRows, CandidatesAndTheFirstMatchingRowExactThenByPart) {
  const std::vector<ListRow> rows{{"Jacket Long", true, 0}, {"Jacket", true, 1}, {"Boots", true, 2}};
  // A row whose flag is true stands for two widgets, the list item and then its checkbox, labelled
  // "Include" plus the row's label. With the flag false only one candidate is left.
  EXPECT_EQ(list_row_candidates(rows[1]).at(1).label, "Include Jacket");
  EXPECT_EQ(list_row_candidates({"Boots", false, 0}).size(), 1u);
  EXPECT_TRUE(row_matches_query(list_row_candidates(rows[2]), "check box", "include boots", true));
  // Label and role must fit the same candidate: "include boots" belongs to the checkbox, not to
  // the list item.
  EXPECT_FALSE(row_matches_query(list_row_candidates(rows[2]), "listitem", "include boots", true));
  // Rows are tried in list order, so by part "Jacket Long" at index 0 wins over the equal label at
  // index 1. offscreen_list_row below looks for an equal label in the whole list first and so
  // picks index 1.
  EXPECT_EQ(first_matching_list_row(rows, "jacket", std::nullopt, false)->index, 0u);
  EXPECT_EQ(first_matching_list_row(rows, "jacket", std::nullopt, true)->index, 1u);
  EXPECT_EQ(offscreen_list_row(rows, "> JACKET", std::nullopt)->index, 1u);  // exact first
  EXPECT_EQ(offscreen_list_row(rows, "oot", "listitem")->index, 2u);        // then by part
  // Without a usable label no row is chosen, unlike match_widgets, where a blank label leaves the
  // role to decide.
  EXPECT_FALSE(offscreen_list_row(rows, " ", std::nullopt));
  EXPECT_FALSE(offscreen_list_row(rows, std::nullopt, std::nullopt));
  EXPECT_FALSE(offscreen_list_row(rows, "hat", std::nullopt));
}

TEST(WidgetsJson, KeysInOrderAndNonFiniteNumbersAsNull) {
  gui::WidgetRow row = widget(9, "slider", "Weight");
  row.number = std::numeric_limits<double>::quiet_NaN();
  // JSON has no infinity or NaN. Only the end that is not finite turns into null, so the range
  // keeps its two elements.
  row.range = std::pair{0.0, std::numeric_limits<double>::infinity()};
  row.toggled = false;
  row.rect = {{0.1f, 2.0f}, {10.1f, 6.0f}};
  row.interact_rect = {};  // scrolled away: not visible, centre of the whole rectangle
  const Json object = widgets_json(row, "settings");
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"window", "id", "role", "label", "value", "number", "range", "toggled",
                                            "enabled", "visible", "rect", "center"}));
  EXPECT_EQ(object["window"], "settings");
  // The slider has no value text, yet the key is written with null, so the set of keys stays the
  // same.
  EXPECT_TRUE(object["value"].is_null());
  EXPECT_TRUE(object["number"].is_null());
  EXPECT_EQ(object["range"], Json::parse("[0.0, null]"));
  EXPECT_EQ(object["toggled"], false);
  EXPECT_EQ(object["visible"], false);
  // Floats are widened to double without rounding, so the result is the double nearest to nothing
  // shorter than 0.1f itself, not 0.1. The width is subtracted as float before it is widened.
  EXPECT_EQ(object["rect"]["x"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(object["rect"]["w"].get<double>(), static_cast<double>(10.1f - 0.1f));
  EXPECT_EQ(object["center"], Json::array({static_cast<double>(gui::widget_center(row).x), 4.0}));
  row.rect.min.y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(widgets_json(row, "main")["rect"]["y"].is_null());
}

TEST(FindWidgetsJson, OffscreenRowsOfAGarmentListTwoPerRowByPartAndNoneForARowOnScreen) {
  gui::WindowWidgets widgets;
  widgets.size = {760.0f, 594.0f};
  widgets.pixels_per_point = 1.5f;
  widgets.rows = {widget(1, "listitem", "Jacket"), widget(2, "checkbox", "Include Jacket"),
                  widget(3, "button", "Scan")};
  const std::vector<ListRow> list{{"Jacket", true, 0}, {"Boots", true, 1}, {"Jacket Long", true, 2}};

  const Json all = find_widgets_json(widgets, "wardrobe", list, std::nullopt, std::nullopt, false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : all.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"window", "size", "pixels_per_point", "embedded", "origin", "count", "widgets"}));
  EXPECT_EQ(all["size"], Json::array({760.0, 594.0}));
  EXPECT_EQ(all["pixels_per_point"], 1.5);
  EXPECT_TRUE(all["origin"].is_null());
  // Three widgets on screen plus two entries each for Boots and Jacket Long. The Jacket row is
  // already on screen and is not listed a second time.
  ASSERT_EQ(all["count"], 7);
  // An offscreen entry has no id or rectangle, since nothing was drawn for it; "row" gives its
  // index in the list.
  EXPECT_EQ(all["widgets"][3],
            Json::parse(R"({"window":"wardrobe","role":"listitem","label":"Boots","visible":false,"offscreen":true,"row":1,"enabled":true})"));
  EXPECT_EQ(all["widgets"][4]["label"], "Include Boots");
  EXPECT_EQ(all["widgets"][4]["role"], "checkbox");
  EXPECT_EQ(all["widgets"][5]["label"], "Jacket Long");
  EXPECT_EQ(all["widgets"][6]["row"], 2);

  // exact on screen, still by part offscreen; the Jacket row is on screen
  const Json exact = find_widgets_json(widgets, "wardrobe", list, "jacket", "listitem", true);
  // The role keeps the checkboxes out, which leaves the Jacket list item on screen and the list
  // item of Jacket Long.
  ASSERT_EQ(exact["count"], 2);
  EXPECT_EQ(exact["widgets"][0]["id"], 1);
  EXPECT_EQ(exact["widgets"][1]["label"], "Jacket Long");
  EXPECT_EQ(exact["widgets"][1]["offscreen"], true);
  EXPECT_EQ(find_widgets_json(widgets, "wardrobe", list, "hat", std::nullopt, false)["count"], 0);
}

}  // namespace tvl::app::agent::widget_search_test
