/*
 * Runs one update check as a straight chain: the host derived from the address, the fetched text,
 * the parsed manifest, the key and the verdict, each needed further down. A step that reports an
 * error ends the chain as a Failed result carrying that step's text, so callers handle one result
 * type.
 */
#include "update/update_check.h"

#include <cstdlib>
#include <optional>

#include "core/base/log.h"
#include "core/base/text.h"
#include "net/http.h"
#include "update/manifest_evaluation.h"
#include "update/signature.h"
#include "net/url_checks.h"

namespace tvl::update {

namespace {

constexpr std::string_view kLogTarget = "tavrel::app::updates";

UpdateCheckResult failed(std::string error) { return {UpdateCheckResult::Failed{std::move(error)}}; }

}  // namespace

UpdateCheckResult check_for_update(std::string_view manifest_url) {
  auto expected_host = net::expected_update_host(manifest_url);
  if (!expected_host) return failed(std::move(expected_host.error()));

  auto body = net::http_get_text(manifest_url, kManifestByteLimit);
  if (!body) return failed(std::move(body.error()));

  auto manifest = parse_manifest(*body);
  if (!manifest) return failed(manifest.error().display());

  // Only a view of the environment's own string, so the variable must not change before the key is
  // chosen.
  std::optional<std::string_view> test_key;
  // A value that is not UTF-8 counts as unset.
  if (const char* value = std::getenv("TVL_UPDATE_PUBLIC_KEY"); value != nullptr && is_valid_utf8(value)) {
    test_key = value;
  }
  const std::string key = choose_public_key(manifest_url, test_key);
  // Compares the chosen key, not the variable's presence: a variable that was passed over or
  // repeats the built-in key gives no warning.
  if (key != builtin_public_key()) {
    TVL_WARN(kLogTarget, "update check: trusting the test key from TVL_UPDATE_PUBLIC_KEY for {}", manifest_url);
  }

  auto verdict = evaluate_manifest(*manifest, key, net::kProgramVersion, *expected_host);
  if (!verdict) return failed(verdict.error().display());
  TVL_INFO(kLogTarget, "update check: latest is {} (published {}), running {}", manifest->version,
           manifest->published, net::kProgramVersion);
  if (!verdict->newer) return {UpdateCheckResult::UpToDate{}};
  return {UpdateCheckResult::Available{std::move(*manifest), verdict->required}};
}

}  // namespace tvl::update
