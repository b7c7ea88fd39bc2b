// libcurl driven in its easy (blocking) form. Redirects are followed here rather than by the
// client so that every hop is held to the redirect rule and the head handed to the caller is
// always the final one. libcurl's progress callback (about once a second when idle, and on
// every move of bytes) watches the body and inactivity limits and lets handlers cancel.
#include "net/transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/base/text.h"
#include "net/url.h"

namespace tvl::net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl hands the write callback at most this much, which makes it the download's chunk.
constexpr long kReceiveBufferBytes = 262'144;


// "60 s" for whole seconds, else "250 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  // The unit follows divisibility, so 60000 ms reads "60 s", 1500 ms stays "1500 ms" and zero
  // reads "0 s".
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

// Other 3xx codes, such as 304, are not followed and reach the handler as final answers.
bool is_redirect_status(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Concurrent first exchanges wait here until the one global initialisation has finished, so none
// creates a handle before it.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the easy handle for a whole exchange. The handle is null when libcurl could not create it,
// which run_exchange tests before use.
struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// Owns the request header lines. libcurl keeps only a pointer to this list, so it must outlive
// curl_easy_perform.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    // curl_slist_append copies the line and returns null on failure with the old list intact.
    // Overwriting `list` only on success keeps the earlier lines owned and freed.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// The absolute form of `location` read relative to `base`.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      resolved = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(url);
  return resolved;
}

// The state of one hop, shared with the libcurl callbacks.
struct Hop {
  const HttpAgent* agent = nullptr;
  ExchangeHandler* handler = nullptr;

  uint16_t status = 0;
  std::vector<HttpHeader> headers;
  // Set only for a redirect status that carries a Location. It tells run_exchange that the aborted
  // transfer was deliberate.
  std::optional<std::string> redirect_to;

  bool head_arrived = false;
  Clock::time_point head_time;
  // Starts when the hop is built, so the inactivity limit also covers resolving and connecting.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  std::optional<HandlerStep> stop;       // a handler's Finish or Fail
  std::optional<std::string> own_failure;  // a limit of ours, the upload source, or a fault

  // Keeps a step that ends the exchange and returns false, which each callback turns into
  // libcurl's abort value. run_exchange reads `stop` afterwards to learn what the abort meant.
  bool take(HandlerStep step) {
    if (step.kind == HandlerStep::Kind::Continue) return true;
    stop = std::move(step);
    return false;
  }
};

// Gets one header line per call and builds the head in `hop` until the blank line. Any return
// other than `length` makes libcurl abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  try {
    hop.last_activity = Clock::now();
    if (hop.head_arrived) return length;  // trailers of a chunked body
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
      // A new head: a 1xx, a redirect or the final answer.
      hop.status = 0;
      // One hop can deliver several heads. Clearing here keeps the headers of a 1xx answer out of
      // the final one.
      hop.headers.clear();
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        // For "HTTP/1.1 404 Not Found" the space is at 8, the code is "404" and the status grows
        // 4, 40, 404. A non-digit ends the number early.
        const std::string_view code = line.substr(space + 1, 3);
        for (char c : code) {
          if (c < '0' || c > '9') break;
          hop.status = static_cast<uint16_t>(hop.status * 10 + (c - '0'));
        }
      }
      return length;
    }
    if (!line.empty()) {
      // A line starting with a blank continues the previous header: "X-A: one" followed by "  two"
      // yields "one two".
      if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
        hop.headers.back().value += ' ';
        hop.headers.back().value += trim_blanks(line);
      } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        hop.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
      }
      return length;
    }

    // The blank line ends a head.
    if (hop.status >= 100 && hop.status < 200) return length;
    AnswerHead head{hop.status, std::move(hop.headers)};
    hop.headers.clear();
    // A redirect status without a Location falls through and is handed over as the final answer.
    if (is_redirect_status(head.status)) {
      if (const auto location = head.find("location")) {
        hop.redirect_to = std::string(*location);
        return 0;  // abandon this answer; the exchange follows it
      }
    }
    // Set before the handler runs, so the outcome reports an arrived head even when on_head itself
    // ends the exchange. The body limit counts from here.
    hop.head_arrived = true;
    hop.head_time = Clock::now();
    return hop.take(hop.handler->on_head(head)) ? length : 0;
  } catch (const std::exception& error) {
    // An exception must not unwind through libcurl's C frames, so each callback turns it into a
    // failure text and an abort.
    hop.own_failure = fmt::format("internal error: {}", error.what());
    return 0;
  }
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  // Bytes before a final head are accepted and dropped. An empty piece is never shown to the
  // handler.
  if (!hop.head_arrived || length == 0) return length;
  try {
    hop.last_activity = Clock::now();
    return hop.take(hop.handler->on_body(std::string_view(data, length))) ? length : 0;
  } catch (const std::exception& error) {
    hop.own_failure = fmt::format("internal error: {}", error.what());
    return 0;
  }
}

