// GLB chunk walking and writing: the 12-byte header, then length-type-data chunks.
#include "red4/glb/container.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::red4 {

static_assert(std::endian::native == std::endian::little, "GLB fields are read as native little-endian");

namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kGlbVersion = 2;
constexpr std::uint32_t kChunkJson = 0x4E4F534A;     // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;      // "BIN\0"
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
// The smallest file with a header and one chunk header.
constexpr std::size_t kSmallestGlb = kHeaderSize + kChunkHeaderSize;
// Chunk headers checked in the file before it is read: a glTF binary has two chunks, and a
// walk by single reads through a file of a million empty chunks would take longer than
// reading it; the chunks after these are checked in memory by the parse.
constexpr std::size_t kChunkHeadersCheckedFirst = 64;
// glTF documents nest a handful of levels; the limit keeps the recursive copy and dump of a
// hostile document (thousands of nested brackets) from running off the stack.
constexpr std::size_t kMaxJsonDepth = 256;

std::uint32_t load_u32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + 4);
}

// True when no bracket nests deeper than kMaxJsonDepth (brackets inside strings do not count).
bool json_depth_within_limit(std::span<const std::uint8_t> text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::uint8_t c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Red4Result<Json> parse_json_chunk(std::span<const std::uint8_t> text) {
  if (!json_depth_within_limit(text))
    return std::unexpected(Red4Error::format(fmt::format("JSON nesting deeper than {} levels", kMaxJsonDepth)));
  try {
    // "-0" reads as a signed integer 0, which would be written back as "0", a non-negative
    // integer; as -0.0 it keeps meaning "no index" through a write-back.
    const auto keep_negative_zero = [](int, Json::parse_event_t event, Json& value) {
      if (event == Json::parse_event_t::value && value.is_number_integer() && !value.is_number_unsigned() &&
          value.get<std::int64_t>() == 0)
        value = -0.0;
      return true;
    };
    Json document = Json::parse(text.begin(), text.end(), keep_negative_zero);
    // The reader takes a NUL byte for the end of its input; only white space may follow the
    // value, so a NUL anywhere (padding included) is refused here.
    if (auto nul = std::find(text.begin(), text.end(), std::uint8_t{0}); nul != text.end())
      return std::unexpected(Red4Error::format(
          fmt::format("parse error at byte {}: NUL byte after the JSON value", nul - text.begin() + 1)));
    return document;
  } catch (const Json::exception& error) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string_view what = error.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return std::unexpected(Red4Error::format(std::string(what)));
  }
}

std::size_t padded_to_4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

Red4Error not_a_glb() { return Red4Error::format("not a glTF 2.0 binary file"); }
Red4Error truncated_chunk() { return Red4Error::format("truncated chunk"); }

// One chunk found in a file: where its data lies and its type.
struct ChunkPlace {
  std::uint64_t data_start = 0;
  std::uint64_t length = 0;
  std::uint32_t type = 0;
};

// The chunks of an open file as far as its first chunk headers go.
struct GlbLayout {
  std::vector<ChunkPlace> chunks;
  bool complete = false;  // every chunk of the file is listed (fewer than 8 bytes follow the last)
};

// The header and the first chunk headers of an open file, against its size.
Red4Result<GlbLayout> check_glb_layout(const BoundedFile& file) {
  const std::uint64_t size = file.size();
  std::uint8_t header[kHeaderSize];
  auto got = file.read_at(0, std::span(reinterpret_cast<char*>(header), sizeof header));
  if (!got) return std::unexpected(file_read_error(got.error()));
  if (size < kSmallestGlb || *got != sizeof header || load_u32(header) != kGlbMagic ||
      load_u32(header + 4) != kGlbVersion)
    return std::unexpected(not_a_glb());
  GlbLayout layout;
  std::uint64_t offset = kHeaderSize;
  for (std::size_t chunk = 0; chunk < kChunkHeadersCheckedFirst && size - offset >= kChunkHeaderSize; ++chunk) {
    std::uint8_t chunk_header[kChunkHeaderSize];
    got = file.read_at(offset, std::span(reinterpret_cast<char*>(chunk_header), sizeof chunk_header));
    if (!got) return std::unexpected(file_read_error(got.error()));
    if (*got != sizeof chunk_header) return std::unexpected(truncated_chunk());  // shrank since opened
    const std::uint64_t length = load_u32(chunk_header);
    const std::uint64_t data_start = offset + kChunkHeaderSize;
    if (length > size - data_start) return std::unexpected(truncated_chunk());
    layout.chunks.push_back({data_start, length, load_u32(chunk_header + 4)});
    offset = data_start + length;
  }
  layout.complete = size - offset < kChunkHeaderSize;
  return layout;
}

