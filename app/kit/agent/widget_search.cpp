// Widget search: label and role matching, the virtual list rows and ui_find's objects.
#include "app/kit/agent/widget_search.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/text.h"

namespace tvl::app::agent {

namespace {

// The role query as compared: lower case, without spaces, hyphens and underscores.
std::string compact_role(std::string_view query) {
  // Only the query is folded here, so "Check Box" and "check-box" both become "checkbox". A query
  // made of separators alone ends up empty, which role_matches_compact takes as no restriction.
  std::string out;
  for (const char c : to_lower(query))
    if (c != ' ' && c != '-' && c != '_') out.push_back(c);
  return out;
}

// The recorded role is compared as it stands, so it has to be lower case and free of separators
// already. Testing both ends lets "box" or "check" find "checkbox" and "item" find "listitem",
// while text from the middle of a role finds nothing.
bool role_matches_compact(std::string_view role, std::string_view compact) {
  if (compact.empty()) return true;
  return role.starts_with(compact) || role.ends_with(compact);
}

// True when the normalised label or value of `row` satisfies `test`.
template <typename Test>
bool label_or_value(const gui::WidgetRow& row, Test test) {
  // A missing label or value is skipped rather than tested as empty text, and the value is tried
  // only when the label fails.
  return (row.label && test(normalize_label(*row.label))) || (row.value && test(normalize_label(*row.value)));
}

// JSON has no notation for NaN or infinity, so such numbers become null.
Json number_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

std::string normalize_label(std::string_view label) {
  // Trimming comes first because leading blanks would hide the "> " marks from the loop, and again
  // afterwards for blanks behind the last mark: "  > > Save " becomes "> > Save", then "Save",
  // then "save". White space inside the label is kept.
  std::string_view text = trim_white_space(label);
  while (text.starts_with("> ")) text.remove_prefix(2);
  return to_lower(trim_white_space(text));
}

bool role_matches(std::string_view role, const std::optional<std::string>& query) {
  return !query || role_matches_compact(role, compact_role(*query));
}

// The results refer to elements of `rows`, so that vector must outlive them and stay unchanged
// while they are used.
std::vector<std::reference_wrapper<const gui::WidgetRow>> match_widgets(const std::vector<gui::WidgetRow>& rows,
                                                                        const std::optional<std::string>& label,
                                                                        const std::optional<std::string>& role,
                                                                        bool exact) {
  // Compacted once here rather than through role_matches, which would fold the query again for
  // each row.
  const std::string compact = role ? compact_role(*role) : std::string();
  std::vector<std::reference_wrapper<const gui::WidgetRow>> kept;
  for (const gui::WidgetRow& row : rows)
    if (role_matches_compact(row.role, compact)) kept.emplace_back(row);
  const std::string wanted = label ? normalize_label(*label) : std::string();
  // A label that normalises to nothing counts as no label, so every row of the role is returned,
  // even with `exact` set.
  if (wanted.empty()) return kept;
  std::vector<std::reference_wrapper<const gui::WidgetRow>> exact_matches;
  for (const gui::WidgetRow& row : kept)
    if (label_or_value(row, [&](const std::string& text) { return text == wanted; })) exact_matches.emplace_back(row);
  // An exact hit shuts out partial ones: with rows "Save" and "Save as", the query "save" gives
  // just the first. With `exact` set, an empty result is final.
  if (exact || !exact_matches.empty()) return exact_matches;
  std::vector<std::reference_wrapper<const gui::WidgetRow>> by_part;
  for (const gui::WidgetRow& row : kept)
    if (label_or_value(row, [&](const std::string& text) { return text.find(wanted) != std::string::npos; }))
      by_part.emplace_back(row);
  return by_part;
}

std::vector<ListCandidate> list_row_candidates(const ListRow& row) {
  // The roles are views of string literals, so candidates may outlive `row`; the labels are copies
  // of its text.
  std::vector<ListCandidate> candidates{{"listitem", row.text}};
  if (row.include_box) candidates.push_back({"checkbox", "Include " + row.text});
  return candidates;
}

bool row_matches_query(const std::vector<ListCandidate>& candidates, const std::optional<std::string>& role,
                       std::string_view normalized_label, bool exact) {
  // Role and label must hold for the same candidate. For a row "Shirt" with a box, role "listitem"
  // with "include shirt" fails, because that text belongs to the checkbox candidate.
  return std::any_of(candidates.begin(), candidates.end(), [&](const ListCandidate& candidate) {
    if (!role_matches(candidate.role, role)) return false;
    const std::string label = normalize_label(candidate.label);
    return exact ? label == normalized_label : label.find(normalized_label) != std::string::npos;
  });
}

std::optional<ListRow> first_matching_list_row(const std::vector<ListRow>& rows, std::string_view normalized_label,
                                               const std::optional<std::string>& role, bool exact) {
  for (const ListRow& row : rows)
    if (row_matches_query(list_row_candidates(row), role, normalized_label, exact)) return row;
  return std::nullopt;
}

std::optional<ListRow> offscreen_list_row(const std::vector<ListRow>& rows, const std::optional<std::string>& label,
                                          const std::optional<std::string>& role) {
  if (!label) return std::nullopt;
  const std::string wanted = normalize_label(*label);
  // Empty text is contained in every label, so without this check the partial pass would pick the
  // first row whose role fits.
  if (wanted.empty()) return std::nullopt;
  // The whole list is searched for an exact match before any partial one counts. With rows "Red
  // shirt" and "Shirt", the query "shirt" gives the second row although the first contains it.
  if (auto row = first_matching_list_row(rows, wanted, role, true)) return row;
  return first_matching_list_row(rows, wanted, role, false);
}

Json widgets_json(const gui::WidgetRow& row, std::string_view window) {
  const gui::Vec2 center = gui::widget_center(row);
  // Absent optional fields are written as null instead of being left out, so each widget object
  // has the same keys.
  Json object = Json::object();
  object["window"] = window;
  object["id"] = row.id;
  object["role"] = row.role;
  object["label"] = row.label ? Json(*row.label) : Json(nullptr);
  object["value"] = row.value ? Json(*row.value) : Json(nullptr);
  object["number"] = row.number ? number_json(*row.number) : Json(nullptr);
  object["range"] = row.range ? Json::array({number_json(row.range->first), number_json(row.range->second)}) : Json(nullptr);
  object["toggled"] = row.toggled ? Json(*row.toggled) : Json(nullptr);
  object["enabled"] = row.enabled;
  object["visible"] = gui::is_visible(row);
  // Width and height come from the corners: min (10, 20) and max (110, 50) give w 100 and h 30.
  object["rect"] = Json{{"x", json_f32(row.rect.min.x)},
                        {"y", json_f32(row.rect.min.y)},
                        {"w", json_f32(row.rect.max.x - row.rect.min.x)},
                        {"h", json_f32(row.rect.max.y - row.rect.min.y)}};
  object["center"] = Json::array({json_f32(center.x), json_f32(center.y)});
  return object;
}

Json find_widgets_json(const gui::WindowWidgets& widgets, std::string_view window, const std::vector<ListRow>& list,
                       const std::optional<std::string>& label, const std::optional<std::string>& role, bool exact) {
  const auto matches = match_widgets(widgets.rows, label, role, exact);
  Json listed = Json::array();
  // Labels of the matched widgets, used to keep a list row that is already laid out from being
  // reported again as offscreen. The comparison goes by text alone, so a shown "Shirt" drops that
  // row's listitem but not its "Include Shirt" box.
  std::set<std::string> shown_labels;
  for (const gui::WidgetRow& row : matches) {
    listed.push_back(widgets_json(row, window));
    if (row.label) shown_labels.insert(normalize_label(*row.label));
  }
  std::optional<std::string> wanted = label ? std::optional(normalize_label(*label)) : std::nullopt;
  // Treated as no label, in step with match_widgets, so every candidate of the role passes the
  // text test below.
  if (wanted && wanted->empty()) wanted.reset();
  for (const ListRow& row : list)
    for (const ListCandidate& candidate : list_row_candidates(row)) {
      if (!role_matches(candidate.role, role)) continue;
      const std::string normalized = normalize_label(candidate.label);
      if (shown_labels.contains(normalized)) continue;
      if (wanted && normalized.find(*wanted) == std::string::npos) continue;
      // A row that is not laid out has no geometry, so id, rect and center are missing here; `row`
      // gives its index in the list instead.
      Json object = Json::object();
      object["window"] = window;
      object["role"] = candidate.role;
      object["label"] = candidate.label;
      object["visible"] = false;
      object["offscreen"] = true;
      object["row"] = row.index;
      object["enabled"] = true;
      listed.push_back(std::move(object));
    }
  Json answer = Json::object();
  answer["window"] = window;
  answer["size"] = Json::array({json_f32(widgets.size.x), json_f32(widgets.size.y)});
  answer["pixels_per_point"] = json_f32(widgets.pixels_per_point);
  answer["embedded"] = widgets.embedded;
  answer["origin"] =
      widgets.embedded ? Json::array({json_f32(widgets.origin.x), json_f32(widgets.origin.y)}) : Json(nullptr);
  // Counts laid-out and offscreen entries together, and has to be read before the next line moves
  // `listed` away.
  answer["count"] = listed.size();
  answer["widgets"] = std::move(listed);
  return answer;
}

}  // namespace tvl::app::agent
