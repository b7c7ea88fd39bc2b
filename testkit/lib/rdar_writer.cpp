// RDAR test archives: writer and whole-archive reader of the layout the game's index reader
// expects, with a name table in the custom-data area after the header.
#include "testkit/lib/rdar_writer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/game/depot_path.h"

namespace tvl::testkit {

namespace {

// Converts between lists of files and the bytes of an RDAR archive. build_rdar appends custom
// data, file data and the index behind a blank header, then fills the header once the offsets are
// known; write_rdar puts the result on disk. parse_rdar goes the other way: it checks the index
// against the bytes before following it and copies out only the data the filter accepts, and
// read_rdar feeds it a mapping or a full read. Field offsets in the parser mirror the order of the
// writer's appends, so a layout change has to be made in both.
constexpr size_t kHeaderSize = 40;
constexpr size_t kIndexHeaderSize = 28;
constexpr size_t kEntrySize = 56;
constexpr size_t kSegmentSize = 16;
constexpr size_t kDependencySize = 8;
constexpr size_t kSha1Size = 20;
// The index's own table offset: it counts from the 8 bytes that hold offset and size.
constexpr uint32_t kFileTableOffset = 8;

void append_le32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_le64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Does no bounds check, so callers make sure that four bytes exist at `offset`.
uint32_t get_le32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  // Goes from the highest byte down: 10 27 00 00 gives 0x2710, or 10000. The unsigned cast stops
  // bytes from 0x80 up being sign-extended into the higher bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

uint64_t get_le64(std::string_view bytes, size_t offset) {
  return uint64_t(get_le32(bytes, offset)) | uint64_t(get_le32(bytes, offset + 4)) << 32;
}

std::string sha1(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), kSha1Size);
}

}  // namespace

RdarFile rdar_file(std::string_view depot_path, std::string data) {
  RdarFile file;
  file.depot_path = red4::normalize_depot_path(depot_path);
  // The hash is taken from the normalized path, so spellings that normalize alike get the same
  // hash.
  file.hash = red4::fnv1a64(file.depot_path);
  file.data = std::move(data);
  return file;
}

// The path stays empty, so build_rdar writes no name table row for this file and it can be found
// by hash only.
RdarFile rdar_hashed_file(uint64_t hash, std::string data) {
  RdarFile file;
  file.hash = hash;
  file.data = std::move(data);
  return file;
}

