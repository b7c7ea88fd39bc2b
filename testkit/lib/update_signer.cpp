/*
 * Holds one random Ed25519 key pair per signer, signs manifests with it and renders them as JSON.
 * The constructor makes the key once and the other methods only read it. signed_copy gets the
 * message from the update code, signs it through sign_base64 and stores the result in the
 * manifest, ready for manifest_document. A failing OpenSSL call shows up as an empty string, not
 * as an exception.
 */
#include "testkit/lib/update_signer.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "core/base/base64.h"
#include "core/base/json.h"
#include "update/signature.h"

namespace tvl::testkit {

struct TestManifestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

TestManifestSigner::TestManifestSigner() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // When a step fails the key stays null, which public_key_hex and sign_base64 test before using
  // it.
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key_->pkey);
  EVP_PKEY_CTX_free(ctx);
}

TestManifestSigner::~TestManifestSigner() = default;

std::string TestManifestSigner::public_key_hex() const {
  unsigned char raw[32];
  size_t length = sizeof raw;
  if (key_->pkey == nullptr || EVP_PKEY_get_raw_public_key(key_->pkey, raw, &length) != 1) return {};
  std::string hex;
  // The zero padding keeps two digits per byte: 10 becomes "0a", so 32 bytes give 64 digits.
  for (size_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", raw[i]);
  return hex;
}

std::string TestManifestSigner::sign_base64(std::string_view message) const {
  unsigned char signature[64];
  size_t length = sizeof signature;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes in with
  // one call.
  const bool signed_ok = ctx != nullptr && key_->pkey != nullptr &&
                         EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                         EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signed_ok) return {};
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

update::Manifest TestManifestSigner::signed_copy(update::Manifest manifest) const {
  manifest.signature = sign_base64(update::manifest_signed_message(manifest));
  return manifest;
}

std::string base64_encode(std::string_view bytes) {
  // The qualification is needed: inside testkit the plain name finds only this overload.
  return tvl::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string manifest_document(const update::Manifest& manifest) {
  Json document = Json::object();
  document["version"] = manifest.version;
  document["published"] = manifest.published;
  document["notes"] = manifest.notes;
  document["url"] = manifest.url;
  document["size"] = manifest.size;
  document["sha256"] = manifest.sha256;
  if (manifest.min_version) document["min_version"] = *manifest.min_version;
  if (manifest.signature) document["signature"] = *manifest.signature;
  return dump_pretty(document);
}

}  // namespace tvl::testkit
