// The two remote addresses the program talks to: the feedback endpoint and the update
// manifest address, each an environment override or the built-in value, and whether update
// checks are configured for an address. The built-in hosts are build settings.
#pragma once

#include <string>
#include <string_view>

namespace tvl::net {

// TVL_FEEDBACK_URL trimmed of White_Space, or the built-in endpoint
// "https://<feedback host>/v1/report" (the host from the build setting CORVANE_FEEDBACK_HOST)
// when the variable is unset, not valid UTF-8 or blank. Read anew on every call.
std::string feedback_endpoint();

// TVL_UPDATE_URL trimmed of White_Space, or the built-in manifest address
// "https://<update host>/corvane/latest.json" (the host from the build setting
// CORVANE_UPDATE_HOST) when the variable is unset, not valid UTF-8 or blank. Read anew on every call.
std::string update_manifest_url();

// False when the URL does not parse, its host is empty, or the host (ASCII lower-cased) is
// "invalid" or ends with ".invalid": such a build has no update address.
bool updates_enabled_for(std::string_view url);

}  // namespace tvl::net
