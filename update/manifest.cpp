// The manifest reader: one pass of the strict cursor straight into the record.
#include "update/manifest.h"

#include <array>

#include <fmt/format.h>

#include "update/strict_json.h"

namespace tvl::update {

namespace {

// The enumerators index kFieldNames and the seen flags and are also the element positions of the
// array form, so their order must match both kFieldNames and the Manifest members. kFieldCount
// doubles as the marker for an unknown key.
enum Field : size_t { kVersion, kPublished, kNotes, kUrl, kSize, kSha256, kMinVersion, kSignature, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "version", "published", "notes", "url", "size", "sha256", "min_version", "signature"};

// The fields a document must give, in the order their absence is reported.
constexpr std::array<Field, 5> kRequired = {kVersion, kPublished, kUrl, kSize, kSha256};

// The array form may stop after `notes` (position 2) is left out only together with everything
// after it; the first missing required position for arrays of 0 to 5 elements.
constexpr std::array<size_t, 6> kMissingPositionForLength = {0, 1, 3, 3, 4, 5};

constexpr std::string_view kExpectedRecord = "struct Manifest";

using Read = std::expected<void, std::string>;

// Fills one Manifest while a single cursor moves forward over the text. Both are members and
// read() moves the record out at the end, so a reader serves one call. Methods return at the first
// error, and the partly filled record is then dropped with the reader.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text) : cursor_(text) {}

  std::expected<Manifest, std::string> read() {
    cursor_.skip_whitespace();
    const auto c = cursor_.peek();
    if (!c) return std::unexpected(cursor_.fault("EOF while parsing a value"));
    Read body;
    if (*c == '{') {
      body = read_object();
    } else if (*c == '[') {
      body = read_array();
    } else if (*c == '"' || *c == '-' || (*c >= '0' && *c <= '9') || *c == 't' || *c == 'f' || *c == 'n') {
      // A scalar at the top level is still read in full, so malformed text gets its own syntax
      // error and only a well-formed value gets the type error: `12` gives "invalid type: integer
      // `12`, expected struct Manifest".
      auto described = cursor_.describe_value();
      if (!described) return std::unexpected(described.error());
      return std::unexpected(cursor_.fault(fmt::format("invalid type: {}, expected {}", *described, kExpectedRecord)));
    } else {
      return std::unexpected(cursor_.fault_at_next("expected value"));
    }
    if (!body) return std::unexpected(body.error());
    cursor_.skip_whitespace();
    if (!cursor_.at_end()) return std::unexpected(cursor_.fault_at_next("trailing characters"));
    return std::move(manifest_);
  }

 private:
  Read read_text(std::string& into) {
    cursor_.skip_whitespace();
    // At the end of the text peek() is empty and so differs from the quote too; type_fault then
    // passes on the EOF message from describe_value.
    if (cursor_.peek() != '"') return type_fault("a string");
    auto text = cursor_.read_string();
    if (!text) return std::unexpected(text.error());
    into = std::move(*text);
    return {};
  }

  // null and a missing key both leave the optional empty, whereas "" is stored as a present value.
  Read read_optional_text(std::optional<std::string>& into) {
    cursor_.skip_whitespace();
    if (cursor_.peek() == 'n') {
      auto described = cursor_.describe_value();
      if (!described) return std::unexpected(described.error());
      if (*described != "null") return std::unexpected(cursor_.fault(fmt::format("invalid type: {}, expected a string", *described)));
      into.reset();
      return {};
    }
    std::string text;
    if (auto read = read_text(text); !read) return read;
    into = std::move(text);
    return {};
  }

  // describe_value consumes a scalar before the fault is built, so the column is at the scalar's
  // end; an object or array is named without being entered, so the column stays in front of its
  // bracket.
  Read type_fault(std::string_view expected) {
    auto described = cursor_.describe_value();
    if (!described) return std::unexpected(described.error());
    return std::unexpected(cursor_.fault(fmt::format("invalid type: {}, expected {}", *described, expected)));
  }

  Read read_field(size_t field) {
    switch (field) {
      case kVersion: return read_text(manifest_.version);
      case kPublished: return read_text(manifest_.published);
      case kNotes: return read_text(manifest_.notes);
      case kUrl: return read_text(manifest_.url);
      case kSize: {
        cursor_.skip_whitespace();
        auto size = cursor_.read_u64("u64");
        if (!size) return std::unexpected(size.error());
        manifest_.size = *size;
        return {};
      }
      case kSha256: return read_text(manifest_.sha256);
      case kMinVersion: return read_optional_text(manifest_.min_version);
      case kSignature: return read_optional_text(manifest_.signature);
      // An unknown key arrives here as kFieldCount; its value is checked for syntax and dropped.
      default: return cursor_.skip_value();
    }
  }

