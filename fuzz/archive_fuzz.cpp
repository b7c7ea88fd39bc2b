// libFuzzer target over what an import scan reads of a mod: the archive index reader on an
// archive's bytes and on the same bytes as a file, and the REDmod info.json name. The first
// input byte splits the rest: that many bytes of info.json, then the archive. The mutator keeps
// the archive's framing: it decodes the header and the index block, changes the entry count,
// an entry's hash, the order of the entries or the index bounds, and writes the block again.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "fuzz/mutate.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/game/installed_mods.h"
#include "red4/shared_types.h"

namespace {

using namespace tvl;
using red4::kArchiveFileEntrySize;
using red4::kArchiveHeaderSize;
using red4::kArchiveIndexHeaderSize;

std::uint64_t load_u64(const std::uint8_t* p) { return fuzz::load_u32(p) | std::uint64_t(fuzz::load_u32(p + 4)) << 32; }

void store_u64(std::uint8_t* p, std::uint64_t v) {
  fuzz::store_u32(p, static_cast<std::uint32_t>(v));
  fuzz::store_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// An archive cut at its index block: the bytes before it, the block's header, its entries, the
// rest of the block and the bytes after it.
struct Archive {
  std::vector<std::uint8_t> before;  // from the file's start to the index block
  std::vector<std::uint8_t> index_header;
  std::vector<std::vector<std::uint8_t>> entries;
  std::vector<std::uint8_t> index_rest;
  std::vector<std::uint8_t> after;
};

std::optional<Archive> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kArchiveHeaderSize || std::memcmp(bytes.data(), "RDAR", 4) != 0) return std::nullopt;
  const std::uint64_t offset = load_u64(bytes.data() + 8);
  const std::uint32_t size = fuzz::load_u32(bytes.data() + 16);
  if (offset < kArchiveHeaderSize || size < kArchiveIndexHeaderSize || offset > bytes.size() ||
      size > bytes.size() - offset)
    return std::nullopt;
  const std::uint8_t* block = bytes.data() + offset;
  const std::uint64_t count = fuzz::load_u32(block + 16);
  if (count * kArchiveFileEntrySize > size - kArchiveIndexHeaderSize) return std::nullopt;
  Archive archive;
  archive.before.assign(bytes.begin(), bytes.begin() + offset);
  archive.index_header.assign(block, block + kArchiveIndexHeaderSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = block + kArchiveIndexHeaderSize + i * kArchiveFileEntrySize;
    archive.entries.emplace_back(entry, entry + kArchiveFileEntrySize);
  }
  archive.index_rest.assign(block + kArchiveIndexHeaderSize + count * kArchiveFileEntrySize, block + size);
  archive.after.assign(block + size, bytes.data() + bytes.size());
  return archive;
}

std::vector<std::uint8_t> encode(Archive& archive) {
  std::vector<std::uint8_t> out = archive.before;
  const std::uint64_t offset = out.size();
  fuzz::store_u32(archive.index_header.data() + 16, static_cast<std::uint32_t>(archive.entries.size()));
  out.insert(out.end(), archive.index_header.begin(), archive.index_header.end());
  for (const auto& entry : archive.entries) out.insert(out.end(), entry.begin(), entry.end());
  out.insert(out.end(), archive.index_rest.begin(), archive.index_rest.end());
  const std::uint64_t size = out.size() - offset;
  out.insert(out.end(), archive.after.begin(), archive.after.end());
  store_u64(out.data() + 8, offset);
  fuzz::store_u32(out.data() + 16, static_cast<std::uint32_t>(size));
  return out;
}

// The hash of a known body (what the scan looks for), or of a path made up.
std::uint64_t some_hash(fuzz::Random& random) {
  const auto& bodies = red4::GAME_BODIES;
  if (random() % 2 && !std::empty(bodies)) return red4::depot_path_hash(bodies[random() % std::size(bodies)].depot_path);
  return (std::uint64_t(random()) << 33) ^ random();
}

