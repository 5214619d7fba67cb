/*
 * Runs HTTP exchanges over libcurl. post() and get() both enter send(), which checks the URL, has
 * perform() make one transfer, and then decides whether a redirect may be followed with another.
 * Inside perform(), runTransfer() drives the handles while collectBody() gathers the answer into a
 * BodySink. Handles belong to a single transfer, so concurrent calls share just the constant
 * options and the one-time libcurl initialisation done by the constructor.
 */
#include "analytics/CurlHttpSession.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace lanternfly {

namespace {

// Kept of a response body for diagnostics; the rest is counted, not stored.
constexpr size_t kMaxKeptBody = 64 * 1024;

// Global initialisation has to come before handles are used and must not race with itself, so
// call_once makes concurrent constructors wait for the first one.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Equality compares all three parts, so a change of scheme or port alone already makes another
// origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Gives an empty string when the URL lacks the part. curl allocates the text, so it is copied and
// then released with curl_free.
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string result(text);
  curl_free(text);
  return result;
}

// Yields nothing for text curl cannot parse, including a URL without a scheme, since no flag lets
// curl guess one.
std::optional<Origin> originOf(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Origin origin{urlPart(url.get(), CURLUPART_SCHEME, 0), urlPart(url.get(), CURLUPART_HOST, 0),
                urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (origin.scheme.empty() || origin.host.empty()) {
    return std::nullopt;
  }
  return origin;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header line must not smuggle a second header or end the header block.
bool isSendable(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

struct BodySink {
  HttpResponse response;
  std::optional<uint64_t> limit; // set: keep all, fail beyond it
  bool overflowed = false;
};

// curl calls this for each piece of the body, and a piece is counted before it is stored. With a
// limit of 100 and 90 bytes held, a piece of 20 makes 110 and fails with nothing appended; exactly
// 100 still passes.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  HttpResponse& response = sink->response;
  size_t length = size * count;
  response.bodyBytes += length;
  if (sink->limit) {
    if (response.bodyBytes > *sink->limit) {
      sink->overflowed = true;
      return 0; // anything but `length` makes curl abandon the transfer
    }
    response.body.append(data, length);
    return length;
  }
  // Without a limit the excess is dropped but still reported as consumed, so the transfer goes on.
  // With 65,000 bytes kept and 1,000 arriving, room is 536: the body ends at 65,536 while
  // bodyBytes reads 66,000.
  size_t room = kMaxKeptBody - std::min(kMaxKeptBody, response.body.size());
  response.body.append(data, std::min(room, length));
  return length;
}

// Joins curl's general message with the transfer's own detail, if there is one, and trims line
// ends from the result.
std::string errorText(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    text += ": ";
    text += detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
  }
  return text;
}

// Runs one transfer; a stop request wakes the poll at once and abandons it.
CURLcode runTransfer(CURL* easy, std::stop_token stop, bool& stopped) {
  Multi multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OK;
  {
    // The callback lives in an inner scope so that it is gone before the handles are taken apart:
    // its destructor waits for a wakeup running on another thread, which would otherwise touch a
    // freed multi handle.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    for (int running = 1;;) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // Completion is tested before the stop request, so a transfer that finished in this pass
      // keeps its result even if a stop arrived meanwhile.
      if (running == 0) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi.get(), &left);
        result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
        break;
      }
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      // A wakeup sent between the stop check and this call is not lost, because curl remembers it
      // and lets the next poll return at once. The 1000 ms is just an upper bound on one wait.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  // The easy handle belongs to the caller, who still reads the status from it, so it is detached
  // before the multi handle is cleaned up.
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

} // namespace

struct CurlHttpSession::Exchange {
  HttpResult result;
  std::string redirectURL;
};

CurlHttpSession::CurlHttpSession(Options options) : options_(options) { initialiseCurlOnce(); }

std::shared_ptr<CurlHttpSession> CurlHttpSession::shared() {
  static auto session = std::make_shared<CurlHttpSession>();
  return session;
}

// An empty string means the URL may be used; otherwise the text is the reason, which send()
// returns as the error.
std::string CurlHttpSession::refusalFor(const std::string& url) const {
  auto origin = originOf(url);
  if (!origin) {
    return "not a valid URL";
  }
  if (origin->scheme == "https") {
    return {};
  }
  // The host is compared as text, so "localhost" is refused even with the test option on.
  if (options_.allowPlainHttpToLoopbackForTesting && origin->scheme == "http" && origin->host == "127.0.0.1") {
    return {};
  }
  return "refusing to send over " + origin->scheme + ": only https is allowed";
}

