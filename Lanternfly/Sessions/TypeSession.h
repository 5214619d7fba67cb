#pragma once
// The typed caption: T (or Ctrl+T) switches type mode on, plain keys then
// edit the text, and every change is drawn into a full-canvas caption image
// handed to the frame pump. Ctrl+Backspace fades the caption out over 17
// steps of 16 ms and clears it.
//
// Main thread only (its executor's thread), except that drawing runs on
// `renderQueue`; the newest drawing wins, an older one finishing late is
// dropped. The text controller may report from any thread; the report only
// posts to the main executor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Lanternfly/Sessions/SessionKey.h"
#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "shared/Ink/SrgbColor.h"
#include "shared/Ink/TypeController.h"

namespace lanternfly::sessions {

class TypeSession final : public std::enable_shared_from_this<TypeSession> {
public:
  using Work = std::function<void()>;
  struct Bindings {
    // The caption image, or nothing for an empty caption; origin top-left.
    std::function<void(platform::ImageRef)> onAnnotationTexture;
    // The caption's opacity, 1 when steady.
    std::function<void(float)> onAnnotationOpacity;
    // Draws `text` in `color` on the canvas; renderAnnotationTexture by default.
    std::function<platform::ImageRef(const std::string& text, int width, int height, SrgbColor color)> render;
    // Runs drawing work off the main thread; inline when unset.
    std::function<void(Work)> renderQueue;
  };

  static constexpr int canvasWidth = 1920;
  static constexpr int canvasHeight = 1080;
  static constexpr int fadeSteps = 17;
  static constexpr std::chrono::milliseconds fadeStepInterval{16};

  // The controller reports its (empty) text at once, so the pump gets "no
  // caption" on the first main-thread turn.
  static std::shared_ptr<TypeSession> create(platform::MainExecutor& mainExecutor, Bindings bindings);
  ~TypeSession();

  // Whether the key was taken (true) or passes on to the application.
  bool handleKey(const SessionKey& key);

  void setModeActive(bool active);
  void setForegroundColor(SrgbColor color);
  void clearWithFade();

  bool isModeActive() const { return isModeActive_; }
  bool hasText() const { return hasText_; }
  SrgbColor foregroundColor() const { return foregroundColor_; }
  bool isFading() const { return fadeToken_.isValid() && !fadeToken_.isCancelled(); }
  TypeController& controller() { return controller_; }

  // Called on the main thread after isModeActive, hasText or the colour
  // changed.
  std::function<void()> onStateChanged;
  // Called on the main thread with what a key typed in type mode that the
  // caption does not take (see splitTypeable), so that the presenter is
  // told rather than left to find a character missing.
  std::function<void(const std::string& refused)> onRefused;

private:
  TypeSession(platform::MainExecutor& mainExecutor, Bindings bindings);
  void handleTypeModeKey(const SessionKey& key);
  void handleTextUpdate(const std::string& text);
  void renderText(const std::string& text);
  void fadeTick();
  void notifyChanged();

  platform::MainExecutor& main_;
  Bindings bindings_;
  TypeController controller_{"lyr_type_session"};
  bool isModeActive_ = false;
  bool hasText_ = false;
  SrgbColor foregroundColor_;
  platform::CancelToken fadeToken_;
  int fadeStep_ = 0;
  // Generation of the newest drawing asked for; shared with drawing work.
  std::shared_ptr<std::atomic<uint64_t>> renderGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
};

} // namespace lanternfly::sessions