void mutate_archive(Archive& archive, fuzz::Random& random) {
  auto& entries = archive.entries;
  switch (random() % 7) {
    case 0:  // more entries
      for (std::size_t n = 1 + random() % 64; n > 0; --n) {
        std::vector<std::uint8_t> entry(kArchiveFileEntrySize, 0);
        if (!entries.empty()) entry = entries[random() % entries.size()];
        store_u64(entry.data(), some_hash(random));
        entries.insert(entries.begin() + (entries.empty() ? 0 : random() % (entries.size() + 1)), std::move(entry));
      }
      break;
    case 1:  // fewer entries
      if (!entries.empty()) entries.erase(entries.begin() + random() % entries.size(), entries.end());
      break;
    case 2:  // a hash: another, or a copy of a neighbour's
      if (!entries.empty()) {
        auto& entry = entries[random() % entries.size()];
        store_u64(entry.data(), random() % 2 ? some_hash(random) : load_u64(entries[random() % entries.size()].data()));
      }
      break;
    case 3:  // the order: reversed, sorted or swapped
      if (random() % 2) std::reverse(entries.begin(), entries.end());
      else if (entries.size() > 1) std::swap(entries[random() % entries.size()], entries[random() % entries.size()]);
      break;
    case 4:  // bytes of an entry past its hash, or of the index header
      if (!entries.empty() && random() % 2) fuzz::mutate_bytes(entries[random() % entries.size()], 0);
      else fuzz::mutate_bytes(archive.index_header, 0);
      archive.index_header.resize(kArchiveIndexHeaderSize);
      for (auto& entry : entries) entry.resize(kArchiveFileEntrySize);
      break;
    case 5:  // the rest of the block or the file's data
      fuzz::mutate_bytes(random() % 2 ? archive.index_rest : archive.after);
      break;
    default:  // the header before the block (the bounds are written again after)
      fuzz::mutate_bytes(archive.before, 0);
      archive.before.resize(std::max<std::size_t>(archive.before.size(), kArchiveHeaderSize));
      break;
  }
}

std::size_t mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
  fuzz::Random random(seed);
  if (size == 0 || random() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  const std::size_t info_size = std::min<std::size_t>(data[0], size - 1);
  std::vector<std::uint8_t> info(data + 1, data + 1 + info_size);
  auto archive = decode({data + 1 + info_size, size - 1 - info_size});
  if (!archive) return LLVMFuzzerMutate(data, size, max_size);
  if (random() % 8 == 0) {
    fuzz::mutate_bytes(info, 255 - std::min<std::size_t>(info.size(), 255));
    info.resize(std::min<std::size_t>(info.size(), 255));
  } else {
    mutate_archive(*archive, random);
  }
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(info.size())};
  out.insert(out.end(), info.begin(), info.end());
  const std::vector<std::uint8_t> framed = encode(*archive);
  out.insert(out.end(), framed.begin(), framed.end());
  return fuzz::deliver(out, data, size, max_size);
}

// The archive's bytes written to a file read through the file reader: the same index, or the
// same error.
void compare_file_read(std::span<const std::uint8_t> bytes, const red4::Red4Result<red4::ArchiveIndex>& from_bytes) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corvane_archive_fuzz_" + std::to_string(::getpid()) + ".archive");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) return;
  }
  const auto from_file = red4::read_archive_index(path);
  if (from_file.has_value() != from_bytes.has_value()) fuzz::broken("archive", "the file and its bytes read differently");
  if (from_file && !std::ranges::equal(from_file->hashes(), from_bytes->hashes()))
    fuzz::broken("archive", "the file and its bytes read as other indexes");
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return fuzz::mutate_framed(mutate, data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t info_size = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* archive = data + (size == 0 ? 0 : 1 + info_size);
  const std::size_t archive_size = size == 0 ? 0 : size - 1 - info_size;

  if (const auto name = red4::redmod_display_name_text(fuzz::as_text(data + (size ? 1 : 0), info_size)))
    if (name->empty()) fuzz::broken("archive", "an empty mod name");

  const auto index = red4::read_archive_index_bytes({archive, archive_size}, "fuzz.archive");
  compare_file_read({archive, archive_size}, index);
  if (!index) return 0;
  const auto hashes = index->hashes();
  if (!std::is_sorted(hashes.begin(), hashes.end()) || std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end())
    fuzz::broken("archive", "index hashes not ascending and distinct");
  for (std::uint64_t hash : hashes)
    if (!index->contains(hash)) fuzz::broken("archive", "a hash of the index is not found");
  // what the scan looks up in it: every known body and its morphtarget
  for (const red4::GameBody& body : red4::GAME_BODIES)
    if (index->contains_path(body.depot_path))
      if (const auto morphtarget = red4::morphtarget_path_for(body.depot_path))
        (void)index->contains_path(*morphtarget);
  return 0;
}