  Read expect_in_object(char expected, std::string_view message) {
    cursor_.skip_whitespace();
    if (cursor_.peek() == expected) {
      cursor_.advance();
      return {};
    }
    if (cursor_.at_end()) return std::unexpected(cursor_.fault("EOF while parsing an object"));
    return std::unexpected(cursor_.fault_at_next(message));
  }

  Read read_object() {
    cursor_.advance();
    // The flags are needed because the record alone cannot tell a missing field from one given as
    // "" or 0.
    std::array<bool, kFieldCount> seen{};
    cursor_.skip_whitespace();
    if (cursor_.peek() == '}') {
      cursor_.advance();
    } else {
      while (true) {
        cursor_.skip_whitespace();
        if (cursor_.at_end()) return std::unexpected(cursor_.fault("EOF while parsing an object"));
        if (cursor_.peek() != '"') return std::unexpected(cursor_.fault_at_next("key must be a string"));
        auto key = cursor_.read_string();
        if (!key) return std::unexpected(key.error());
        // Stays kFieldCount when no name matches, so unknown keys bypass the duplicate check and
        // may repeat.
        size_t field = kFieldCount;
        for (size_t i = 0; i < kFieldCount; ++i) {
          if (*key == kFieldNames[i]) field = i;
        }
        if (field < kFieldCount) {
          if (seen[field]) return std::unexpected(cursor_.fault(fmt::format("duplicate field `{}`", kFieldNames[field])));
          seen[field] = true;
        }
        if (auto colon = expect_in_object(':', "expected `:`"); !colon) return colon;
        if (auto value = read_field(field); !value) return value;
        cursor_.skip_whitespace();
        if (cursor_.peek() == '}') {
          cursor_.advance();
          break;
        }
        if (auto comma = expect_in_object(',', "expected `,` or `}`"); !comma) return comma;
        cursor_.skip_whitespace();
        if (cursor_.peek() == '}') return std::unexpected(cursor_.fault_at_next("trailing comma"));
      }
    }
    // Runs for an empty object as well, which therefore reports `version` as missing.
    for (Field field : kRequired) {
      if (!seen[field]) return std::unexpected(cursor_.fault(fmt::format("missing field `{}`", kFieldNames[field])));
    }
    return {};
  }

  Read read_array() {
    cursor_.advance();
    for (size_t index = 0;; ++index) {
      cursor_.skip_whitespace();
      if (cursor_.peek() == ']') {
        cursor_.advance();
        // Here index is the number of elements read. Two elements look up position 3 and report
        // "invalid length 3", since notes may be absent but url may not; with six or seven the
        // trailing optional fields simply stay empty.
        if (index < kMissingPositionForLength.size()) {
          return std::unexpected(cursor_.fault(fmt::format("invalid length {}, expected {} with 8 elements",
                                                           kMissingPositionForLength[index], kExpectedRecord)));
        }
        return {};
      }
      if (cursor_.at_end()) return std::unexpected(cursor_.fault("EOF while parsing a list"));
      if (index > 0) {
        if (cursor_.peek() != ',') return std::unexpected(cursor_.fault_at_next("expected `,` or `]`"));
        cursor_.advance();
        cursor_.skip_whitespace();
        if (cursor_.peek() == ']') return std::unexpected(cursor_.fault_at_next("trailing comma"));
      }
      // The comma after the eighth element is already consumed, so a ninth is refused here;
      // read_field would take index 8 for an unknown key and skip the value.
      if (index == kFieldCount) return std::unexpected(cursor_.fault_at_next("trailing characters"));
      if (auto value = read_field(index); !value) return value;
    }
  }

  JsonCursor cursor_;
  Manifest manifest_;
};

}  // namespace

UpdateResult<Manifest> parse_manifest(std::string_view text) {
  ManifestReader reader(text);
  auto manifest = reader.read();
  if (!manifest) return std::unexpected(UpdateError::invalid_json(std::move(manifest.error())));
  return std::move(*manifest);
}

}  // namespace tvl::update
