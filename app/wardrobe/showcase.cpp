// The garment showcase: the worker's shuffled order (Fisher-Yates from the end over
// xorshift64), the hand-over through a channel of one, the frame's poll and the stop.
#include "app/wardrobe/showcase.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/render/scan.h"
#include "app/kit/settings/user_folders.h"
#include "app/wardrobe/garment_refit.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/log.h"
#include "core/base/worker.h"
#include "red4/pipeline/context.h"

namespace tvl::app::wardrobe {

namespace {

constexpr double kShowcaseRepaintSeconds = 0.1;

// Offers the garment until the channel takes it; false when stopped first or the receiver is
// gone (the garment is dropped).
bool hand_over(preview::PreviewBuffers garment, const Sender<preview::PreviewBuffers>& sender,
               const std::atomic<bool>& stop, const ShowcaseWorkerHooks& hooks) {
  for (;;) {
    // try_send consumes its argument only when it queues it: keep a copy for the next offer
    if (sender.try_send(garment)) return true;
    if (!sender.receiver_alive() || stop.load()) return false;
    hooks.sleep(kShowcaseRetry);
    if (stop.load()) return false;
  }
}

}  // namespace

uint64_t system_random_seed() {
  uint64_t seed = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  size_t filled = 0;
  while (filled < sizeof seed) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof seed - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel's source always answers on the systems we run on; a broken one is an
      // internal failure, and the order still varies with the clock.
      log_panic(fmt::format("getrandom failed: {}", std::strerror(errno)));
      return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    filled += static_cast<size_t>(got);
  }
  return seed;
}

