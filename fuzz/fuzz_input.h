// Helpers shared by the fuzz targets: the input as text, a reader that takes values from the
// front of the input, and the abort that turns a broken promise into a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tvl::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with `what`: libFuzzer (or the corpus runner) records the input that got here.
[[noreturn]] inline void broken(std::string_view target, std::string_view what) {
  std::fprintf(stderr, "%.*s check failed: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// Takes values off the front of the input; past its end every value is zero or empty.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }
  // A number in 0 .. n-1 (n > 0).
  std::size_t below(std::size_t n) { return byte() % n; }
  template <typename T>
  T bits() {
    T value{};
    unsigned char raw[sizeof(T)] = {};
    for (unsigned char& b : raw) b = byte();
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }
  // A text of at most `max` bytes: a length byte, then that many bytes.
  std::string text(std::size_t max = 255) {
    const std::size_t n = std::min<std::size_t>(byte(), max);
    std::string out;
    for (std::size_t i = 0; i < n && !empty(); ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  // What is left of the input.
  std::string_view rest() {
    const std::string_view left(reinterpret_cast<const char*>(bytes_.data()) + std::min(at_, bytes_.size()),
                                bytes_.size() - std::min(at_, bytes_.size()));
    at_ = bytes_.size();
    return left;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace tvl::fuzz
