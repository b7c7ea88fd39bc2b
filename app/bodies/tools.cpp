// Body and slider tools, their lookups and their rows.
#include "app/bodies/tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/body_rows.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/base/status_row.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"

namespace tvl::app::bodies {

namespace {

namespace fs = std::filesystem;

// The sliders of the active profile; empty without one.
std::span<const config::Slider> active_sliders(const App& app) {
  // The span views the profile's own slider list instead of copying it, so it is good only while
  // that profile stays in place; take it afresh after anything that loads the sets again.
  const config::Profile* profile = active_profile(app);
  if (!profile) return {};
  return profile->slider;
}

// The index an agent wrote: at most one leading "+", then one or more ASCII digits and
// nothing else, within 64 bits.
std::optional<uint64_t> body_index_text(std::string_view text) {
  // std::from_chars takes no leading plus, so one is stripped here. "+7" gives 7, while "++7"
  // keeps a plus and fails the digit test below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit limit and ends
  // here as "not an index", so the caller goes on to try the text as a label.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// [SECTION] Tools

mcp::ToolReply list_bodies_tool(App& app, const Json&) {
  Json rows = Json::array();
  // The position handed to the row is the same number find_body_by_argument takes as an index, so
  // this loop has to keep list order.
  for (size_t position = 0; position < app.body_list.entries.size(); ++position)
    rows.push_back(body_list_row(app, app.body_list.entries[position], position));
  return agent::json_reply(rows);
}

mcp::ToolReply set_active_body_tool(App& app, const Json& arguments) {
  auto text = agent::required_text_argument(arguments, "body");
  if (!text) return std::unexpected(std::move(text.error()));
  // The lookup returns a copy of the entry, so it stays valid even if the body list changes during
  // the call that uses it.
  const std::optional<BodyEntry> entry = find_body_by_argument(app, *text);
  if (!entry) return std::unexpected(fmt::format("no body matches `{}`; see list_bodies", *text));
  return agent::text_reply(agent::outcome_reply_text(app, tick_body(app, *entry, true).outcome, agent::StatusAnswer::Message));
}

mcp::ToolReply select_body_tool(App& app, const Json& arguments) {
  // The busy check comes before the argument is read, so a call during other work gets the busy
  // refusal even when its `body` is missing or unknown.
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  auto text = agent::required_text_argument(arguments, "body");
  if (!text) return std::unexpected(std::move(text.error()));
  std::optional<BodyEntry> entry = find_body_by_argument(app, *text);
  if (!entry) return std::unexpected(fmt::format("no body matches `{}`; see list_bodies", *text));
  return agent::outcome_reply(app, load_body(app, std::move(*entry)), agent::StatusAnswer::Reply);
}

mcp::ToolReply list_slider_sets_tool(App& app, const Json&) {
  Json rows = Json::array();
  // These positions index the full list of slider sets, not the filtered one. That is what lets
  // slider_set_row compare them with the selected index.
  for (const size_t position : slider_sets_for_body(app))
    rows.push_back(slider_set_row(app.shaping.slider_sets, app.shaping.selected_slider_set, position));
  return agent::json_reply(rows);
}

mcp::ToolReply select_slider_set_tool(App& app, const Json& arguments) {
  auto name = agent::required_text_argument(arguments, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  // The name is searched only among the sets that fit the loaded body, so a set of the same name
  // for another body is never picked. Without a loaded body the list is empty and every name is
  // refused.
  const std::vector<size_t> for_body = slider_sets_for_body(app);
  const std::optional<size_t> found = find_slider_set_by_name(app.shaping.slider_sets, for_body, *name);
  if (!found) return std::unexpected(fmt::format("no slider set `{}` for this body", *name));
  // The selection has to be stored first, because prepare_slider_set applies whichever set is
  // selected at that moment.
  select_slider_set(app.shaping, found);
  return agent::outcome_reply(app, prepare_slider_set(app), agent::StatusAnswer::Reply);
}

mcp::ToolReply reload_slider_sets_tool(App& app, const Json&) {
  const std::optional<size_t> selected = reload_slider_sets_keeping_selection(app);
  // The reload only chooses the selection; this step applies it to the body. Its outcome goes to
  // show_outcome and not into the reply, so a set that does not fit still gets the JSON answer
  // below.
  show_outcome(app, prepare_slider_set(app));

  Json answer = Json::object();
  // Counts every loaded set, including those for other bodies, so it can exceed the number of rows
  // list_slider_sets returns.
  answer["slider_sets"] = app.shaping.slider_sets.size();
  answer["errors"] = app.shaping.slider_set_errors;
  // The index was returned by the reload, so it refers to the newly loaded list; one remembered
  // from before the reload could name a different set.
  answer["selected"] = selected ? Json(app.shaping.slider_sets[*selected].config.name) : Json(nullptr);
  return agent::json_reply(answer);
}

mcp::ToolReply get_sliders_tool(App& app, const Json&) { return agent::json_reply(get_sliders_rows(app)); }

mcp::ToolReply set_sliders_tool(App& app, const Json& arguments) {
  const config::Profile* profile = active_profile(app);
  if (!profile) return std::unexpected(std::string("no slider set is active; load a body first"));
  const Json* values = agent::find_argument(arguments, "values");
  if (!values || !values->is_object()) return std::unexpected(std::string("missing object argument `values`"));

  // a value that is not a number goes in as NaN, which the store refuses and names; a number
  // past the f32 range saturates first, so it clamps to the slider's range like any other
  std::vector<std::pair<std::string, float>> numbers;
  numbers.reserve(values->size());
  for (const auto& [id, value] : values->items()) {
    const std::optional<float> number = agent::number_value(value);
    float stored = number.value_or(std::numeric_limits<float>::quiet_NaN());
    // NaN is not infinite and passes through untouched, to be refused by the store. Copying the
    // sign keeps the direction: minus infinity becomes the lowest finite float and so clamps to
    // the slider's minimum, not its maximum.
    if (std::isinf(stored)) stored = std::copysign(std::numeric_limits<float>::max(), stored);
    numbers.emplace_back(id, stored);
  }
  // Unknown ids do not stop the call: the values that match are stored and the rest come back by
  // name. The whole batch goes in before after_slider_change, which therefore runs once and not
  // per slider.
  const std::vector<std::string> unmatched = set_slider_values(app.shaping, numbers);
  after_slider_change(app);

  // Object keys are distinct, so the difference is the number of accepted ids: three keys with one
  // unknown give "set 2 sliders". A slider given the value it already had counts too.
  std::string answer = fmt::format("set {} sliders", values->size() - unmatched.size());
  if (!unmatched.empty()) answer += fmt::format("; unknown or non-numeric: {}", fmt::join(unmatched, ", "));
  return agent::text_reply(std::move(answer));
}

mcp::ToolReply reset_sliders_tool(App& app, const Json& arguments) {
  if (!app.shaping.selected_slider_set) return std::unexpected(std::string("no slider set is active"));
  const std::vector<std::string> ids = agent::text_list_argument(arguments, "ids");
  const std::optional<std::string> group = agent::optional_text_argument(arguments, "group");
  const std::span<const config::Slider> sliders = active_sliders(app);
  // Ids and group are both checked before anything is reset, so one bad name leaves every slider
  // as it was. Without an active profile the slider list is empty and the first id given is
  // refused.
  if (const auto unknown = first_unknown_slider_id(ids, sliders))
    return std::unexpected(fmt::format("unknown slider `{}`; see get_sliders", *unknown));
  if (group && !slider_group_exists(sliders, *group))
    return std::unexpected(fmt::format("no slider group `{}`; see get_sliders", *group));

  const size_t resets = reset_sliders(app.shaping, SliderPick{ids, group});
  after_slider_change(app);
  // The second half speaks of the whole body, not of the sliders just reset: after resetting one
  // group, a moved slider in another group still gives "still modified".
  return agent::text_reply(fmt::format("{} sliders reset; the body is {}modified", resets,
                                       body_has_moved_sliders(app) ? "still " : "no longer "));
}

// [SECTION] Lookups

std::optional<BodyEntry> find_body_by_argument(const App& app, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A valid index wins over a label made of the same digits. An index past the end is no error
  // here: with five bodies, "12" falls through and can still match a body labelled "12".
  if (const auto index = body_index_text(trimmed); index && *index < app.body_list.entries.size()) return app.body_list.entries[*index];

  const std::string label_key = to_lower(trimmed);
  for (const BodyEntry& entry : app.body_list.entries)
    if (to_lower(entry.label) == label_key) return entry;

  // the depot path as passed: blanks around it are part of the path
  const std::string path_key = red4::normalize_depot_path(text);
  // Both sides are normalised, so two spellings of a path match when they normalise to the same
  // text. Paths come last, so a label that matches takes precedence.
  for (const BodyEntry& entry : app.body_list.entries)
    if (red4::normalize_depot_path(entry.depot_path) == path_key) return entry;
  return std::nullopt;
}

bool slider_selected_for_reset(std::span<const std::string> ids, const std::optional<std::string>& group,
                               const config::Slider& slider) {
  // Builds the same kind of pick that reset_sliders_tool passes to reset_sliders, which keeps both
  // on one selection rule.
  return slider_picked(SliderPick{{ids.begin(), ids.end()}, group}, slider);
}

const config::Slider* find_slider_by_id(std::span<const config::Slider> sliders, std::string_view id) {
  // The pointer returned leads into the caller's span and lives no longer than its storage. If two
  // sliders share an id, the first one is found.
  for (const config::Slider& slider : sliders)
    if (agent::names_equal_exact(slider.id, id)) return &slider;
  return nullptr;
}

std::optional<std::string> first_unknown_slider_id(std::span<const std::string> ids,
                                                   std::span<const config::Slider> sliders) {
  // An empty `ids` passes as having nothing unknown, which lets a reset name only a group, or
  // nothing at all.
  for (const std::string& id : ids)
    if (!find_slider_by_id(sliders, id)) return id;
  return std::nullopt;
}

bool slider_group_exists(std::span<const config::Slider> sliders, std::string_view group) {
  return std::any_of(sliders.begin(), sliders.end(), [&](const config::Slider& slider) {
    // A slider without a group is compared under the default group's name, so "general" matches
    // it. With no sliders the answer is false for every group.
    return agent::names_equal_caseless(slider.group ? std::string_view(*slider.group) : kDefaultSliderGroup, group);
  });
}

std::optional<size_t> find_slider_set_by_name(std::span<const config::SliderConfig> sets,
                                              std::span<const size_t> positions, std::string_view name) {
  // What comes back is the index into `sets`, not the place within `positions`: with positions 2
  // and 5 and a match on the second, the result is 5. Each position must lie below the size of
  // `sets`; nothing here checks it.
  for (const size_t position : positions)
    if (agent::names_equal_exact(sets[position].config.name, name)) return position;
  return std::nullopt;
}

// [SECTION] Rows and state keys

Json slider_json(const App& app, const config::Slider& slider, const morph::SliderValues& values) {
  const auto stored = values.find(slider.id);
  const float value = stored == values.end() ? slider.default_value : stored->second;
  const auto& hidden = app.shaping.unavailable_sliders;
  Json row = Json::object();
  row["id"] = slider.id;
  row["label"] = slider.label;
  // The row shows null for a slider without a group, although the group lookups accept the default
  // group's name for it.
  row["group"] = slider.group ? Json(*slider.group) : Json(nullptr);
  row["min"] = json_f32(slider.min);
  row["max"] = json_f32(slider.max);
  row["default"] = json_f32(slider.default_value);
  row["value"] = json_f32(value);
  // A hidden slider still gets its row and value; only this flag tells it apart.
  row["hidden"] = std::find(hidden.begin(), hidden.end(), slider.id) != hidden.end();
  return row;
}

Json get_sliders_rows(const App& app) {
  Json rows = Json::array();
  // Gathered once for all rows, so every row reads from the same set of values.
  const morph::SliderValues values = slider_values_with_defaults(app.shaping);
  for (const config::Slider& slider : active_sliders(app)) rows.push_back(slider_json(app, slider, values));
  return rows;
}

Json slider_set_row(std::span<const config::SliderConfig> sets, std::optional<size_t> selected, size_t position) {
  Json row = Json::object();
  row["name"] = sets[position].config.name;
  row["path"] = agent::path_text(sets[position].path);
  // An empty optional never equals a position, so without a selection every row says false.
  row["selected"] = selected == position;
  return row;
}

Json loaded_body_state_json(const App& app) {
  if (!app.shaping.loaded) return nullptr;
  const BodyEntry& entry = app.shaping.loaded->entry;
  Json body = Json::object();
  body["label"] = entry.label;
  body["depot_path"] = entry.depot_path;
  body["imported"] = entry.imported.has_value();
  body["modified"] = body_has_moved_sliders(app);
  body["loading"] = app.body_list.loading;
  return body;
}

Json slider_set_state_json(const App& app) {
  // The stored index is checked against the list before use, so one past its end reads as no
  // selection instead of reaching outside the list.
  if (!app.shaping.selected_slider_set || *app.shaping.selected_slider_set >= app.shaping.slider_sets.size()) return nullptr;
  const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
  Json object = Json::object();
  object["name"] = set.config.name;
  // This is the set's folder, whereas `path` in slider_set_row is its file, so the two texts are
  // not interchangeable.
  object["path"] = agent::path_text(set.folder);
  object["profile"] = app.shaping.profile_index < set.profile.size() ? Json(set.profile[app.shaping.profile_index].name) : Json(nullptr);
  return object;
}

Json modified_bodies_json(const App& app) {
  Json labels = Json::array();
  // Labels are not made unique: two modified bodies with the same label appear twice.
  for (const BodyEntry& entry : app.body_list.entries)
    if (is_body_modified(app, entry)) labels.push_back(entry.label);
  return labels;
}

std::span<const agent::ToolRow> tool_rows() {
  // The table must be static because the returned span points into it; an ordinary local array
  // would be gone once the function returns.
  static constexpr agent::ToolRow kRows[] = {
      {"list_bodies", list_bodies_tool},
      {"select_body", select_body_tool},
      {"set_active_body", set_active_body_tool},
      {"list_slider_sets", list_slider_sets_tool},
      {"select_slider_set", select_slider_set_tool},
      {"reload_slider_sets", reload_slider_sets_tool},
      {"get_sliders", get_sliders_tool},
      {"set_sliders", set_sliders_tool},
      {"reset_sliders", reset_sliders_tool},
  };
  return kRows;
}

}  // namespace tvl::app::bodies
