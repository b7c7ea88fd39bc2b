// Helpers of the structure-aware mutators (LLVMFuzzerCustomMutator) of the framed formats: the
// mutator decodes an input, changes one field or one buffer and frames it again, so that most
// inputs reach past the framing. What cannot be decoded is mutated as bytes by libFuzzer's own
// mutator (LLVMFuzzerMutate), which keeps using the target's dictionary.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace tvl::fuzz {

using Random = std::minstd_rand;

// libFuzzer's byte mutation over `bytes`, which may grow by up to `room` bytes.
inline void mutate_bytes(std::vector<std::uint8_t>& bytes, std::size_t room = 64) {
  const std::size_t size = bytes.size();
  bytes.resize(size + room);
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

inline void mutate_text(std::string& text, std::size_t room = 64) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  mutate_bytes(bytes, room);
  text.assign(bytes.begin(), bytes.end());
}

// Copies `bytes` into libFuzzer's buffer when they fit; else the byte mutation of the input.
inline std::size_t deliver(std::span<const std::uint8_t> bytes, std::uint8_t* data, std::size_t size,
                           std::size_t max_size) {
  if (bytes.empty() || bytes.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, bytes.data(), bytes.size());
  return bytes.size();
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped); the mutators
// leave deeper texts to the byte mutation, since writing them back recurses once per level.
inline std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

inline constexpr std::size_t kMutableDepth = 256;

// The JSON text parsed when it is shallow enough to be written back; nothing otherwise.
inline std::optional<Json> parse_for_mutation(std::string_view text) {
  if (json_depth(text) > kMutableDepth) return std::nullopt;
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

// The document's text again; text that is not UTF-8 written with U+FFFD in its place.
inline std::string write_for_mutation(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The unsigned number under `key` of an object, else 0.
inline std::uint64_t member_u64(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// One value of `root`, each of the first `limit` values in document order equally likely.
inline Json* pick_value(Json& root, Random& random, std::size_t limit = 20000) {
  Json* picked = &root;
  std::size_t seen = 0;
  std::vector<Json*> pending{&root};
  while (!pending.empty() && seen < limit) {
    Json* value = pending.back();
    pending.pop_back();
    if (std::uniform_int_distribution<std::size_t>(0, seen++)(random) == 0) picked = value;
    if (value->is_structured())
      for (Json& child : *value) pending.push_back(&child);
  }
  return picked;
}

// A number at the edges the readers check: zero, one off, doubled, halved, the 32-bit and
// 64-bit edges, negative, fractional.
inline Json edge_number(const Json& value, Random& random) {
  const double v = value.is_number() ? value.get<double>() : 0.0;
  const std::int64_t i = value.is_number_integer() ? value.get<std::int64_t>() : static_cast<std::int64_t>(v);
  switch (random() % 12) {
    case 0: return 0;
    case 1: return i + 1;
    case 2: return i - 1;
    case 3: return i * 2;
    case 4: return i / 2;
    case 5: return -1;
    case 6: return 4294967295u;
    case 7: return 4294967296u;
    case 8: return std::uint64_t{18446744073709551615u};
    case 9: return v + 0.5;
    case 10: return -v;
    default: return static_cast<std::int64_t>(random() % 4096);
  }
}

// Changes one value of `root`: a number to an edge, a text by bytes, a flag flipped, an array
// element dropped or doubled, an object member dropped, or a value swapped for another kind.
inline void mutate_json(Json& root, Random& random) {
  Json& value = *pick_value(root, random);
  const unsigned choice = random() % 8;
  if (value.is_number() && choice < 6) {
    value = edge_number(value, random);
  } else if (value.is_string() && choice < 6) {
    std::string text = value.get<std::string>();
    mutate_text(text);
    value = std::move(text);
  } else if (value.is_boolean() && choice < 6) {
    value = !value.get<bool>();
  } else if (value.is_array() && !value.empty() && choice < 6) {
    const std::size_t at = random() % value.size();
    if (choice % 2) value.erase(at);
    else value.push_back(value[at]);
  } else if (value.is_object() && !value.empty() && choice < 6) {
    auto it = value.begin();
    std::advance(it, random() % value.size());
    value.erase(it);
  } else {
    switch (choice % 4) {
      case 0: value = nullptr; break;
      case 1: value = Json::array(); break;
      case 2: value = Json::object(); break;
      default: value = "x"; break;
    }
  }
}

// Base64 (the standard alphabet, padded), as WolvenKit writes buffers into its JSON.
inline std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

inline std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  store_u32(out.data() + at, v);
}

// Runs a target's mutator; when it throws (a value of an unexpected kind met on the way), the
// byte mutation of the input instead.
template <typename Mutator>
std::size_t mutate_framed(Mutator mutator, std::uint8_t* data, std::size_t size, std::size_t max_size,
                          unsigned int seed) {
  try {
    return mutator(data, size, max_size, seed);
  } catch (const std::exception&) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
}

}  // namespace tvl::fuzz
