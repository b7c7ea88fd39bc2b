// Handles in WolvenKit JSON: an object shared between places is written once as
// {"HandleId": id, "Data": ...} and referenced elsewhere as {"HandleRefId": id}; ids are
// unsigned 64-bit decimal texts. Every walk here is pre-order with an explicit stack.
#include "red4/physics/resource_json.h"

#include <charconv>

#include <fmt/format.h>

namespace tvl::red4 {

namespace {

// "+7" and "007" are 7; "-7", "7a", "", "+" and 2^64 or more are not ids.
std::optional<std::uint64_t> parse_handle_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// The text of a member, or null when it is missing or not text.
const std::string* text_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A definition: a "HandleId" text and a "Data" member.
const std::string* defined_id(const Json& object) {
  if (!object.is_object() || !object.contains("Data")) return nullptr;
  return text_member(object, "HandleId");
}

// A copy of a definition's data in which every handle defined inside it is a reference to its
// id: the inner definitions have table entries of their own, so a document of nested handles
// is copied once over all, not once per level.
Json shallow_handle_data(const Json& data) {
  Json copy;
  // (source, destination) pairs still to fill, walked with a stack of their own
  std::vector<std::pair<const Json*, Json*>> stack{{&data, &copy}};
  while (!stack.empty()) {
    const auto [source, destination] = stack.back();
    stack.pop_back();
    if (const std::string* id = defined_id(*source)) {
      *destination = Json{{"HandleRefId", *id}};
    } else if (source->is_object()) {
      *destination = Json::object();
      for (auto it = source->begin(); it != source->end(); ++it) (*destination)[it.key()] = nullptr;
      // filled after the members exist: adding members later would move them
      auto member = destination->begin();
      for (auto it = source->begin(); it != source->end(); ++it, ++member) stack.emplace_back(&*it, &*member);
    } else if (source->is_array()) {
      *destination = Json::array();
      destination->get_ref<Json::array_t&>().resize(source->size());
      for (size_t i = 0; i < source->size(); ++i) stack.emplace_back(&(*source)[i], &(*destination)[i]);
    } else {
      *destination = *source;
    }
  }
  return copy;
}

// Only these are rewritten by canonicalize_handles: an id, and either nothing else or "Data".
bool is_handle_object(const Json& object) {
  return handle_id_of(object).has_value() && (object.size() == 1 || object.contains("Data"));
}

}  // namespace

Json string_value(std::string_view type, std::string_view text) {
  Json value = Json::object();
  value["$type"] = type;
  value["$storage"] = "string";
  value["$value"] = text;
  return value;
}

Json resource_path_value(std::string_view depot_path) { return string_value("ResourcePath", depot_path); }

std::optional<std::string> handle_id_of(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  if (object.contains("HandleId")) {
    const std::string* id = text_member(object, "HandleId");
    return id ? std::optional<std::string>(*id) : std::nullopt;
  }
  const std::string* id = text_member(object, "HandleRefId");
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

std::expected<void, std::string> set_json_member(Json& object, std::initializer_list<std::string_view> names,
                                                 Json value) {
  return set_json_member(object, std::span(names.begin(), names.size()), std::move(value));
}

std::expected<void, std::string> set_json_member(Json& object, std::span<const std::string_view> names, Json value) {
  Json* current = &object;
  std::string_view entered;  // the member whose value `current` is
  for (std::string_view name : names) {
    if (current->is_null()) *current = Json::object();
    if (!current->is_object())
      return std::unexpected(entered.empty() ? std::string("not an object")
                                             : fmt::format("{} is not an object", entered));
    // operator[] appends a missing member (null) and keeps an existing one in place
    current = &(*current)[std::string(name)];
    entered = name;
  }
  *current = std::move(value);
  return {};
}

void visit_json_objects(Json& tree, const JsonObjectVisitor& visitor) {
  walk_json_values(tree, [&](Json& value) {
    if (value.is_object()) visitor(value);
    return true;
  });
}

std::uint64_t max_handle_id(const Json& tree) {
  std::uint64_t largest = 0;
  walk_json_values(tree, [&](const Json& value) {
    if (value.is_object()) {
      // a "HandleId" that does not parse hides "HandleRefId"
      const auto id_member = value.find(value.contains("HandleId") ? "HandleId" : "HandleRefId");
      if (id_member != value.end() && id_member->is_string())
        if (auto id = parse_handle_id(id_member->get_ref<const std::string&>())) largest = std::max(largest, *id);
    }
    return true;
  });
  return largest;
}

void collect_handles(const Json& tree, HandleTable& table) {
  walk_json_values(tree, [&](const Json& value) {
    if (const std::string* id = defined_id(value); id && !table.contains(*id)) table.emplace(*id, value["Data"]);
    return true;
  });
}

void collect_handles_shallow(const Json& tree, HandleTable& table) {
  walk_json_values(tree, [&](const Json& value) {
    if (const std::string* id = defined_id(value); id && !table.contains(*id))
      table.emplace(*id, shallow_handle_data(value["Data"]));
    return true;
  });
}

void assign_new_handle_ids(const Json& tree, HandleRenumbering& renumbering, std::uint64_t& counter) {
  walk_json_values(tree, [&](const Json& value) {
    if (const std::string* id = defined_id(value); id && !renumbering.contains(*id))
      renumbering.emplace(*id, std::to_string(++counter));
    return true;
  });
}

void renumber_handles(Json& tree, const HandleRenumbering& renumbering) {
  if (renumbering.empty()) return;
  walk_json_values(tree, [&](Json& value) {
    if (value.is_object()) {
      for (const char* member : {"HandleId", "HandleRefId"}) {
        const auto it = value.find(member);
        if (it == value.end() || !it->is_string()) continue;
        if (const auto renamed = renumbering.find(it->get_ref<const std::string&>()); renamed != renumbering.end())
          *it = renamed->second;
      }
    }
    return true;
  });
}

void normalize_handles(Json& tree, const HandleTable& table) {
  HandleTable merged;
  collect_handles_shallow(tree, merged);
  for (const auto& [id, data] : table) merged.insert_or_assign(id, data);
  std::set<std::string, std::less<>> seen;
  canonicalize_handles(tree, merged, seen);
}

void canonicalize_handles(Json& tree, const HandleTable& table, std::set<std::string, std::less<>>& seen) {
  walk_json_values(tree, [&](Json& value) {
    if (!value.is_object() || !is_handle_object(value)) return true;
    std::string id = *handle_id_of(value);
    if (seen.contains(id)) {
      value = Json{{"HandleRefId", std::move(id)}};
      return false;
    }
    seen.insert(id);
    Json data;
    if (const auto entry = table.find(id); entry != table.end())
      data = entry->second;
    else if (const auto own = value.find("Data"); own != value.end())
      data = std::move(*own);
    Json definition = Json::object();
    definition["HandleId"] = std::move(id);
    definition["Data"] = std::move(data);
    value = std::move(definition);
    // walked on: the data's own handles are defined in it, a reference to this id becomes one
    return true;
  });
}

}  // namespace tvl::red4
