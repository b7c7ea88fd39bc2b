// libFuzzer target over the update manifest: its strict JSON reader, the signature check that
// follows a read (a fixed key; the fuzzer will not forge a signature, the decoding and the
// canonical text are what it exercises), and the version reader of the versions it holds.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl::update;
  const std::string_view text = tvl::fuzz::as_text(data, size);
  (void)parse_version(text);
  const auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  // the key of RFC 8032's first test vector, and none
  (void)verify_manifest_signature(*manifest, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  (void)verify_manifest_signature(*manifest, "");
  // the canonical text of a manifest read is itself a manifest: the same one (every field but
  // the signature is in the text), unsigned
  const std::string canonical = canonical_manifest_json(*manifest);
  const auto again = parse_manifest(canonical);
  if (!again) tvl::fuzz::broken("update", "the canonical text does not read: " + canonical);
  if (again->signature || canonical_manifest_json(*again) != canonical)
    tvl::fuzz::broken("update", "the canonical text reads changed: " + canonical);
  (void)compare_versions(manifest->version, manifest->min_version.value_or("0.0.0"));
  return 0;
}