HttpResult CurlHttpSession::post(const HttpRequest& request, std::stop_token stop) {
  return send(Method::post, request, stop);
}

HttpResult CurlHttpSession::get(const HttpRequest& request, std::stop_token stop) {
  return send(Method::get, request, stop);
}

HttpResult CurlHttpSession::send(Method method, const HttpRequest& request, std::stop_token stop) const {
  std::string url = request.url;
  // Hops count from zero: with maxRedirects at 5, up to six transfers run, and a redirect answered
  // by the sixth is returned as it is. The URL is checked again on each hop.
  for (int hop = 0;; ++hop) {
    if (std::string refusal = refusalFor(url); !refusal.empty()) {
      return {std::nullopt, refusal};
    }
    Exchange exchange = perform(method, request, url, stop);
    if (!exchange.result.response) {
      return exchange.result;
    }
    // A redirect status without a target cannot be followed, so it is handed back like a final
    // answer.
    if (!isRedirect(exchange.result.response->status) || exchange.redirectURL.empty() ||
        hop >= options_.maxRedirects) {
      return exchange.result;
    }
    // The target is compared with the URL just used. Since a followed hop has the same origin, the
    // chain cannot drift away from the first one. The method is kept as well, so a POST answered
    // with 303 is posted again.
    auto from = originOf(url);
    auto to = originOf(exchange.redirectURL);
    if (!from || !to || *from != *to) {
      return exchange.result; // never carry the headers (the key among them) to another origin
    }
    url = exchange.redirectURL;
  }
}

// Makes a single transfer and never follows a redirect itself. The result holds a response or an
// error text, and redirectURL is filled in for send() to judge.
CurlHttpSession::Exchange CurlHttpSession::perform(Method method, const HttpRequest& request,
                                                   const std::string& url, std::stop_token stop) const {
  Exchange exchange;
  Easy easy(curl_easy_init());
  if (!easy) {
    exchange.result.error = "cannot start a transfer";
    return exchange;
  }
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    // A colon in the name would move the border between name and value: "X:Y" with value "v" would
    // be sent as header X with the value "Y: v".
    if (!isSendable(name) || !isSendable(value) || name.find(':') != std::string::npos) {
      exchange.result.error = "header " + name + " holds characters a header cannot carry";
      return exchange;
    }
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  headers.reset(curl_slist_append(headers.release(), "Expect:")); // no 100-continue round trip

  BodySink sink;
  sink.limit = request.maxBodyBytes;
  char detail[CURL_ERROR_SIZE] = {};
  // Dereferenced without a test because send() has already refused URLs that have no origin. A new
  // caller must run refusalFor() first.
  const std::string scheme = originOf(url)->scheme;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Limits curl to the one scheme that passed the check.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, scheme.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsuitable with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (method == Method::post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes. CURLOPT_POSTFIELDS does not copy, so the
    // request's body must stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // With curl's own following off, a 3xx comes back as an answer and send() can compare origins
  // before the headers go out again.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  if (scheme == "http") {
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*"); // the test server is local; no proxy may see the key
  }

  bool stopped = false;
  CURLcode code = runTransfer(e, stop, stopped);
  // The order of these checks matters. A stopped transfer returns CURLE_OK and would pass for a
  // success, and an overflow reaches curl as a mere write error, so both are reported before the
  // code is looked at.
  if (stopped) {
    exchange.result.error = "cancelled";
    return exchange;
  }
  if (sink.overflowed) {
    exchange.result.error = "the answer's body is larger than " + std::to_string(*sink.limit) + " bytes";
    return exchange;
  }
  if (code != CURLE_OK) {
    exchange.result.error = errorText(code, detail);
    return exchange;
  }
  HttpResponse response = std::move(sink.response);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  // The text belongs to the easy handle, so it is copied before the handle goes. curl gives an
  // absolute URL here even when the Location header was relative.
  char* location = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    exchange.redirectURL = location;
  }
  exchange.result.response = std::move(response);
  return exchange;
}

} // namespace lanternfly
