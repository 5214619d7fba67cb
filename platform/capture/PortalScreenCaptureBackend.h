#pragma once
// Screen capture in a Wayland session, through the desktop portal's
// ScreenCast interface. Other applications' windows cannot be listed there:
// the content is an entry (shareChoiceID) that stands for "whatever the
// presenter picks in the portal's dialog", and starting a stream of it (or
// of any display) opens that dialog.
//
// Every share asks the portal for a restore token, kept in a file. While one
// is kept, the content has a second entry (lastShareID) that hands it back,
// so the last window or screen (of this run or an earlier one) is shared
// again without asking. The first entry never sends the token: a token makes
// the desktop restore the old choice without showing its dialog, and the
// presenter must always be able to pick something else.
//
// Thread-safe: every call opens its own bus connection; each stream runs on a
// PipeWire thread of its own. The token file is read and written under a lock.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly::platform {

class PortalScreenCaptureBackend final : public ScreenCaptureBackend {
public:
  // The one entry of the content: the portal's own choice.
  static constexpr uint32_t shareChoiceID = 0xFFFFFF01u;
  static constexpr const char* shareChoiceTitle = "Share a window or screen\u2026";
  static constexpr const char* shareChoiceBundleIdentifier = "org.freedesktop.portal.ScreenCast";
  // The entry that shares the last choice again (listed while a token is kept).
  static constexpr uint32_t lastShareID = 0xFFFFFF02u;
  static constexpr const char* lastShareTitle = "Share the last window or screen again";

  // Where the restore token is kept between runs; asked the first time the
  // token is needed (an empty path: kept in memory only).
  using TokenFile = std::function<std::filesystem::path()>;
  explicit PortalScreenCaptureBackend(TokenFile tokenFile = {});
  explicit PortalScreenCaptureBackend(std::filesystem::path tokenFile)
      : PortalScreenCaptureBackend([tokenFile] { return tokenFile; }) {}

  // Nothing when the portal offers ScreenCast on the session bus.
  std::optional<CaptureError> unavailableReason() const override;
  // The choice entry, then the last share's entry while a token is kept; no
  // displays.
  CaptureResult<ShareableContent> shareableContent() override;
  // No picture exists before the presenter has chosen: NotFound.
  CaptureResult<ImageRef> screenshot(const CaptureFilter& filter, const CaptureConfiguration& config) override;
  // Opens the portal's dialog (the last share's entry: restores that choice)
  // and streams what was chosen.
  CaptureResult<std::unique_ptr<CaptureStream>> startStream(const CaptureFilter& filter,
                                                           const CaptureConfiguration& config, FrameHandler onFrame,
                                                           StopHandler onStop) override;

  std::string restoreToken() const;

private:
  void keepRestoreToken(const std::string& token);

  std::filesystem::path tokenFile() const; // under tokenMutex_

  const TokenFile tokenFileOf_;
  mutable std::optional<std::filesystem::path> tokenFile_; // under tokenMutex_
  mutable std::mutex tokenMutex_;
  mutable std::string token_;       // under tokenMutex_
  mutable bool tokenLoaded_ = false; // under tokenMutex_
};

} // namespace lanternfly::platform