// A non-zero return aborts the transfer. The limits are tested before the handler is asked, so an
// expired limit wins over a handler's step in the same tick.
int on_tick(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto& hop = *static_cast<Hop*>(user);
  try {
    const auto now = Clock::now();
    // The counters are running totals, and idle ticks repeat them. Only a change counts as
    // activity, and sent bytes count as well as received ones.
    if (down_now != hop.last_down || up_now != hop.last_up) {
      hop.last_down = down_now;
      hop.last_up = up_now;
      hop.last_activity = now;
    }
    const HttpAgent& agent = *hop.agent;
    // Limits are noticed only at a tick, so a quiet transfer can overrun one by about a second.
    if (hop.head_arrived && agent.body_timeout && now - hop.head_time > *agent.body_timeout) {
      hop.own_failure = fmt::format("the answer's body took longer than {}", duration_text(*agent.body_timeout));
      return 1;
    }
    if (agent.inactivity_timeout && now - hop.last_activity > *agent.inactivity_timeout) {
      hop.own_failure = fmt::format("nothing arrived for {}", duration_text(*agent.inactivity_timeout));
      return 1;
    }
    return hop.take(hop.handler->on_tick()) ? 0 : 1;
  } catch (const std::exception& error) {
    hop.own_failure = fmt::format("internal error: {}", error.what());
    return 1;
  }
}

// The handler writes straight into libcurl's buffer and returns how many bytes it put there, at
// most size * count. Zero tells libcurl the body has ended.
size_t on_upload_room(char* room, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  try {
    auto piece = hop.handler->read_upload(room, size * count);
    if (piece) return *piece;
    hop.own_failure = std::move(piece.error());
  } catch (const std::exception& error) {
    hop.own_failure = fmt::format("internal error: {}", error.what());
  }
  return CURL_READFUNC_ABORT;
}

ExchangeOutcome failed(std::string text) {
  ExchangeOutcome outcome;
  outcome.failure = std::move(text);
  return outcome;
}

}  // namespace