// Reads `length` bytes at `offset` into a new buffer of that size; nothing when the file
// ends before (it shrank since it was opened).
Red4Result<std::optional<std::vector<std::uint8_t>>> read_piece(const BoundedFile& file, std::uint64_t offset,
                                                                 std::uint64_t length) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  auto got = file.read_at(offset, std::span(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  if (!got) return std::unexpected(file_read_error(got.error()));
  if (*got != bytes.size()) return std::nullopt;
  return bytes;
}

// The document and BIN of a file whose chunks are all known, each chunk's data read into its
// own buffer; nothing when the file shrank since its layout was taken.
Red4Result<std::optional<GlbContainer>> read_known_chunks(const BoundedFile& file, const GlbLayout& layout) {
  // a later JSON or BIN chunk replaces an earlier one
  const ChunkPlace* json_chunk = nullptr;
  const ChunkPlace* bin_chunk = nullptr;
  for (const ChunkPlace& chunk : layout.chunks) {
    if (chunk.type == kChunkJson) json_chunk = &chunk;
    else if (chunk.type == kChunkBin) bin_chunk = &chunk;
  }
  if (json_chunk == nullptr) return std::unexpected(Red4Error::format("missing JSON chunk"));
  auto text = read_piece(file, json_chunk->data_start, json_chunk->length);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  auto json = parse_json_chunk(**text);
  if (!json) return std::unexpected(json.error());
  GlbContainer container{std::move(*json), {}};
  if (bin_chunk != nullptr) {
    auto bin = read_piece(file, bin_chunk->data_start, bin_chunk->length);
    if (!bin) return std::unexpected(bin.error());
    if (!*bin) return std::nullopt;
    container.bin = std::move(**bin);
  }
  return container;
}

}  // namespace

Red4Result<GlbContainer> parse_glb_container(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSmallestGlb || load_u32(bytes.data()) != kGlbMagic || load_u32(bytes.data() + 4) != kGlbVersion)
    return std::unexpected(not_a_glb());

  // walk the chunks; a later JSON or BIN chunk replaces an earlier one
  std::optional<std::span<const std::uint8_t>> json_text;
  std::span<const std::uint8_t> bin;
  std::size_t offset = kHeaderSize;
  while (bytes.size() - offset >= kChunkHeaderSize) {
    const std::uint64_t length = load_u32(bytes.data() + offset);
    const std::uint32_t type = load_u32(bytes.data() + offset + 4);
    const std::size_t data_start = offset + kChunkHeaderSize;
    if (length > bytes.size() - data_start) return std::unexpected(truncated_chunk());
    const auto data = bytes.subspan(data_start, static_cast<std::size_t>(length));
    if (type == kChunkJson) json_text = data;
    else if (type == kChunkBin) bin = data;
    offset = data_start + static_cast<std::size_t>(length);
  }
  if (!json_text) return std::unexpected(Red4Error::format("missing JSON chunk"));

  auto json = parse_json_chunk(*json_text);
  if (!json) return std::unexpected(json.error());
  return GlbContainer{std::move(*json), std::vector<std::uint8_t>(bin.begin(), bin.end())};
}

Red4Result<std::vector<std::uint8_t>> read_glb_file(const std::filesystem::path& path) {
  auto file = BoundedFile::open(path, kGlbFileLimit);
  if (!file) return std::unexpected(file_read_error(file.error()));
  if (auto layout = check_glb_layout(*file); !layout) return std::unexpected(layout.error());
  // the size checked above, in one buffer; a file that shrank since is cut short and its
  // chunks judged again by the parse
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  auto got = file->read_at(0, std::span(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  if (!got) return std::unexpected(file_read_error(got.error()));
  bytes.resize(*got);
  return bytes;
}

Red4Result<GlbContainer> read_glb_container(const std::filesystem::path& path) {
  auto file = BoundedFile::open(path, kGlbFileLimit);
  if (!file) return std::unexpected(file_read_error(file.error()));
  auto layout = check_glb_layout(*file);
  if (!layout) return std::unexpected(layout.error());
  if (layout->complete) {
    auto container = read_known_chunks(*file, *layout);
    if (!container) return std::unexpected(container.error());
    if (*container) return std::move(**container);
  }
  // more chunks than the layout lists, or a file that shrank: the whole file, judged again
  auto bytes = read_glb_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_glb_container(*bytes);
}

std::vector<std::uint8_t> write_glb_container(const Json& json, std::span<const std::uint8_t> bin) {
  std::string text = dump_compact(json);
  text.resize(padded_to_4(text.size()), ' ');
  const std::size_t bin_length = padded_to_4(bin.size());
  const std::size_t total = kHeaderSize + kChunkHeaderSize + text.size() + (bin.empty() ? 0 : kChunkHeaderSize + bin_length);

  std::vector<std::uint8_t> out;
  out.reserve(total);
  append_u32(out, kGlbMagic);
  append_u32(out, kGlbVersion);
  append_u32(out, static_cast<std::uint32_t>(total));
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  append_u32(out, kChunkJson);
  out.insert(out.end(), text.begin(), text.end());
  if (!bin.empty()) {
    append_u32(out, static_cast<std::uint32_t>(bin_length));
    append_u32(out, kChunkBin);
    out.insert(out.end(), bin.begin(), bin.end());
    out.resize(total, 0);
  }
  return out;
}

}  // namespace tvl::red4
