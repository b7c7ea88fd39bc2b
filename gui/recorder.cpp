// The widget recorder and the accessibility request queue.
#include "gui/recorder.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tvl::gui {

namespace {

// Frames a request waits for its widget before it is dropped: enough for a widget that
// appears one frame late (a popup opening), short enough that a stale click cannot land on
// a widget drawn much later.
constexpr int kRequestFrames = 3;

int64_t whole(float v) { return static_cast<int64_t>(std::round(static_cast<double>(v))); }

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Button: return "button";
    case Role::Checkbox: return "checkbox";
    case Role::RadioButton: return "radiobutton";
    case Role::TextInput: return "textinput";
    case Role::MultilineTextInput: return "multilinetextinput";
    case Role::PasswordInput: return "passwordinput";
    case Role::Slider: return "slider";
    case Role::SpinButton: return "spinbutton";
    case Role::ComboBox: return "combobox";
    case Role::Tab: return "tab";
    case Role::ListItem: return "listitem";
    case Role::Label: return "label";
    case Role::Canvas: return "canvas";
    case Role::DisclosureTriangle: return "disclosuretriangle";
    case Role::Link: return "link";
    case Role::Image: return "image";
    case Role::ProgressIndicator: return "progressindicator";
    case Role::ColorWell: return "colorwell";
  }
  return "unknown";
}

bool is_visible(const WidgetRow& row) { return row.interact_rect.is_positive(); }

Vec2 widget_center(const WidgetRow& row) { return is_visible(row) ? row.interact_rect.center() : row.rect.center(); }

void sort_widget_rows(std::vector<WidgetRow>& rows) {
  // The key of each row is worked out once and the keys are sorted, then the rows moved into
  // place once: rows are large, keys are not. A row whose top or left is not finite has no
  // whole-number place: it goes after every finite row, those rows ordered by id among
  // themselves. The index last keeps rows of equal keys in their recorded order.
  struct Key {
    bool unplaced;
    int64_t top, left;
    uint64_t id;
    uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  bool sorted = true;
  auto before = [](const Key& a, const Key& b) {
    return std::tie(a.unplaced, a.top, a.left, a.id, a.index) < std::tie(b.unplaced, b.top, b.left, b.id, b.index);
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Rect& rect = rows[i].rect;
    const bool placed = std::isfinite(rect.min.y) && std::isfinite(rect.min.x);
    keys.push_back({!placed, placed ? whole(rect.min.y) : 0, placed ? whole(rect.min.x) : 0, rows[i].id,
                    static_cast<uint32_t>(i)});
    if (i > 0 && before(keys[i], keys[i - 1])) sorted = false;
  }
  if (sorted) return;
  std::sort(keys.begin(), keys.end(), before);
  std::vector<WidgetRow> ordered;
  ordered.reserve(rows.size());
  for (const Key& key : keys) ordered.push_back(std::move(rows[key.index]));
  rows = std::move(ordered);
}

SplitWidgets split_embedded_widgets(WindowWidgets main, const std::map<ViewportId, EmbeddedWindowFrame>& frames) {
  SplitWidgets split;
  auto on_embedded_layer = [&](const WidgetRow& row) {
    if (!row.layer) return false;
    for (const auto& [id, frame] : frames)
      if (frame.layer == *row.layer) return true;
    return false;
  };
  for (const auto& [id, frame] : frames) {
    WindowWidgets window;
    window.size = frame.rect.size();
    window.embedded = true;
    window.origin = frame.rect.min;
    window.pixels_per_point = main.pixels_per_point;
    for (const WidgetRow& row : main.rows) {
      if (!row.layer) continue;
      const bool own = *row.layer == frame.layer;
      const bool floating_over = row.layer->order != kLayerBackground && !on_embedded_layer(row) &&
                                 row.rect.overlaps(frame.rect);
      if (own || floating_over) window.rows.push_back(row);
    }
    split.embedded.emplace(id, std::move(window));
  }
  std::erase_if(main.rows, on_embedded_layer);
  main.embedded = false;
  split.main = std::move(main);
  return split;
}

void WidgetRecorder::begin_frame(bool recording) {
  recording_ = recording;
  rows_.clear();
  id_uses_.clear();
}

void WidgetRecorder::add(WidgetRow row) {
  if (recording_) rows_.push_back(std::move(row));
}

std::vector<WidgetRow> WidgetRecorder::take_sorted_rows() {
  std::vector<WidgetRow> rows = std::move(rows_);
  // the next frame records about as many rows
  rows_ = std::vector<WidgetRow>();
  rows_.reserve(rows.size());
  sort_widget_rows(rows);
  return rows;
}

uint64_t WidgetRecorder::distinct_id(uint64_t base) {
  const uint32_t use = id_uses_[base]++;
  if (use == 0) return base;
  const auto seed = static_cast<ImGuiID>(base);
  return ImHashData(&use, sizeof use, seed);
}

void WidgetRecorder::queue_request(const AccessRequest& request) { requests_.push_back({request, 0}); }

std::optional<AccessRequest> WidgetRecorder::take_request(uint64_t widget, std::initializer_list<AccessAction> actions) {
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    if (it->request.widget != widget) continue;
    if (std::find(actions.begin(), actions.end(), it->request.action) == actions.end()) continue;
    AccessRequest request = it->request;
    requests_.erase(it);
    return request;
  }
  return std::nullopt;
}

void WidgetRecorder::end_frame() {
  for (Pending& pending : requests_) ++pending.frames_waited;
  std::erase_if(requests_, [](const Pending& p) { return p.frames_waited > kRequestFrames; });
}

Layer current_layer() {
  ImGuiWindow* window = ImGui::GetCurrentWindow()->RootWindow;
  const ImGuiWindowFlags flags = window->Flags;
  uint8_t order = kLayerMiddle;
  if (flags & ImGuiWindowFlags_Tooltip) order = kLayerTooltip;
  else if (flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu)) order = kLayerForeground;
  else if (flags & ImGuiWindowFlags_NoBringToFrontOnFocus) order = kLayerBackground;
  return {window->ID, order};
}

std::string_view visible_label(std::string_view label) {
  const size_t hashes = label.find("##");
  return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

}  // namespace tvl::gui
