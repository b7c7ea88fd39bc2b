/*
 * Turns a manifest into a verdict or the first error found, checking the signature before it
 * interprets any other field, then the versions, the URL, the digest's form and the size.
 */
#include "update/manifest_evaluation.h"

#include <algorithm>

#include "core/base/text.h"
#include "update/signature.h"
#include "net/url_checks.h"
#include "update/version.h"

namespace tvl::update {

namespace {

// A malformed digest is refused here, before it could surface as a mismatch in verify_download.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

}  // namespace

UpdateResult<UpdateVerdict> evaluate_manifest(const Manifest& manifest, std::string_view key_text,
                                              std::string_view running_version, std::string_view expected_host) {
  if (auto trusted = verify_manifest_signature(manifest, key_text); !trusted) return std::unexpected(trusted.error());
  UpdateVerdict verdict;
  // Both comparisons pass the running version second, so true means that the manifest's version is
  // the higher one.
  auto newer = compare_versions(manifest.version, running_version);
  if (!newer) return std::unexpected(newer.error());
  verdict.newer = *newer;
  if (manifest.min_version) {
    auto required = compare_versions(*manifest.min_version, running_version);
    if (!required) return std::unexpected(required.error());
    verdict.required = *required;
  }
  if (auto url = net::check_download_url(expected_host, manifest.url); !url)
    return std::unexpected(UpdateError::bad_url(std::move(url.error())));
  if (!is_hex_digest(manifest.sha256)) return std::unexpected(UpdateError::bad_sha256());
  // The manifest reader demands a size but accepts 0, so an empty download is refused here.
  if (manifest.size == 0) return std::unexpected(UpdateError::no_size());
  return verdict;
}

}  // namespace tvl::update