// The view points into this head's own headers, so it must not outlive them.
std::optional<std::string_view> AnswerHead::find(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    if (ascii_iequal(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

// Each pass of the loop is one hop with a fresh Hop and header list. A redirect updates `url`,
// `post` and `headers` and loops; anything else returns an outcome. The curl handle is shared by
// the hops so that a live connection can be reused.
ExchangeOutcome run_exchange(const HttpAgent& agent, const ExchangeRequest& request, ExchangeHandler& handler) {
  ensure_curl_initialised();
  CurlEasy curl;
  if (curl.handle == nullptr) return failed("the HTTP client could not be started");

  const bool bounded = agent.overall_timeout.has_value();
  // One deadline spans all hops. Without an overall timeout this value is never read.
  const auto deadline = Clock::now() + agent.overall_timeout.value_or(std::chrono::milliseconds{0});
  std::string url(request.url);
  bool post = request.post;
  std::vector<HttpHeader> headers = request.headers;
  char error_text[CURL_ERROR_SIZE];

  for (uint32_t redirects = 0;; ) {
    HeaderList list;
    bool has_content_type = false;
    for (const HttpHeader& header : headers) {
      has_content_type = has_content_type || ascii_iequal(header.name, "content-type");
      if (!list.append(header.name + ": " + header.value)) return failed("out of memory");
    }
    // A bare "Name:" removes the client's own header: no 100-continue round trip, and no form
    // content type made up for a body the caller did not label.
    if (!list.append("Expect:")) return failed("out of memory");
    if (post && !has_content_type && !list.append("Content-Type:")) return failed("out of memory");

    Hop hop;
    hop.agent = &agent;
    hop.handler = &handler;
    // libcurl may fail without writing a message, so an emptied buffer marks that case and keeps a
    // previous hop's text out.
    error_text[0] = '\0';

    CURL* h = curl.handle;
    // Drops every option of the previous hop, including pointers to its destroyed Hop and list,
    // but keeps open connections. All options must therefore be set again below.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would disturb a multi-threaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, a proxy's reply to CONNECT would reach on_header_line and pass for the final
    // head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // With 10 s overall and 4 s spent, the next hop gets 6000 ms. An expired deadline gives 1,
      // because libcurl reads 0 as no timeout.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
    }
    if (request.ask_compression) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // A loopback address is never reached through a proxy from the environment.
    if (is_loopback_url(url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    // The progress callback is off by default; without this line on_tick would never run and
    // neither limit would be watched.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    if (post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.upload_length));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload_room);
      curl_easy_setopt(h, CURLOPT_READDATA, &hop);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(h);

    // The result code is ignored here, since on_header_line aborted the transfer on purpose.
    if (hop.redirect_to && !hop.own_failure) {
      // With a limit of 10 the tenth redirect is followed and the eleventh fails; a limit of 0
      // refuses the first.
      if (redirects == agent.max_redirects) {
        return failed(fmt::format("too many redirects (more than {})", agent.max_redirects));
      }
      ++redirects;
      // Relative locations resolve against the current hop's URL, while the rule below judges the
      // target by the URL first requested.
      const auto target = resolve_location(url, *hop.redirect_to);
      if (!target) return failed(fmt::format("the redirect to {} is not a URL", *hop.redirect_to));
      if (auto allowed = check_redirect_target(request.url, *target); !allowed) return failed(allowed.error());
      if (post && (hop.status == 301 || hop.status == 302 || hop.status == 303)) {
        // The body is not sent on: the next request is a plain GET.
        post = false;
        // These two describe the dropped body and would be wrong on a GET.
        std::erase_if(headers, [](const HttpHeader& header) {
          return ascii_iequal(header.name, "content-length") || ascii_iequal(header.name, "content-type");
        });
      } else if (post) {
        // Only 307 and 308 get here. Part of the body may already have been pulled, so the handler
        // must start over before the next hop reads.
        handler.rewind_upload();
      }
      url = *target;
      continue;
    }

    ExchangeOutcome outcome;
    outcome.head_arrived = hop.head_arrived;
    // A handler's step or an own failure also makes libcurl report an error, so both are examined
    // before `code`.
    if (hop.stop) {
      outcome.complete = hop.stop->kind == HandlerStep::Kind::Finish;
      outcome.by_handler = !outcome.complete;
      outcome.failure = std::move(hop.stop->text);
    } else if (hop.own_failure) {
      outcome.failure = std::move(*hop.own_failure);
    } else if (code == CURLE_OK) {
      outcome.complete = true;
    } else {
      outcome.failure = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
      outcome.partial_body = code == CURLE_PARTIAL_FILE;
    }
    return outcome;
  }
}

}  // namespace tvl::net
