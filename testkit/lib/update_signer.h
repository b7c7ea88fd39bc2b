// Signing update manifests for tests: a fresh Ed25519 key pair made in-process with OpenSSL,
// its public key in the hex form the update check reads (TVL_UPDATE_PUBLIC_KEY), signatures in
// canonical Base64, and the manifest document a test server serves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "update/manifest.h"

namespace tvl::testkit {

class TestManifestSigner {
 public:
  // A new random key pair.
  TestManifestSigner();
  ~TestManifestSigner();
  TestManifestSigner(const TestManifestSigner&) = delete;
  TestManifestSigner& operator=(const TestManifestSigner&) = delete;

  // The public key as 64 lower-case hex digits.
  std::string public_key_hex() const;
  // The Ed25519 signature of `message` in padded Base64.
  std::string sign_base64(std::string_view message) const;
  // `manifest` with `signature` set over its signed message.
  update::Manifest signed_copy(update::Manifest manifest) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// Standard Base64 with "=" padding of the bytes of a string (tvl::base64_encode).
std::string base64_encode(std::string_view bytes);

// The manifest as the JSON object a server publishes (declaration order; optional fields only
// when present).
std::string manifest_document(const update::Manifest& manifest);

}  // namespace tvl::testkit
