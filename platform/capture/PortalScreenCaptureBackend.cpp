/*
 * Offers the desktop portal's screen sharing as a capture backend whose content is one or two
 * fixed window entries. Starting a stream maps the chosen entry to share options, runs the portal
 * conversation on a fresh PortalScreenCast and passes that connection and the share on to a
 * PipeWireCaptureStream. The restore token links one share to the next: it is replaced after each
 * successful share, held in memory and mirrored to a file when a path is configured.
 */
#include "platform/capture/PortalScreenCaptureBackend.h"

#include <fstream>
#include <system_error>

#include "platform/capture/PipeWireCaptureStream.h"
#include "platform/capture/PortalScreenCast.h"

namespace lanternfly::platform {

PortalScreenCaptureBackend::PortalScreenCaptureBackend(TokenFile tokenFile) : tokenFileOf_(std::move(tokenFile)) {}

// The caller must hold tokenMutex_. The optional tells "not asked yet" from "no file": once the
// callback has returned an empty path, that answer is kept and the callback is not called again.
std::filesystem::path PortalScreenCaptureBackend::tokenFile() const {
  if (!tokenFile_) {
    tokenFile_ = tokenFileOf_ ? tokenFileOf_() : std::filesystem::path();
  }
  return *tokenFile_;
}

std::optional<CaptureError> PortalScreenCaptureBackend::unavailableReason() const {
  auto portal = PortalScreenCast::connect();
  if (!portal.ok()) {
    return portal.error();
  }
  auto info = portal.value()->info();
  if (!info.ok()) {
    return info.error();
  }
  // Only bits 1 and 2 count: a portal reporting 4 gives 4 & 3 = 0 and is turned down, while 5
  // gives 1 and passes.
  if ((info.value().sourceTypes & (PortalScreenCast::Monitor | PortalScreenCast::Window)) == 0) {
    return CaptureError{CaptureError::Kind::PermissionDenied, "The desktop portal shares neither screens nor windows"};
  }
  return std::nullopt;
}

CaptureResult<ShareableContent> PortalScreenCaptureBackend::shareableContent() {
  if (auto reason = unavailableReason()) {
    return *reason;
  }
  auto entry = [](uint32_t id, const char* title) {
    CaptureWindow window;
    window.windowID = id;
    window.title = title;
    // Listed under the system's sharing, not under an application of ours.
    window.owningApplication = CaptureApplication{shareChoiceBundleIdentifier, "Screen sharing", 0};
    // The size the share is captured at; the picture is fitted into it.
    window.frame = CaptureRect{0, 0, 1920, 1080};
    return window;
  };
  ShareableContent content;
  content.windows.push_back(entry(shareChoiceID, shareChoiceTitle));
  if (!restoreToken().empty()) {
    content.windows.push_back(entry(lastShareID, lastShareTitle));
  }
  return content;
}

CaptureResult<ImageRef> PortalScreenCaptureBackend::screenshot(const CaptureFilter&, const CaptureConfiguration&) {
  return CaptureError{CaptureError::Kind::NotFound, "Nothing is shared yet"};
}

CaptureResult<std::unique_ptr<CaptureStream>> PortalScreenCaptureBackend::startStream(const CaptureFilter& filter,
                                                                                     const CaptureConfiguration& config,
                                                                                     FrameHandler onFrame,
                                                                                     StopHandler onStop) {
  // A filter that is not a window filter skips the ID check and goes to the dialog like
  // shareChoiceID.
  const bool again = filter.kind == CaptureFilter::Kind::Window && filter.windowID == lastShareID;
  if (filter.kind == CaptureFilter::Kind::Window && filter.windowID != shareChoiceID && !again) {
    return CaptureError{CaptureError::Kind::NotFound, "The window is no longer available"};
  }
  PortalScreenCast::Options options;
  if (again) {
    options.restoreToken = restoreToken();
    if (options.restoreToken.empty()) {
      return CaptureError{CaptureError::Kind::NotFound, "No earlier share is remembered"};
    }
  }
  auto portal = PortalScreenCast::connect();
  if (!portal.ok()) {
    return portal.error();
  }
  auto share = portal.value()->share(options);
  // Failing here leaves the kept token untouched, so a cancelled dialog does not remove the last
  // share's entry.
  if (!share.ok()) {
    return share.error();
  }
  // A token is good for one restore: the next share uses the new one. A
  // portal that gave none (an older one, or a choice it will not keep)
  // leaves nothing to restore.
  keepRestoreToken(share.value().restoreToken);
  return PipeWireCaptureStream::start(std::move(portal.value()), std::move(share.value()), config, std::move(onFrame),
                                      std::move(onStop));
}

// The file is read at most once, first line only; a missing file gives an empty token, which is
// remembered as well. Takes tokenMutex_, which is not recursive, so code already holding it must
// use token_ directly.
std::string PortalScreenCaptureBackend::restoreToken() const {
  std::lock_guard lock(tokenMutex_);
  if (!tokenLoaded_ && !tokenFile().empty()) {
    std::ifstream in(tokenFile());
    std::string token;
    std::getline(in, token);
    token_ = token;
  }
  tokenLoaded_ = true;
  return token_;
}

void PortalScreenCaptureBackend::keepRestoreToken(const std::string& token) {
  std::lock_guard lock(tokenMutex_);
  token_ = token;
  tokenLoaded_ = true;
  const std::filesystem::path file = tokenFile();
  if (file.empty()) {
    return;
  }
  // File errors are not reported: the token in memory is already set and serves this run
  // regardless.
  std::error_code ec;
  // Were the file left in place, the next run would read back an outdated token.
  if (token.empty()) {
    std::filesystem::remove(file, ec);
    return;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside and renamed, so a crash never leaves half a token.
  const auto temp = std::filesystem::path(file).concat(".new");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << token << '\n';
    if (!out) {
      return;
    }
  }
  std::filesystem::rename(temp, file, ec);
}

} // namespace lanternfly::platform
