// The display name of a mod that Vortex deployed: Vortex names a mod's folder by the mod's
// name followed by its Nexus numbers ("Some-Mod-123-4-5"), and the name is the part in front.
#pragma once

#include <string>
#include <string_view>

namespace tvl::red4 {

// The mod name of a Vortex mod id: with at least two trailing all-digit parts (split at "-")
// and something in front of them, the id up to the "-" before those parts; otherwise the id.
// "Some-Mod-123-4-5" gives "Some-Mod", "Mod-12" and "123-4" stay, "-123-4" gives "".
std::string vortex_mod_name(std::string_view id);

}  // namespace tvl::red4
