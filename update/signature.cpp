// Key choice, canonical form and verification. OpenSSL verifies the signature; the point check
// of a public key is done here with its big-number arithmetic, since OpenSSL takes any 32 bytes
// as a raw key and only fails later.
#include "update/signature.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

#include "core/base/base64.h"
#include "core/base/text.h"
#include "net/url.h"

#ifndef CORVANE_UPDATE_PUBLIC_KEY
#define CORVANE_UPDATE_PUBLIC_KEY ""
#endif

namespace tvl::update {

namespace {

constexpr std::string_view kBuiltinPublicKey = CORVANE_UPDATE_PUBLIC_KEY;

void append_json_string(std::string& out, std::string_view text) { out += quote_escaped(text, QuoteStyle::Json); }

// Before the first member `out` holds just the opening brace, so a longer text means a comma is
// due. This lets min_version be left out without leaving a stray comma in front of notes.
void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out += ',';
  append_json_string(out, key);
  out += ':';
  append_json_string(out, value);
}

// This deleter and the two below let unique_ptr release the OpenSSL objects on every return path.
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// RFC 8032, 5.1.3: y below p = 2^255 - 19, x^2 = (y^2 - 1) / (d y^2 + 1) has a root, and the
// sign bit is not set for x = 0. A root exists exactly when the quotient is 0 or a quadratic
// residue (Euler's criterion).
bool is_curve_point(const std::array<uint8_t, 32>& encoded) {
  std::array<uint8_t, 32> y_bytes = encoded;
  // The top bit of the last byte carries the sign of x; it is saved and cleared so that the other
  // 255 bits are y alone.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  BN_CTX_start(ctx.get());
  // These temporaries start at zero and belong to ctx until BN_CTX_end. Once one BN_CTX_get fails
  // the later ones fail too, so testing `exponent`, the last, covers them all.
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* y2 = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* x2 = BN_CTX_get(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* exponent = BN_CTX_get(ctx.get());
  bool ok = exponent != nullptr;
  bool on_curve = false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  ok = ok && BN_set_bit(p, 255) && BN_sub_word(p, 19);
  ok = ok && BN_set_word(t, 121666) && BN_mod_inverse(d, t, p, ctx.get()) != nullptr;
  // d holds the inverse of 121666 at this point; multiplying by 121665 and subtracting from p
  // gives the negative quotient modulo p.
  ok = ok && BN_set_word(t, 121665) && BN_mod_mul(d, d, t, p, ctx.get()) && BN_sub(d, p, d);
  ok = ok && BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr;
  // A y of p or more would be a second encoding of a smaller value, so it is refused by leaving
  // on_curve false.
  if (ok && BN_cmp(y, p) < 0) {
    // u = y^2 - 1 and v = d y^2 + 1, with t holding 1 until it is reused for the inverse of v; x2
    // = u / v is then the square of x.
    ok = BN_mod_sqr(y2, y, p, ctx.get()) && BN_one(t) && BN_mod_sub(u, y2, t, p, ctx.get()) &&
         BN_mod_mul(v, d, y2, p, ctx.get()) && BN_mod_add(v, v, t, p, ctx.get()) &&
         BN_mod_inverse(t, v, p, ctx.get()) != nullptr && BN_mod_mul(x2, u, t, p, ctx.get());
    // For example, y = 1 gives u = 0 and so x = 0, which has no distinct negative.
    if (ok && BN_is_zero(x2)) {
      on_curve = !x_sign;
    } else if (ok) {
      // p is odd, so (p - 1) / 2 is exact. Raising x2 to it gives 1 for a quadratic residue and p
      // - 1 for a non-residue.
      ok = BN_copy(exponent, p) != nullptr && BN_sub_word(exponent, 1) && BN_rshift1(exponent, exponent) &&
           BN_mod_exp(t, x2, exponent, p, ctx.get());
      on_curve = ok && BN_is_one(t);
    }
  }
  BN_CTX_end(ctx.get());
  return ok && on_curve;
}

}  // namespace

std::string_view builtin_public_key() { return kBuiltinPublicKey; }

std::string choose_public_key(std::string_view manifest_url, std::optional<std::string_view> test_key) {
  // A blank test key falls through to the built-in key, as does any test key when the manifest's
  // address is not loopback.
  if (test_key && net::is_loopback_url(manifest_url)) {
    const std::string_view trimmed = trim_white_space(*test_key);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kBuiltinPublicKey);
}

UpdateResult<Ed25519PublicKey> decode_public_key(std::string_view key_text) {
  const std::string_view hex = trim_white_space(key_text);
  // An even length keeps hex[i + 1] in range in the loop below.
  if (hex.size() % 2 != 0) return std::unexpected(UpdateError::bad_public_key());
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::unexpected(UpdateError::bad_public_key());
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  Ed25519PublicKey key;
  // Blank text passes the loop without yielding a byte and is refused here, like every length
  // other than 32 bytes.
  if (bytes.size() != key.bytes.size()) return std::unexpected(UpdateError::bad_public_key());
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  if (!is_curve_point(key.bytes)) return std::unexpected(UpdateError::bad_public_key());
  return key;
}

std::string canonical_manifest_json(const Manifest& manifest) {
  std::string out = "{";
  if (manifest.min_version) append_member(out, "min_version", *manifest.min_version);
  append_member(out, "notes", manifest.notes);
  append_member(out, "published", manifest.published);
  append_member(out, "sha256", manifest.sha256);
  // The size is written directly because append_member would quote it. Its comma is always due,
  // since sha256 comes before it.
  out += ",\"size\":";
  out += std::to_string(manifest.size);
  append_member(out, "url", manifest.url);
  append_member(out, "version", manifest.version);
  out += '}';
  return out;
}

std::string manifest_signed_message(const Manifest& manifest) {
  return std::string(kManifestSigningContext) + canonical_manifest_json(manifest);
}

bool verify_ed25519(const Ed25519PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest is named and the whole message goes through one
  // EVP_DigestVerify call. OpenSSL can report failure as 0 or as a negative value, so only 1
  // counts as success.
  const bool good = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refusal is reported by the result; nothing may linger on the thread's error queue.
  ERR_clear_error();
  return good;
}

UpdateResult<void> verify_manifest_signature(const Manifest& manifest, std::string_view key_text) {
  auto key = decode_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  if (!manifest.signature) return std::unexpected(UpdateError::no_signature());
  // Canonical Base64 only: one accepted text per signature.
  const auto signature = base64_decode(trim_white_space(*manifest.signature));
  if (!signature || signature->size() != 64) return std::unexpected(UpdateError::bad_signature());

  // The message is rebuilt from the record, so a change to any covered field, even a space in
  // notes, makes verification fail.
  if (!verify_ed25519(*key, manifest_signed_message(manifest), *signature)) {
    return std::unexpected(UpdateError::bad_signature());
  }
  return {};
}

}  // namespace tvl::update
