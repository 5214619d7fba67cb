#pragma once
// The presenter's sessions bound to the frame pump: the typed caption, hold-D
// drawing with the mouse and fingertip painting (Fingerpaint draws into the
// draw session's ink model). Keys from the window's key filter are offered to
// Fingerpaint, then the caption, then drawing; the live preview lays mouse
// ink into the draw session while draw mode is on.
//
// Main thread, except handleFingerpaintSample (the pump's hand-pose thread).
// Captions are drawn on a queue of the sessions' own, which the destructor
// drains and joins before the sessions go.

#include <functional>
#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace lanternfly::sessions {
class DrawSession;
class FingerpaintSession;
class TypeSession;
} // namespace lanternfly::sessions

namespace lanternfly::app {

class PresenterSessions final : public PresenterSessionsPort {
public:
  struct Environment {
    platform::MainExecutor& main;
    const platform::Clock& clock;
    FramePumpPort& pump;
    // The pen cursor over the application while drawing (none in tests).
    std::function<void()> pushPenCursor;
    std::function<void()> popCursor;
  };

  explicit PresenterSessions(Environment environment);
  ~PresenterSessions() override;

  void handleFingerpaintSample(const std::optional<FingerpaintSample>& sample) override;
  void setOnPoseDemandChanged(std::function<void(bool)> callback) override;
  bool handleKey(const sessions::SessionKey& key, bool pressed) override;
  std::weak_ptr<sessions::DrawSession> drawSessionForPreview() override { return draw_; }
  void setInkColor(const InkColor& color) override;
  void setOnPointingHint(std::function<void()> callback) override;
  sessions::DrawSession* drawSessionForViews() override { return draw_.get(); }
  sessions::TypeSession* typeSessionForViews() override { return type_.get(); }
  sessions::FingerpaintSession* fingerpaintSessionForViews() override { return fingerpaint_.get(); }

  sessions::TypeSession& typeSession() { return *type_; }
  sessions::DrawSession& drawSession() { return *draw_; }
  sessions::FingerpaintSession& fingerpaintSession() { return *fingerpaint_; }

private:
  Environment env_;
  std::unique_ptr<platform::SerialQueue> captionQueue_;
  std::shared_ptr<sessions::TypeSession> type_;
  std::shared_ptr<sessions::DrawSession> draw_;
  std::shared_ptr<sessions::FingerpaintSession> fingerpaint_;
};

} // namespace lanternfly::app
