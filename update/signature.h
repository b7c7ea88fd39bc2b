// The manifest signature: which Ed25519 public key a check trusts, the exact bytes a signature
// covers (a 34-byte context line, then the manifest's canonical JSON), the key
// decoding with its curve-point check, and RFC 8032 verification through OpenSSL.
//
// The signed message is a wire format shared with the publishing tool, so it is fixed to the
// byte: the canonical JSON holds the record's fields (never `signature`, never unknown keys) in
// byte order of their names, compact, with the escapes listed in canonical_manifest_json.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"
#include "update/update_error.h"

namespace tvl::update {

// The 34 bytes in front of the canonical JSON in every signed message.
inline constexpr std::string_view kManifestSigningContext = "corvane update manifest signature\n";
static_assert(kManifestSigningContext.size() == 34);

// The publisher's key as 64 lower-case hex digits, from the build setting
// CORVANE_UPDATE_PUBLIC_KEY. Empty in a build without one, which then trusts no manifest.
std::string_view builtin_public_key();

// The key text to trust for a manifest fetched from `manifest_url`: the test key trimmed of
// White_Space when the address is on a loopback host and the trimmed key is not blank; the
// built-in key otherwise.
std::string choose_public_key(std::string_view manifest_url, std::optional<std::string_view> test_key);

// A decoded Ed25519 public key (the encoding of a curve point).
struct Ed25519PublicKey {
  std::array<uint8_t, 32> bytes{};
};

// 64 hex digits (either case) after trimming White_Space, encoding a point of the curve
// (RFC 8032, 5.1.3). Otherwise BadPublicKey.
UpdateResult<Ed25519PublicKey> decode_public_key(std::string_view key_text);

// The canonical JSON: {"min_version" (when present),"notes","published","sha256","size","url",
// "version"}, no white space, size as a plain decimal. In strings only '"', '\' and U+0000 to
// U+001F are escaped (\b \t \n \f \r, else \u00xx in lower-case hex); all else is kept as UTF-8.
std::string canonical_manifest_json(const Manifest& manifest);

// kManifestSigningContext followed by the canonical JSON.
std::string manifest_signed_message(const Manifest& manifest);

// Plain RFC 8032 verification (cofactorless, S below the group order, R compared as bytes; no
// small-order refusal) of a 64-byte signature over `message`.
bool verify_ed25519(const Ed25519PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature);

// Checks in this order: the key (BadPublicKey), a signature present (NoSignature), the
// signature's canonical padded Base64 after trimming White_Space and its 64 bytes, then plain RFC 8032
// verification over the signed message (BadSignature).
UpdateResult<void> verify_manifest_signature(const Manifest& manifest, std::string_view key_text);

}  // namespace tvl::update
