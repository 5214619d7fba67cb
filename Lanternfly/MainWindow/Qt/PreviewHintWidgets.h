#pragma once
// The three passive pills over the live preview: the tracking warm-up badge,
// the self-view mirror note and the Fingerpaint hint. Each is painted whole
// (text, symbol, buttons) so its opacity is one painter setting, fades with
// ease-in-out when it shows or hides, and lets clicks through while hidden
// (the badge always does).
//
// GUI thread only.

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace lanternfly::mainwindow {

class HintPill : public QWidget {
public:
  // Room around the pill for its drop shadow; the pill's own edge lies this
  // far inside the widget.
  static constexpr int shadowMargin = 6;

  // Shown or hidden, fading over `fade` milliseconds.
  void setShown(bool shown);
  bool isShown() const { return shown_; }
  qreal paintedOpacity() const { return opacity_; }

protected:
  HintPill(QWidget* parent, int fadeMilliseconds, bool capsule, bool takesClicks);
  // Paints the pill's background and outline in `r`; the caller paints the
  // content over it at the same opacity.
  void paintPill(class QPainter& painter, const QRectF& r) const;
  void paintEvent(QPaintEvent* event) override;
  virtual void paintContent(QPainter& painter, const QRectF& r) = 0;

private:
  const bool capsule_;
  const bool takesClicks_;
  bool shown_ = false;
  qreal opacity_ = 0;
  QVariantAnimation fade_;
};

class TrackingBadge final : public HintPill {
public:
  explicit TrackingBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintContent(QPainter& painter, const QRectF& r) override;
  void timerEvent(QTimerEvent* event) override;

private:
  int spinnerStep_ = 0;
  int spinnerTimer_ = 0;
};

// The note and the hint: a symbol, text, and a dismiss button.
class PreviewNote final : public HintPill {
public:
  // noCamera: shown while no camera picture comes; it has no dismiss button.
  enum class Kind { selfView, fingerpaint, noCamera };
  static constexpr int maxWidth = 696;
  PreviewNote(Kind kind, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The no-camera note wraps its detail onto as many lines as its width
  // needs, so no part of the sentence is cut off in a narrow preview.
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

  std::function<void()> onDismiss;
  std::function<void()> onLearnMore; // the self-view note only

  QRect dismissRect() const;
  QRect learnMoreRect() const;

protected:
  void paintContent(QPainter& painter, const QRectF& r) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  const Kind kind_;
};

} // namespace lanternfly::mainwindow
