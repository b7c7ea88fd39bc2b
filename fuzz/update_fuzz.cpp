// libFuzzer target over the update manifest: its strict JSON reader, the signature check that
// follows a read (a fixed key; the fuzzer will not forge a signature, the decoding and the
// canonical text are what it exercises), and the version reader of the versions it holds.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/version.h"

namespace {
constexpr std::string_view kTestKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl::update;
  const std::string_view text = tvl::fuzz::as_text(data, size);
  (void)parse_version(text);
  const auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  // the key of RFC 8032's first test vector (the seed signed_*.json is signed with its private
  // key), and none
  (void)verify_manifest_signature(*manifest, kTestKey);
  (void)verify_manifest_signature(*manifest, "");
  // the canonical text (what the signature covers) holds every field but the signature: it
  // reads back as the same manifest, field by field, unsigned
  const std::string canonical = canonical_manifest_json(*manifest);
  const auto again = parse_manifest(canonical);
  if (!again) tvl::fuzz::broken("update", "the canonical text does not read: " + canonical);
  const char* lost = again->version != manifest->version       ? "version"
                     : again->published != manifest->published ? "published"
                     : again->notes != manifest->notes         ? "notes"
                     : again->url != manifest->url             ? "url"
                     : again->size != manifest->size           ? "size"
                     : again->sha256 != manifest->sha256       ? "sha256"
                     : again->min_version != manifest->min_version ? "min_version"
                     : again->signature                        ? "signature"
                                                               : nullptr;
  if (lost) tvl::fuzz::broken("update", std::string("the canonical text reads with another ") + lost + ": " + canonical);
  if (canonical_manifest_json(*again) != canonical) tvl::fuzz::broken("update", "the canonical text reads changed");
  if (manifest_signed_message(*manifest) != std::string(kManifestSigningContext) + canonical)
    tvl::fuzz::broken("update", "the signed message is not the context and the canonical text");
  // a signature that holds covers every field: any one changed, it no longer holds
  if (verify_manifest_signature(*manifest, kTestKey)) {
    for (int field = 0; field < 7; ++field) {
      Manifest changed = *manifest;
      switch (field) {
        case 0: changed.version += "1"; break;
        case 1: changed.published += "1"; break;
        case 2: changed.notes += "1"; break;
        case 3: changed.url += "1"; break;
        case 4: ++changed.size; break;
        case 5: changed.sha256 += "1"; break;
        default: changed.min_version = manifest->min_version ? std::nullopt : std::optional<std::string>("0.0.1"); break;
      }
      if (verify_manifest_signature(changed, kTestKey))
        tvl::fuzz::broken("update", "a signature still holds with field " + std::to_string(field) + " changed");
    }
  }
  (void)compare_versions(manifest->version, manifest->min_version.value_or("0.0.0"));
  return 0;
}