ShowcaseWorkerHooks system_showcase_hooks() {
  return {.seed = system_random_seed, .sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

uint64_t xorshift64(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::vector<size_t> remaining_showcase_indices(const std::vector<bool>& failed) {
  std::vector<size_t> indices;
  for (size_t i = 0; i < failed.size(); ++i)
    if (!failed[i]) indices.push_back(i);
  return indices;
}

void refill_showcase_order(std::vector<size_t>& order, const std::vector<bool>& failed, uint64_t& random,
                           std::optional<size_t> last_shown) {
  order = remaining_showcase_indices(failed);
  if (order.size() < 2) return;
  for (size_t i = order.size() - 1; i >= 1; --i) {
    const size_t j = static_cast<size_t>(xorshift64(random) % (i + 1));
    std::swap(order[i], order[j]);
  }
  // the order is consumed from its end: the garment just shown must not come again at once
  if (order.back() == last_shown) std::swap(order.front(), order.back());
}

bool showcase_garment_suits_body(const ShowcaseInput& input, const red4::GarmentFile& garment) {
  return garment_fits_body(input.phantom_liberty_installed, input.wardrobe_body_kind, garment.depot_path,
                                     mesh_file_stem(garment.depot_path));
}

std::vector<red4::GarmentFile> scanned_showcase_garments(const red4::PipelineContext& ctx,
                                                         const ShowcaseInput& input) {
  std::vector<red4::GarmentFile> garments;
  for (const std::string& regex : input.regexes) {
    // the showcase never starts a scan of its own
    if (!red4::game_garment_scan_done(ctx, regex)) continue;
    auto listed = red4::list_game_garments(ctx, regex, false, [](std::string_view) {});
    if (!listed) continue;
    for (red4::GarmentFile& garment : *listed)
      if (showcase_garment_suits_body(input, garment)) garments.push_back(std::move(garment));
  }
  return garments;
}

void showcase_worker(const std::vector<red4::GarmentFile>& garments, const refit::RefitTarget* target,
                     const refit::RefitParams& params, const Sender<preview::PreviewBuffers>& sender,
                     const std::atomic<bool>& stop, const ShowcaseWorkerHooks& hooks) {
  if (garments.empty()) return;
  // the low bit set: xorshift never leaves 0
  uint64_t random = hooks.seed() | 1u;
  std::vector<bool> failed(garments.size(), false);
  std::vector<size_t> order;
  std::optional<size_t> last_shown;
  for (;;) {
    if (stop.load()) return;
    if (order.empty()) {
      refill_showcase_order(order, failed, random, last_shown);
      if (order.empty()) return;  // every garment failed
    }
    const size_t g = order.back();
    order.pop_back();
    auto tried = refit_showcase_garment(garments[g], target, params, kShowcaseMinVertices,
                                                  kShowcaseMinHeight);
    if (!tried) {
      TVL_DEBUG(kShowcaseLogTarget, "showcase: {}: {}", garments[g].depot_path, tried.error());
      failed[g] = true;
      continue;
    }
    if (!*tried) {  // too small to show
      failed[g] = true;
      continue;
    }
    if (!hand_over(std::move(**tried), sender, stop, hooks)) return;
    last_shown = g;
  }
}

void showcase_thread(ShowcaseRequest request, const ShowcaseWorkerHooks& hooks) {
  std::vector<red4::GarmentFile> garments = request.input.garments;
  if (garments.empty() && request.runner) {
    const red4::PipelineContext ctx{request.cache, *request.runner, request.game};
    garments = scanned_showcase_garments(ctx, request.input);
  }
  TVL_DEBUG(kShowcaseLogTarget, "showcase: {} garments to try on", garments.size());
  showcase_worker(garments, request.target.get(), request.params, request.sender, *request.stop, hooks);
}

std::optional<ShowcaseState> start_showcase(ShowcaseInput input, red4::GameInstall game,
                                            std::filesystem::path cache,
                                            std::shared_ptr<const red4::WolvenKitRunner> runner,
                                            std::shared_ptr<const refit::RefitTarget> target,
                                            refit::RefitParams params, const ShowcaseSpawner& spawn,
                                            ShowcaseWorkerHooks hooks) {
  auto [sender, receiver] = make_bounded_channel<preview::PreviewBuffers>(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto request = std::make_shared<ShowcaseRequest>(ShowcaseRequest{std::move(sender), std::move(game), std::move(cache),
                                                                    std::move(runner), std::move(input),
                                                                    std::move(target), params, stop});
  auto body = [request, hooks = std::move(hooks)]() mutable { showcase_thread(std::move(*request), hooks); };
  // The thread sends no result: a failure inside it is logged by the worker guard and the
  // dropped sender ends the showcase quietly.
  auto on_failure = [](const std::string&) {};
  auto started = spawn ? spawn(std::move(body), std::move(on_failure)) : spawn_worker(std::move(body), std::move(on_failure));
  if (!started) {
    log_panic("failed to spawn thread");
    return std::nullopt;
  }
  return ShowcaseState{std::move(receiver), std::chrono::steady_clock::now(), std::move(stop)};
}

void start_build_showcase(App& app, const ShowcaseSpawner& spawn) {
  // a showcase still running from an earlier build ends either way
  if (app.build.showcase) {
    app.build.showcase->stop->store(true);
    app.build.showcase.reset();
  }
  if (app.settings.reduce_motion || !app.env.game || !app.env.wolvenkit_cli) return;
  std::shared_ptr<const refit::RefitTarget> target;
  if (std::optional<refit::RefitTarget> body = refit_body_snapshot(app))
    target = std::make_shared<const refit::RefitTarget>(std::move(*body));
  app.build.showcase = start_showcase(showcase_input(app.wardrobe), *app.env.game, settings::data_folder(),
                                app.env.wolvenkit_cli, std::move(target), app.wardrobe.live_refit_params, spawn);
}

std::optional<preview::PreviewBuffers> poll_showcase(ShowcaseState& state, bool blocked,
                                            std::chrono::steady_clock::time_point now) {
  if (blocked || now < state.next_due) return std::nullopt;
  preview::PreviewBuffers garment;
  if (state.receiver.try_recv(garment) != RecvStatus::Value) return std::nullopt;
  state.next_due = now + kShowcaseSpacing;
  return garment;
}

void stop_showcase(App& app) {
  std::optional<ShowcaseState> state = std::exchange(app.build.showcase, std::nullopt);
  if (!state) return;
  state->stop->store(true);
  // dropping the receiver: a worker waiting to hand over sees it gone
  state.reset();
  app.garment_preview.shown_garment_key = std::string(kShowcaseGarmentKey);
  mark_refit_stale(app.garment_preview);
}

void update_showcase(App& app, std::chrono::steady_clock::time_point now) {
  if (!app.build.showcase) return;
  if (app.settings.reduce_motion) {
    stop_showcase(app);
    return;
  }
  if (!app.preview.renderer) return;
  {
    std::lock_guard lock(app.preview.renderer->mutex);
    preview::PreviewRenderer& renderer = app.preview.renderer->renderer;
    std::optional<preview::PreviewBuffers> garment =
        poll_showcase(*app.build.showcase, preview::garment_transition_busy(renderer), now);
    if (garment) preview::set_garment_preview_mesh(renderer, std::move(*garment), true);
  }
  if (app.main_window.ctx) app.main_window.ctx->request_repaint_after(kShowcaseRepaintSeconds);
}

}  // namespace tvl::app::wardrobe
