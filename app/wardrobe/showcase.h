// The garment showcase of a build: while a mod builds, a worker refits the wardrobe's garments
// one after another on the shaped body and hands each over through a channel of one; the frame
// takes the next once its time has come and shows it with the scan effect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/render/renderer.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/model/wardrobe/showcase.h"
#include "core/base/channel.h"
#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "red4/game/install.h"
#include "red4/pipeline/garments.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::wardrobe {

inline constexpr std::string_view kShowcaseLogTarget = "tavrel::showcase";
// The key the preview's garment slot gets when a showcase stops: no garment has it, so the
// previewed garment is handed to the renderer again.
inline constexpr std::string_view kShowcaseGarmentKey = "(showcase)";
// No garment is taken sooner than this after the last one.
inline constexpr std::chrono::milliseconds kShowcaseSpacing{1500};
// How long the worker waits before offering a garment again while the channel is full.
inline constexpr std::chrono::milliseconds kShowcaseRetry{50};

// What the showcase thread is given (copies; the target is shared read-only).
struct ShowcaseRequest {
  Sender<preview::PreviewBuffers> sender;
  red4::GameInstall game;
  std::filesystem::path cache;  // the per-user cache folder
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  ShowcaseInput input;
  std::shared_ptr<const refit::RefitTarget> target;  // the shaped body; null: garments are not refit
  refit::RefitParams params;
  std::shared_ptr<std::atomic<bool>> stop;
};

// What the worker takes from its surroundings; tests put in their own.
struct ShowcaseWorkerHooks {
  // The random state's seed (8 bytes of the system random source); the worker sets its low bit.
  std::function<uint64_t()> seed;
  // Waits between two offers of a garment while the channel is full.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The hooks of a real showcase: getrandom(2) and the thread's sleep.
ShowcaseWorkerHooks system_showcase_hooks();

// 8 bytes of getrandom(2) as an unsigned 64-bit number.
uint64_t system_random_seed();

// One step of xorshift64 (13, 7, 17); the state must not be 0.
uint64_t xorshift64(uint64_t& state);

// The indices of the garments not marked failed, ascending.
std::vector<size_t> remaining_showcase_indices(const std::vector<bool>& failed);

// Refills an empty order: the remaining indices shuffled from the end (j = x mod (i + 1)),
// then first and last swapped when the last would repeat `last_shown`.
void refill_showcase_order(std::vector<size_t>& order, const std::vector<bool>& failed, uint64_t& random,
                           std::optional<size_t> last_shown);

// Of a scan's garments, those whose depot path and file stem suit the body (garment_fits_body).
bool showcase_garment_suits_body(const ShowcaseInput& input, const red4::GarmentFile& garment);

// The garments of each scan regex whose scan is cached, in order, that suit the body; starts no
// scan, and a failing listing contributes nothing.
std::vector<red4::GarmentFile> scanned_showcase_garments(const red4::PipelineContext& ctx,
                                                         const ShowcaseInput& input);

// Tries the garments on, in shuffled orders, until stopped, the receiver is gone or every
// garment failed: each refit (with 4,000 first-level-of-detail vertices and 0.2 m at least) is
// handed over without blocking, offered again every retry while the channel is full.
void showcase_worker(const std::vector<red4::GarmentFile>& garments, const refit::RefitTarget* target,
                     const refit::RefitParams& params, const Sender<preview::PreviewBuffers>& sender,
                     const std::atomic<bool>& stop, const ShowcaseWorkerHooks& hooks);

// The showcase thread's body: the garment list (the input's, else the cached scans'), the
// debug line "showcase: {} garments to try on", then the worker.
void showcase_thread(ShowcaseRequest request, const ShowcaseWorkerHooks& hooks);

// Starts a thread through `spawn` (spawn_worker when empty).
using ShowcaseSpawner =
    std::function<std::expected<void, std::string>(std::function<void()>, std::function<void(const std::string&)>)>;

// Creates the channel of one and the stop flag, next_due = now, and starts showcase_thread on a
// detached thread. A thread that cannot start is logged as "panic: failed to spawn thread" and
// gives no showcase.
std::optional<ShowcaseState> start_showcase(ShowcaseInput input, red4::GameInstall game,
                                            std::filesystem::path cache,
                                            std::shared_ptr<const red4::WolvenKitRunner> runner,
                                            std::shared_ptr<const refit::RefitTarget> target,
                                            refit::RefitParams params, const ShowcaseSpawner& spawn = {},
                                            ShowcaseWorkerHooks hooks = system_showcase_hooks());

// A build's showcase: ends a running one, then (unless motion is reduced, or without a game or
// WolvenKit CLI) starts one over the wardrobe's showcase input, the shaped body and the live
// fit, which the App keeps.
void start_build_showcase(App& app, const ShowcaseSpawner& spawn = {});

// The next garment to show, or nothing: while `blocked` (a scan still runs), before next_due,
// or when none waits. A garment taken sets next_due to now + 1.5 s.
std::optional<preview::PreviewBuffers> poll_showcase(ShowcaseState& state, bool blocked,
                                            std::chrono::steady_clock::time_point now);

// Ends a running showcase: takes it out of the App, raises its stop flag, drops its receiver,
// sets the shown garment key to "(showcase)" and asks for the previewed garment's refit.
// Nothing without one.
void stop_showcase(App& app);

// The frame's showcase step while the App holds one: stops it when motion is reduced; else,
// with a renderer, shows the garment poll_showcase gives with the scan effect and asks for the
// next frame within 100 ms.
void update_showcase(App& app, std::chrono::steady_clock::time_point now);

}  // namespace tvl::app::wardrobe
