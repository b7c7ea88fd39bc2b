// Pipeline caches warmed once per build folder and shared by the tests that build mods, as the
// sample games are (sample_game_cache.h). The first test that asks for the warm cache of a
// sample game runs one whole build of the sample project with `corvane-dev build-project` (female
// V's plain body shaped by the sample slider set, physics on) against the shared game, under a
// lock, takes female and male V's reference heads and walks into the same cache as a loaded
// body's preview does, and keeps what was extracted, exported and scanned from the game (the
// cache's extract, garments, garment_ents, mod_garments and mod_files folders; no work folder),
// in <build>/warm-caches/<key>/<game>/. The key is made of the SHA-256 of corvane-dev, the
// WolvenKit stand-in and the game's generator and of what the cache holds, so a change to any of
// them makes a new cache and the caches of older builds are removed.
//
// A test takes a private copy of hard links: the pipeline replaces cache files through
// temporaries and renames, so the shared files never change; the manifest is checked on every
// call, as the sample games' is. A test that checks what a cold cache does (the first run's
// extraction texts, the CLI runs it costs) keeps its own empty cache.
#pragma once

#include <filesystem>

#include "testkit/lib/sample_game_cache.h"

namespace tvl::testkit {

// The shared warm cache of the sample game `options` (generated on first use); throws
// std::runtime_error with the reason when a program is missing, the build fails or a shared
// file was changed.
std::filesystem::path shared_warm_cache(const CachedGameOptions& options = {});

// A private copy of the warm cache of the sample game `options` at `cache` (created when
// missing; files already there stay unless the warm cache holds the same path).
void warm_sample_cache(const std::filesystem::path& cache, const CachedGameOptions& options = {});

}  // namespace tvl::testkit
