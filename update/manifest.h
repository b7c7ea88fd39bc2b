// The signed update manifest: the record of the newest release and its strict reader. Every
// later step (signature, evaluation, download checks) works on the record, never on the served
// text, so layout, key order, escapes and unknown keys never change what is verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_error.h"

namespace tvl::update {

// The fields in declaration order, which is also the element order of the array form.
struct Manifest {
  std::string version;    // the version offered, as text
  std::string published;  // publication date, free text, shown verbatim
  std::string notes;      // release notes; "" when the key is absent
  std::string url;        // download address of the setup program
  uint64_t size = 0;      // the setup's length in bytes
  std::string sha256;     // the setup's SHA-256 as hex text
  std::optional<std::string> min_version;  // oldest supported version; absent for a missing key or null
  std::optional<std::string> signature;    // Base64 Ed25519 signature; absent for a missing key or null

  bool operator==(const Manifest&) const = default;
};

// Reads a whole manifest document: one JSON object (or an array of 6 to 8 elements in field
// order), strict RFC 8259, duplicate fields refused, unknown keys skipped. InvalidJson carries
// the reader's message with its line and column ("missing field `{}`", "duplicate field `{}`",
// "invalid length {}, expected struct Manifest with 8 elements", ...).
UpdateResult<Manifest> parse_manifest(std::string_view text);

}  // namespace tvl::update
