// libFuzzer target over what an import scan reads of a mod: the archive index reader on an
// archive's bytes, and the REDmod info.json name. The first input byte splits the rest: that
// many bytes of info.json, then the archive.
#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/game/installed_mods.h"
#include "red4/shared_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t info_size = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t* archive = data + (size == 0 ? 0 : 1 + info_size);
  const std::size_t archive_size = size == 0 ? 0 : size - 1 - info_size;

  if (const auto name = tvl::red4::redmod_display_name_text(tvl::fuzz::as_text(data + (size ? 1 : 0), info_size)))
    if (name->empty()) tvl::fuzz::broken("archive", "an empty mod name");

  const auto index = tvl::red4::read_archive_index_bytes({archive, archive_size}, "fuzz.archive");
  if (!index) return 0;
  const auto hashes = index->hashes();
  if (!std::is_sorted(hashes.begin(), hashes.end()) || std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end())
    tvl::fuzz::broken("archive", "index hashes not ascending and distinct");
  for (std::uint64_t hash : hashes)
    if (!index->contains(hash)) tvl::fuzz::broken("archive", "a hash of the index is not found");
  // what the scan looks up in it: every known body and its morphtarget
  for (const tvl::red4::GameBody& body : tvl::red4::GAME_BODIES)
    if (index->contains_path(body.depot_path))
      if (const auto morphtarget = tvl::red4::morphtarget_path_for(body.depot_path))
        (void)index->contains_path(*morphtarget);
  return 0;
}
