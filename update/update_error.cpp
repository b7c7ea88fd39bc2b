/*
 * Turns an error's kind and carried text into the one sentence shown or logged; kinds with a fixed
 * sentence ignore the text.
 */
#include "update/update_error.h"

namespace tvl::update {

std::string UpdateError::display() const {
  switch (kind_) {
    case Kind::InvalidJson: return fmt::format("the manifest is not valid JSON: {}", text_);
    case Kind::NoSignature: return "the manifest has no signature";
    case Kind::BadSignature: return "the manifest's signature is not valid";
    case Kind::BadPublicKey: return "the public key is not a valid Ed25519 key";
    case Kind::NotAVersion: return fmt::format("`{}` is not a version (major.minor.patch)", text_);
    case Kind::BadUrl: return fmt::format("the download URL {}", text_);
    case Kind::BadSha256: return "the manifest's sha256 is not 64 hex characters";
    case Kind::NoSize: return "the manifest gives no size";
    case Kind::Other: return text_;
  }
  // Reached only by a value outside the enumeration.
  return text_;
}

}  // namespace tvl::update
