#include "Lanternfly/Sessions/CaptionRasterizer.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>
#include <vector>

namespace lanternfly::sessions {

namespace {

// 72 dots per inch, so a point is a pixel.
constexpr int dotsPerMetre72Dpi = 2835;
constexpr double letterSpacingPoints = 3.0;

QFont captionFont(double pointSize) {
  QFont font;
  // "Courier" resolves to the URW monospace through fontconfig; DejaVu Sans
  // Mono stands in where that set is not installed.
  font.setFamilies({QStringLiteral("Courier"), QStringLiteral("Nimbus Mono PS"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setWeight(QFont::Bold);
  font.setPointSizeF(pointSize);
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacingPoints);
  font.setKerning(true);
  return font;
}

} // namespace

SrgbColor annotationTextDefaultColor() { return SrgbColor{1.0, 1.0, 1.0, 1.0}; }

CaptionLayoutMetrics CaptionLayoutMetrics::forCanvas(int width, int height) {
  CaptionLayoutMetrics m;
  const double h = height;
  m.baseSize = 0.1 * h;
  m.fontSize = m.baseSize / 0.7;
  m.lineHeight = 1.2 * m.baseSize;
  m.sideMargin = 0.04 * h;
  m.wrapWidth = width - 2 * m.sideMargin;
  m.firstBaseline = 0.14 * h;
  m.highestBaseline = h + m.lineHeight;
  return m;
}

platform::ImageRef renderAnnotationTexture(std::string_view text, int width, int height, SrgbColor color) {
  if (width < 1 || height < 1 || text.empty()) {
    return nullptr;
  }
  const auto metrics = CaptionLayoutMetrics::forCanvas(width, height);

  auto image = platform::makeImage(width, height);
  image->premultiplied = true;
  // ARGB32 premultiplied is B, G, R, A in memory on little-endian machines.
  QImage canvas(image->bgra.data(), width, height, static_cast<qsizetype>(image->stride),
                QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) {
    return nullptr;
  }
  canvas.setDotsPerMeterX(dotsPerMetre72Dpi);
  canvas.setDotsPerMeterY(dotsPerMetre72Dpi);

  const QFont font = captionFont(metrics.fontSize);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(Qt::AlignLeft);

  // Every paragraph keeps its own layout alive while its lines are drawn.
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  struct LineRef {
    QTextLayout* layout;
    int index;
  };
  std::vector<LineRef> lines;
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QStringList paragraphs = all.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
  for (const QString& paragraph : paragraphs) {
    // An empty paragraph still takes up a line of height.
    auto layout = std::make_unique<QTextLayout>(paragraph.isEmpty() ? QStringLiteral(" ") : paragraph, font, &canvas);
    layout->setTextOption(option);
    layout->beginLayout();
    int index = 0;
    for (;;) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) {
        break;
      }
      line.setLineWidth(metrics.wrapWidth);
      lines.push_back({layout.get(), index++});
    }
    layout->endLayout();
    layouts.push_back(std::move(layout));
  }

  QPainter painter(&canvas);
  if (!painter.isActive()) {
    return nullptr;
  }
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                                  static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                                  static_cast<float>(std::clamp(color.blue, 0.0, 1.0)),
                                  static_cast<float>(std::clamp(color.alpha, 0.0, 1.0))));

  // Newest line lowest; older lines climb until they leave the canvas.
  double baselineAboveBottom = metrics.firstBaseline;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (baselineAboveBottom > metrics.highestBaseline) {
      break;
    }
    const QTextLine line = it->layout->lineAt(it->index);
    const double baselineY = height - baselineAboveBottom;
    // draw() places the line at its own position plus the given offset.
    const QPointF offset(metrics.sideMargin - line.x(), baselineY - line.ascent() - line.y());
    line.draw(&painter, offset);
    baselineAboveBottom += metrics.lineHeight;
  }
  painter.end();
  return image;
}

} // namespace lanternfly::sessions
