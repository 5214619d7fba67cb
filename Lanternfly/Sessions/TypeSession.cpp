/*
 * Turns keys into caption edits, and caption edits into images. Edits go to the text controller,
 * whose report is posted to the main thread, updates hasText_ and asks for a drawing; the finished
 * image is posted back and handed to the bindings. Posted work holds the session weakly, so it may
 * run after the session is gone, and a shared generation counter decides which drawing still
 * counts.
 */
#include "Lanternfly/Sessions/TypeSession.h"

#include <cmath>

#include "Lanternfly/Sessions/CaptionRasterizer.h"

namespace lanternfly::sessions {

std::shared_ptr<TypeSession> TypeSession::create(platform::MainExecutor& mainExecutor, Bindings bindings) {
  std::shared_ptr<TypeSession> session(new TypeSession(mainExecutor, std::move(bindings)));
  std::weak_ptr<TypeSession> weak = session;
  platform::MainExecutor* main = &mainExecutor;
  // Installed here and not in the constructor, because a weak pointer to the session exists only
  // once a shared_ptr owns it. A strong capture would make the session keep itself alive through
  // its own controller.
  session->controller_.setOnTextUpdate([weak, main](const std::string& text) {
    main->post([weak, text] {
      if (auto self = weak.lock()) {
        self->handleTextUpdate(text);
      }
    });
  });
  return session;
}

TypeSession::TypeSession(platform::MainExecutor& mainExecutor, Bindings bindings)
    : main_(mainExecutor), bindings_(std::move(bindings)), foregroundColor_(annotationTextDefaultColor()) {
  if (!bindings_.render) {
    bindings_.render = [](const std::string& text, int width, int height, SrgbColor color) {
      return renderAnnotationTexture(text, width, height, color);
    };
  }
}

TypeSession::~TypeSession() {
  fadeToken_.cancel();
  controller_.setOnTextUpdate(nullptr);
}

bool TypeSession::handleKey(const SessionKey& key) {
  const auto& m = key.modifiers;
  if (key.code == SessionKeyCode::t && m.ctrl && !m.shift) {
    setModeActive(!isModeActive_);
    return true;
  }
  if (key.code == SessionKeyCode::backspace && m.ctrl) {
    clearWithFade();
    return true;
  }
  // Shift is left out of the test so that capitals reach the caption. In type mode every such key
  // is taken, even one that types nothing; outside it, the T that switches the mode on is not
  // typed.
  if (!m.ctrl && !m.alt && !m.meta) {
    if (isModeActive_) {
      handleTypeModeKey(key);
      return true;
    }
    if (key.code == SessionKeyCode::t) {
      setModeActive(true);
      return true;
    }
  }
  return false;
}

void TypeSession::handleTypeModeKey(const SessionKey& key) {
  switch (key.code) {
  case SessionKeyCode::escape:
    setModeActive(false);
    return;
  case SessionKeyCode::returnKey:
  case SessionKeyCode::enter:
    controller_.appendCharacter("\n");
    return;
  case SessionKeyCode::backspace:
    controller_.deleteBackward();
    return;
  default:
    break;
  }
  const TypedText typed = splitTypeable(key.text);
  if (!typed.kept.empty()) {
    controller_.appendCharacter(typed.kept);
  }
  if (!typed.refused.empty() && onRefused) {
    onRefused(typed.refused);
  }
}

void TypeSession::setModeActive(bool active) {
  if (active == isModeActive_) {
    return;
  }
  // Set before the controller call and the notification, so a listener already reads the new mode.
  isModeActive_ = active;
  if (active) {
    controller_.enterTypeMode();
  } else {
    controller_.exitTypeMode();
  }
  notifyChanged();
}

void TypeSession::setForegroundColor(SrgbColor color) {
  if (color == foregroundColor_) {
    return;
  }
  foregroundColor_ = color;
  // Read from the controller, since its latest report may still be waiting in the main thread's
  // queue and hasText_ may lag behind.
  const std::string text = controller_.text();
  hasText_ = !text.empty();
  renderText(text);
  notifyChanged();
}

void TypeSession::clearWithFade() {
  if (!hasText_) {
    if (bindings_.onAnnotationOpacity) {
      bindings_.onAnnotationOpacity(1.0f);
    }
    return;
  }
  // A second request restarts the fade from step 0; without the cancel two timers would advance
  // the same fadeStep_.
  fadeToken_.cancel();
  fadeStep_ = 0;
  std::weak_ptr<TypeSession> weak = weak_from_this();
  fadeToken_ = main_.postRepeating(
      fadeStepInterval,
      [weak] {
        if (auto self = weak.lock()) {
          self->fadeTick();
        }
      },
      std::chrono::nanoseconds(0));
}

void TypeSession::fadeTick() {
  ++fadeStep_;
  if (fadeStep_ <= fadeSteps) {
    // A cubic ease-out: step 1 gives (16/17)^3, about 0.83, step 9 about 0.10, and step 17 exactly
    // 0. The tick after that clears the text and sets the opacity back to 1 for the next caption.
    const float remaining = 1.0f - static_cast<float>(fadeStep_) / static_cast<float>(fadeSteps);
    if (bindings_.onAnnotationOpacity) {
      bindings_.onAnnotationOpacity(remaining * remaining * remaining);
    }
    return;
  }
  fadeToken_.cancel();
  controller_.clearAll();
  if (bindings_.onAnnotationOpacity) {
    bindings_.onAnnotationOpacity(1.0f);
  }
}

void TypeSession::handleTextUpdate(const std::string& text) {
  const bool hadText = hasText_;
  hasText_ = !text.empty();
  renderText(text);
  // Listeners hear only of a change between empty and not empty: "" to "a" notifies, "a" to "ab"
  // just redraws.
  if (hadText != hasText_) {
    notifyChanged();
  }
}

void TypeSession::renderText(const std::string& text) {
  // Each request takes the next number. If "a" is 1 and "ab" is 2, the work for "a" finds 2 and
  // stops, before drawing or, if it was already drawing, before delivery.
  const uint64_t generation = renderGeneration_->fetch_add(1) + 1;
  auto latest = renderGeneration_;
  auto render = bindings_.render;
  const SrgbColor color = foregroundColor_;
  std::weak_ptr<TypeSession> weak = weak_from_this();
  platform::MainExecutor* main = &main_;
  // Captures local copies and no this, because the work may run on another thread and outlast the
  // session.
  Work work = [=] {
    if (latest->load() != generation) {
      return; // a newer text is on its way
    }
    platform::ImageRef image = render(text, canvasWidth, canvasHeight, color);
    main->post([weak, latest, generation, image = std::move(image)]() mutable {
      auto self = weak.lock();
      // Checked again on the main thread, as a newer request may have come in while this image was
      // drawn or queued.
      if (!self || latest->load() != generation) {
        return;
      }
      if (self->bindings_.onAnnotationTexture) {
        self->bindings_.onAnnotationTexture(std::move(image));
      }
    });
  };
  if (bindings_.renderQueue) {
    bindings_.renderQueue(std::move(work));
  } else {
    work();
  }
}

void TypeSession::notifyChanged() {
  if (onStateChanged) {
    onStateChanged();
  }
}

} // namespace lanternfly::sessions
