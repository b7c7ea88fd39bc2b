// Ordered JSON helpers; invalid UTF-8 in strings is replaced rather than thrown on.
#include "core/base/json.h"

#include <cmath>

namespace tvl {

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(static_cast<double>(value));
}

}  // namespace tvl
