// Game resource JSON as the physics and cloth builds edit it: WolvenKit documents (entities,
// animation graphs, rigs) held as key-order-keeping trees. Typed depot-path values, writing
// through chains of member names, handles ("HandleId" / "HandleRefId") counted, collected,
// renumbered and laid out again as one definition per id, and the walk over every object.
//
// Every walk over a whole document keeps its own stack instead of recursing: the builds feed
// these documents taken from other mods' archives, whose nesting we do not control.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace tvl::red4 {

// Handle id text -> a copy of the "Data" of the object that defines that id (collect_handles_shallow:
// with the handles defined inside it as references).
using HandleTable = std::map<std::string, Json, std::less<>>;
// Old handle id text -> the new id text given to it.
using HandleRenumbering = std::map<std::string, std::string, std::less<>>;
// Called with one object at a time; it may change the object's members but leaves it an object.
using JsonObjectVisitor = std::function<void(Json& object)>;

// Calls `visit(value)` on every value of the tree in document order (an object before its
// members' values, members in order, array elements in order). `visit` runs before the value's
// children are read, so it may rewrite the value; it returns whether to walk into the value.
template <typename J, typename Visit>
void walk_json_values(J& tree, Visit&& visit) {
  std::vector<J*> stack{&tree};
  while (!stack.empty()) {
    J* value = stack.back();
    stack.pop_back();
    if (!visit(*value) || !value->is_structured()) continue;
    // pushed last to first, so the first child is walked first
    for (auto it = value->end(); it != value->begin();) {
      --it;
      stack.push_back(&*it);
    }
  }
}

// A value the game stores as text: {"$type": type, "$storage": "string", "$value": text}, in
// that order ("CName" names, "ResourcePath" depot paths).
Json string_value(std::string_view type, std::string_view text);

// string_value("ResourcePath", depot_path).
Json resource_path_value(std::string_view depot_path);

// The handle id of an object: its "HandleId" text, or, when it has no "HandleId" member at all,
// its "HandleRefId" text; none for anything else.
std::optional<std::string> handle_id_of(const Json& object);

// Writes `value` at the chain of member names below `object`: a null on the way becomes an
// empty object, a missing member is appended, an existing one keeps its place. The error is
// the reason "{} is not an object" naming the member whose value could not be entered.
std::expected<void, std::string> set_json_member(Json& object, std::span<const std::string_view> names, Json value);
std::expected<void, std::string> set_json_member(Json& object, std::initializer_list<std::string_view> names,
                                                 Json value);

// Calls the visitor on every object of the tree (the tree itself too) in document order; members
// the visitor adds or replaces are walked after it returns.
void visit_json_objects(Json& tree, const JsonObjectVisitor& visitor);

// The largest handle id the tree uses ("HandleId", else "HandleRefId", as strict unsigned
// decimal text below 2^64), 0 when none.
std::uint64_t max_handle_id(const Json& tree);

// Adds each handle definition ("HandleId" text with a "Data" member) to the table; the first
// definition of an id in document order wins, and entries already in the table win over all.
void collect_handles(const Json& tree, HandleTable& table);

// The same, but each entry's data holds the handles defined inside it as references to their own
// entries ({"HandleRefId": id}): a document of nested handles is copied once over all, not once
// per level. For laying handles out again (normalize_handles), where the two give one result.
void collect_handles_shallow(const Json& tree, HandleTable& table);

// Gives every handle defined in the tree the next id of `counter` (incremented first) and
// records it; an id already in the renumbering keeps its new id. References get none.
void assign_new_handle_ids(const Json& tree, HandleRenumbering& renumbering, std::uint64_t& counter);

// Rewrites "HandleId" and "HandleRefId" texts that the renumbering names, in place.
void renumber_handles(Json& tree, const HandleRenumbering& renumbering);

// One definition per id, at its first occurrence in document order, and references after it;
// each handle's data from the tree's own definitions overlaid by `table`.
void normalize_handles(Json& tree, const HandleTable& table);

// The rewrite behind normalize_handles: handle objects met for the first time (`seen` lacks
// their id) become {"HandleId", "Data"} with the table's data (else their own, else null),
// walked in turn; later ones become {"HandleRefId"}.
void canonicalize_handles(Json& tree, const HandleTable& table, std::set<std::string, std::less<>>& seen);

}  // namespace tvl::red4
