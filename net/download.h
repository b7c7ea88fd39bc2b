// Downloading one file (the update's setup program) through a partial file beside the target:
// the body streams to "<name>.part" in pieces of at most 262,144 bytes with progress and a
// cancel flag, is checked against the declared length, and only a complete file is renamed
// over the target. A transfer fails when nothing arrives for the inactivity limit, never for
// its total time, so a large file still arrives over a slow link.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"

namespace tvl::net {

// The most any download may bring when its caller states nothing smaller, in bytes.
inline constexpr uint64_t kDownloadMaxBytes = 1ull << 30;

// Limits of one download.
struct DownloadLimits {
  std::chrono::milliseconds inactivity{60'000};  // fail when no byte arrives for this long
  // The most the body may hold: a declared length above it is refused at once, and the transfer
  // stops as soon as the body passes it ("the download is larger than the expected {} bytes").
  uint64_t max_bytes = kDownloadMaxBytes;
};

// GETs `url` into `target` (its folder created when missing). Progress: (0, total) once the
// partial file exists, then (done, total) after every piece written; total is the answer's
// declared length or absent. Errors: "could not reach {server}: {why}", "the download answered
// {status}", "cancelled", "the download stopped at {done} of {total} bytes", "the download is
// larger than the expected {max} bytes", or the system's or
// client's description alone. Every failure after the partial file was made deletes it, except
// a failed final rename, which leaves it in place.
std::expected<void, std::string> http_download(std::string_view url, const std::filesystem::path& target,
                                               const TransferProgress& progress, const CancelFlag& cancel,
                                               const DownloadLimits& limits = {});

// The partial file of `target`: its extension (after the last ".", unless that dot starts the
// name or the name is "..") replaced by "part", or ".part" added when there is none.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// A declared body length: visible ASCII and tabs only, an optional "+" then digits, within
// 64 bits, nothing trimmed; absent otherwise.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace tvl::net
