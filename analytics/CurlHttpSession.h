#pragma once
// HttpSession over libcurl: HTTPS only, certificates verified, 60 s limit per
// exchange by default, redirects handled as HttpSession says.
//
// Thread-safe: each post() and get() uses its own handles.

#include <memory>

#include "analytics/HttpSession.h"

namespace lanternfly {

class CurlHttpSession final : public HttpSession {
public:
  struct Options {
    // Lets tests talk plain HTTP to a server of their own on 127.0.0.1, and
    // nothing else. Nothing the user can set reaches this flag.
    bool allowPlainHttpToLoopbackForTesting = false;
    // Same-origin redirects followed before the 3xx answer is returned.
    int maxRedirects = 5;
  };

  explicit CurlHttpSession(Options options);
  CurlHttpSession() : CurlHttpSession(Options{}) {}

  // The process's session with the default options.
  static std::shared_ptr<CurlHttpSession> shared();

  HttpResult post(const HttpRequest& request, std::stop_token stop) override;
  HttpResult get(const HttpRequest& request, std::stop_token stop) override;

private:
  enum class Method { post, get };
  // Either an answer (with the redirect target, when it names one) or an error.
  struct Exchange;
  HttpResult send(Method method, const HttpRequest& request, std::stop_token stop) const;
  Exchange perform(Method method, const HttpRequest& request, const std::string& url, std::stop_token stop) const;
  std::string refusalFor(const std::string& url) const;

  const Options options_;
};

} // namespace lanternfly
