// libFuzzer target over the GLB container, mesh reading and every writer that follows a read,
// with a mutator that keeps the container's framing: it decodes the chunks, changes one value
// of the document (mostly of its accessors, buffer views, meshes and skins) or bytes inside one
// buffer view of BIN, and writes the chunk and file lengths again.
#include <cstdio>
#include <cstdlib>

#include "fuzz/glb_exercise.h"
#include "fuzz/mutate.h"

namespace {

using namespace tvl;

constexpr std::uint32_t kMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kJson = 0x4E4F534A;   // "JSON"
constexpr std::uint32_t kBin = 0x004E4942;    // "BIN\0"

struct Chunk {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

std::optional<std::vector<Chunk>> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 20 || fuzz::load_u32(bytes.data()) != kMagic) return std::nullopt;
  std::vector<Chunk> chunks;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t length = fuzz::load_u32(bytes.data() + at);
    if (length > bytes.size() - at - 8) return std::nullopt;
    chunks.push_back({fuzz::load_u32(bytes.data() + at + 4),
                      std::vector<std::uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + length)});
    at += 8 + length;
  }
  if (chunks.empty() || chunks[0].type != kJson) return std::nullopt;
  return chunks;
}

std::vector<std::uint8_t> encode(std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> out;
  fuzz::append_u32(out, kMagic);
  fuzz::append_u32(out, 2);
  fuzz::append_u32(out, 0);
  for (Chunk& chunk : chunks) {
    while (chunk.data.size() % 4) chunk.data.push_back(chunk.type == kJson ? ' ' : 0);
    fuzz::append_u32(out, static_cast<std::uint32_t>(chunk.data.size()));
    fuzz::append_u32(out, chunk.type);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  }
  fuzz::store_u32(out.data() + 8, static_cast<std::uint32_t>(out.size()));
  return out;
}

// One value of the document, mostly below the members that frame the geometry.
void mutate_document(Json& document, fuzz::Random& random) {
  static constexpr const char* kFraming[] = {"accessors", "bufferViews", "meshes", "skins", "buffers", "nodes"};
  const char* member = kFraming[random() % std::size(kFraming)];
  if (random() % 4 != 0 && document.is_object() && document.contains(member)) fuzz::mutate_json(document[member], random);
  else fuzz::mutate_json(document, random);
}

// Bytes inside one buffer view of BIN (the whole BIN when no view lies inside it).
void mutate_bin(const Json& document, std::vector<std::uint8_t>& bin, fuzz::Random& random) {
  std::size_t begin = 0, end = bin.size();
  const Json* views = document.is_object() && document.contains("bufferViews") ? &document["bufferViews"] : nullptr;
  if (views && views->is_array() && !views->empty()) {
    const Json& view = (*views)[random() % views->size()];
    const std::uint64_t offset = fuzz::member_u64(view, "byteOffset");
    const std::uint64_t length = fuzz::member_u64(view, "byteLength");
    if (offset < bin.size() && length <= bin.size() - offset && length > 0) begin = offset, end = offset + length;
  }
  std::vector<std::uint8_t> slice(bin.begin() + begin, bin.begin() + end);
  const std::size_t size = slice.size();
  fuzz::mutate_bytes(slice, 0);
  slice.resize(size);  // the view keeps its length, so nothing after it moves
  std::copy(slice.begin(), slice.end(), bin.begin() + begin);
}

std::size_t mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
  fuzz::Random random(seed);
  auto chunks = decode({data, size});
  if (!chunks || random() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  Chunk& json_chunk = (*chunks)[0];
  const std::string_view text(reinterpret_cast<const char*>(json_chunk.data.data()), json_chunk.data.size());
  auto document = fuzz::parse_for_mutation(text);
  Chunk* bin = chunks->size() > 1 && (*chunks)[1].type == kBin ? &(*chunks)[1] : nullptr;
  const unsigned choice = random() % 8;
  if (document && choice < 4) {
    mutate_document(*document, random);
    const std::string written = fuzz::write_for_mutation(*document);
    json_chunk.data.assign(written.begin(), written.end());
  } else if (bin && document && choice < 7) {
    mutate_bin(*document, bin->data, random);
  } else {
    fuzz::mutate_bytes(json_chunk.data);
  }
  return fuzz::deliver(encode(*chunks), data, size, max_size);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return fuzz::mutate_framed(mutate, data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = tvl::fuzz::exercise_glb(std::span<const std::uint8_t>(data, size));
  if (!broken.empty()) {
    std::fprintf(stderr, "GLB check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
