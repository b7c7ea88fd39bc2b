// Golden hashes for tests whose results must stay bit for bit what they were: each case's
// exact bytes folded into an FNV-1a 64 hash and compared with a committed text file of
// "name hash byte-count" lines. Run with CORVANE_UPDATE_GOLDENS=1 to (re)write the file
// from the current results instead of comparing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tvl::testkit {

// FNV-1a 64 over a stream of bytes, fed piece by piece.
class ByteHash {
 public:
  void add_bytes(const void* data, size_t size);

  // The object representation of every element (types without padding only).
  template <class T>
  void add(std::span<const T> values) {
    add_bytes(values.data(), values.size_bytes());
  }
  template <class T>
  void add(const std::vector<T>& values) {
    add(std::span<const T>(values));
  }
  template <class T>
  void add_value(const T& value) {
    add_bytes(&value, sizeof(T));
  }

  uint64_t value() const { return hash_; }
  uint64_t size() const { return size_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
  uint64_t size_ = 0;
};

// One named case of a golden file.
struct GoldenCase {
  std::string name;  // no spaces
  ByteHash hash;
};

// Compares `cases` with the golden file (one "name hash size" line each, hash in 16 hex
// digits) and returns one line per difference, empty when all match. With
// CORVANE_UPDATE_GOLDENS=1 in the environment it writes the file instead and returns nothing.
std::vector<std::string> check_goldens(const std::filesystem::path& file, const std::vector<GoldenCase>& cases);

}  // namespace tvl::testkit
