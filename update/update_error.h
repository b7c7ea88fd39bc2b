// UpdateError: the one error of the update checks (manifest reader, signature, versions,
// address rules, download verification). Callers show or log its display text and do not
// branch on the kind.
#pragma once

#include <expected>
#include <string>

#include <fmt/format.h>

namespace tvl::update {

class UpdateError {
 public:
  enum class Kind { InvalidJson, NoSignature, BadSignature, BadPublicKey, NotAVersion, BadUrl, BadSha256, NoSize, Other };

  // The JSON reader's message.
  static UpdateError invalid_json(std::string message) { return {Kind::InvalidJson, std::move(message)}; }
  static UpdateError no_signature() { return {Kind::NoSignature, {}}; }
  static UpdateError bad_signature() { return {Kind::BadSignature, {}}; }
  static UpdateError bad_public_key() { return {Kind::BadPublicKey, {}}; }
  // The version text exactly as given.
  static UpdateError not_a_version(std::string text) { return {Kind::NotAVersion, std::move(text)}; }
  // The message of a download-address rule.
  static UpdateError bad_url(std::string message) { return {Kind::BadUrl, std::move(message)}; }
  static UpdateError bad_sha256() { return {Kind::BadSha256, {}}; }
  static UpdateError no_size() { return {Kind::NoSize, {}}; }
  // A free text, shown alone.
  static UpdateError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text (empty for the kinds that carry none).
  const std::string& text() const { return text_; }

  // "the manifest is not valid JSON: {}", "the manifest has no signature", "the manifest's
  // signature is not valid", "the public key is not a valid Ed25519 key", "`{}` is not a version
  // (major.minor.patch)", "the download URL {}", "the manifest's sha256 is not 64 hex characters",
  // "the manifest gives no size", or the free text alone.
  std::string display() const;

  bool operator==(const UpdateError&) const = default;

 private:
  UpdateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

}  // namespace tvl::update

template <>
struct fmt::formatter<tvl::update::UpdateError> : fmt::formatter<std::string> {
  auto format(const tvl::update::UpdateError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(error.display(), ctx);
  }
};