// Overwrites bytes that must already exist, unlike append_le32, which grows the string.
void put_le32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_le64(std::string& bytes, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string build_rdar(const std::vector<RdarFile>& files, const RdarOptions& options) {
  // Room for the header comes first, so every offset taken from out.size() is already an offset in
  // the finished archive.
  std::string out(kHeaderSize, '\0');

  // custom data: name table (file index, length, bytes per named file), then extra bytes
  if (options.name_table) {
    out += kRdarNameTableMagic;
    // The count stands before the rows, so it needs a pass of its own. Rows carry the index in the
    // full list: with file 0 nameless and file 1 named, the count is 1 and the only row has index
    // 1.
    uint32_t named = 0;
    for (const RdarFile& file : files) named += file.depot_path.empty() ? 0 : 1;
    append_le32(out, named);
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].depot_path.empty()) continue;
      append_le32(out, static_cast<uint32_t>(i));
      append_le32(out, static_cast<uint32_t>(files[i].depot_path.size()));
      out += files[i].depot_path;
    }
  }
  out += options.extra_custom_data;

  // file data, one uncompressed segment per file; the whole archive reserved at once, so the
  // data is copied once rather than again at each doubling
  std::size_t data_size = 0, dependency_total = 0;
  for (const RdarFile& file : files) {
    data_size += file.data.size();
    dependency_total += file.dependencies.size();
  }
  out.reserve(out.size() + data_size + kIndexHeaderSize + files.size() * (kEntrySize + kSegmentSize) +
              dependency_total * kDependencySize);
  std::vector<uint64_t> data_offsets;
  data_offsets.reserve(files.size());
  for (const RdarFile& file : files) {
    // An empty file still gets an offset, the same one as the file after it.
    data_offsets.push_back(out.size());
    out += file.data;
  }

  // index: header, entries, segments, dependencies
  const uint64_t index_offset = out.size();
  size_t dependency_count = 0;
  for (const RdarFile& file : files) dependency_count += file.dependencies.size();
  // Two files without dependencies give 28 + 2 * (56 + 16) = 172 bytes, and the size field below
  // then holds 172 - 8 = 164.
  const size_t index_size =
      kIndexHeaderSize + files.size() * (kEntrySize + kSegmentSize) + dependency_count * kDependencySize;
  append_le32(out, kFileTableOffset);
  append_le32(out, static_cast<uint32_t>(index_size - kFileTableOffset));
  append_le64(out, 0);  // table checksum: nothing that reads these archives checks it
  // The entry count and then the segment count, equal because each file has exactly one segment.
  append_le32(out, static_cast<uint32_t>(files.size()));
  append_le32(out, static_cast<uint32_t>(files.size()));
  append_le32(out, static_cast<uint32_t>(dependency_count));
  // Each entry stores a half-open range into one shared dependency table. Files with 2, 0 and 1
  // dependencies get [0, 2), [2, 2) and [2, 3), so the table must be written in the same file
  // order.
  uint32_t dependency_start = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const RdarFile& file = files[i];
    append_le64(out, file.hash);
    append_le64(out, options.timestamp);
    append_le32(out, 0);  // inline buffer segments
    // The file's segment range [i, i + 1), which relies on the segments being written in file
    // order below.
    append_le32(out, static_cast<uint32_t>(i));
    append_le32(out, static_cast<uint32_t>(i + 1));
    append_le32(out, dependency_start);
    dependency_start += static_cast<uint32_t>(file.dependencies.size());
    append_le32(out, dependency_start);
    out += sha1(file.data);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    append_le64(out, data_offsets[i]);
    append_le32(out, static_cast<uint32_t>(files[i].data.size()));  // stored size
    append_le32(out, static_cast<uint32_t>(files[i].data.size()));  // size: equal, uncompressed
  }
  for (const RdarFile& file : files)
    for (uint64_t dependency : file.dependencies) append_le64(out, dependency);

  // header
  out.replace(0, 4, "RDAR");
  // From here on bytes are replaced in place and none are added, so the recorded offsets and the
  // total size at the end stay right.
  put_le32(out, 4, kRdarVersion);
  put_le64(out, 8, index_offset);
  put_le32(out, 16, static_cast<uint32_t>(index_size));
  put_le64(out, 20, 0);  // debug area: none
  put_le32(out, 28, 0);
  put_le64(out, 32, out.size());
  return out;
}

std::expected<void, std::string> write_rdar(const std::filesystem::path& path, const std::vector<RdarFile>& files,
                                            const RdarOptions& options) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Checks the error code and not the return value, because create_directories also returns false
  // when the folder already exists.
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(), ec.message()));
  return write_file_atomically(path, build_rdar(files, options), "archive.tmp");
}

