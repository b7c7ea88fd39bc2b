// What the physics tests ask of every document they make: handles in one-definition form.
#pragma once

#include <set>
#include <string>

#include "red4/physics/resource_json.h"

namespace tvl::red4::physics_test {

// The first place where a handle id is defined ({"HandleId"}) a second time or referenced
// ({"HandleRefId"}) before its definition, in document order; empty when there is none.
inline std::string handle_layout_problem(const Json& document) {
  std::set<std::string> defined;
  std::string problem;
  walk_json_values(document, [&](const Json& value) {
    if (!value.is_object() || !problem.empty()) return true;
    if (value.contains("HandleId") && !defined.insert(value["HandleId"].get<std::string>()).second)
      problem = "defined twice: " + value["HandleId"].get<std::string>();
    else if (!value.contains("HandleId") && value.contains("HandleRefId") &&
             !defined.contains(value["HandleRefId"].get<std::string>()))
      problem = "referenced first: " + value["HandleRefId"].get<std::string>();
    return true;
  });
  return problem;
}

}  // namespace tvl::red4::physics_test
