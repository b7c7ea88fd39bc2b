// The job channel's progress texts and the background loaders' count.
#include "app/base/jobs.h"

#include <atomic>
#include <string>

namespace tvl::app {

namespace {
std::atomic<size_t> g_background_loaders{0};
}  // namespace

BackgroundLoader::BackgroundLoader() { ++g_background_loaders; }
BackgroundLoader::~BackgroundLoader() { --g_background_loaders; }
size_t running_background_loaders() { return g_background_loaders.load(); }

void send_status(const JobSender& sender, std::string_view text) { (void)sender.send(job::Status{std::string(text)}); }

red4::StatusFn status_sender(JobSender sender) {
  return [sender = std::move(sender)](std::string_view text) { send_status(sender, text); };
}

}  // namespace tvl::app