std::expected<RdarContents, std::string> parse_rdar(std::string_view bytes, const RdarDataFilter& wanted) {
  if (bytes.size() < kHeaderSize) return std::unexpected("shorter than the archive header");
  if (bytes.substr(0, 4) != "RDAR") return std::unexpected("no RDAR magic");
  const uint64_t index_offset = get_le64(bytes, 8);
  const uint64_t index_size = get_le32(bytes, 16);
  // Compares by subtraction, after the offset is known to be within the file, because offset plus
  // size could wrap around 64 bits.
  if (index_size < kIndexHeaderSize || index_offset > bytes.size() || index_size > bytes.size() - index_offset)
    return std::unexpected("index outside the file");
  const std::string_view index = bytes.substr(index_offset, index_size);
  const uint64_t file_count = get_le32(index, 16);
  const uint64_t segment_count = get_le32(index, 20);
  const uint64_t dependency_count = get_le32(index, 24);
  const uint64_t segments_at = kIndexHeaderSize + file_count * kEntrySize;
  const uint64_t dependencies_at = segments_at + segment_count * kSegmentSize;
  // The counts are 32-bit in the file but held in 64 bits, so these products cannot wrap. Passing
  // this check also bounds `file_count` by the index size before anything is allocated from it.
  if (dependencies_at + dependency_count * kDependencySize > index_size)
    return std::unexpected("index tables larger than the index");

  // the index first: every entry checked, its data segments kept as views
  RdarContents contents;
  std::vector<std::vector<std::string_view>> data(file_count);
  // Ends up as the lowest data offset of any segment, which marks the end of the custom data.
  // Without segments it stays at the index.
  uint64_t data_start = index_offset;
  for (uint64_t i = 0; i < file_count; ++i) {
    const size_t entry = kIndexHeaderSize + kEntrySize * i;
    RdarFile file;
    file.hash = get_le64(index, entry);
    const uint32_t segment_begin = get_le32(index, entry + 20);
    const uint32_t segment_end = get_le32(index, entry + 24);
    const uint32_t dependency_begin = get_le32(index, entry + 28);
    const uint32_t dependency_end = get_le32(index, entry + 32);
    // Empty ranges pass, and an end equal to the count is allowed because ends are exclusive.
    if (segment_begin > segment_end || segment_end > segment_count || dependency_begin > dependency_end ||
        dependency_end > dependency_count)
      return std::unexpected(fmt::format("entry {} points outside the index tables", i));
    for (uint32_t s = segment_begin; s < segment_end; ++s) {
      const size_t segment = segments_at + kSegmentSize * s;
      const uint64_t offset = get_le64(index, segment);
      const uint32_t stored = get_le32(index, segment + 8);
      const uint32_t size = get_le32(index, segment + 12);
      if (stored != size) return std::unexpected(fmt::format("entry {} is compressed", i));
      if (offset > bytes.size() || stored > bytes.size() - offset)
        return std::unexpected(fmt::format("entry {} data outside the file", i));
      // Only a view is kept, so no file data is copied before the filter has been asked.
      data[i].push_back(bytes.substr(offset, stored));
      data_start = std::min(data_start, offset);
    }
    for (uint32_t d = dependency_begin; d < dependency_end; ++d)
      file.dependencies.push_back(get_le64(index, dependencies_at + kDependencySize * d));
    contents.files.push_back(std::move(file));
  }

  // custom data: [header end, first data) holds the name table and the extra bytes
  if (data_start < kHeaderSize) return std::unexpected("file data overlaps the header");
  std::string_view custom = bytes.substr(kHeaderSize, data_start - kHeaderSize);
  // Eight bytes cover the magic and the row count. Without the magic the whole area counts as
  // extra data.
  if (custom.starts_with(kRdarNameTableMagic) && custom.size() >= 8) {
    const uint32_t named = get_le32(custom, 4);
    size_t at = 8;
    for (uint32_t n = 0; n < named; ++n) {
      // `at` never exceeds the size, thanks to the checks here and below, so the subtraction
      // cannot wrap.
      if (custom.size() - at < 8) return std::unexpected("name table cut short");
      const uint32_t file_index = get_le32(custom, at);
      const uint32_t length = get_le32(custom, at + 4);
      at += 8;
      if (file_index >= contents.files.size() || custom.size() - at < length)
        return std::unexpected("name table entry out of range");
      contents.files[file_index].depot_path = std::string(custom.substr(at, length));
      at += length;
    }
    custom.remove_prefix(at);
  }
  contents.extra_custom_data = std::string(custom);

  // then the data of the files wanted (all without a filter)
  for (size_t i = 0; i < contents.files.size(); ++i) {
    // Needs the names filled in above; a nameless file is offered as an empty path. Rejected files
    // stay in the result with hash and dependencies but without data, so indexes keep matching the
    // archive.
    if (wanted && !wanted(contents.files[i].depot_path)) continue;
    for (std::string_view segment : data[i]) contents.files[i].data.append(segment);
  }
  return contents;
}

std::expected<RdarContents, std::string> read_rdar(const std::filesystem::path& path, const RdarDataFilter& wanted) {
  // A regular file is mapped rather than read: only the pages of the index, the name table and
  // the wanted files' data are touched, so picking one file out of a large archive stays cheap.
  // Anything else (missing, a folder, empty, a mapping refused) is read whole, for its error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Opening with O_NONBLOCK keeps a named pipe without a writer from blocking the call.
  if (fd >= 0) {
    struct stat info {};
    void* mapped = MAP_FAILED;
    size_t size = 0;
    // An empty file is left out because mmap refuses a length of zero.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      size = static_cast<size_t>(info.st_size);
      mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (mapped != MAP_FAILED) {
      // The result owns copies of all names and data, so it stays valid after the unmapping. The
      // mapping itself does not need the descriptor closed above.
      auto contents = parse_rdar(std::string_view(static_cast<const char*>(mapped), size), wanted);
      ::munmap(mapped, size);
      return contents;
    }
  }
  const auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error());
  return parse_rdar(*bytes, wanted);
}

}  // namespace tvl::testkit
