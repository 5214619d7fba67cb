// Renders the application icon's SVG into the PNG sizes desktops look up in
// the hicolor theme: <dir>/hicolor/<n>x<n>/apps/studio.quillmere.Lanternfly.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Takes the directory holding the SVG as its only argument and writes the PNGs beneath that same
// directory, smallest first; the first failure ends the run with status 1 and leaves the sizes
// already written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources/icons>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  QSvgRenderer svg(dir.filePath(QStringLiteral("studio.quillmere.Lanternfly.svg")));
  if (!svg.isValid()) {
    std::fprintf(stderr, "lanternfly-app-icon: no valid SVG in %s\n", argv[1]);
    return 1;
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    // Both %1 markers take the same number: 48 gives hicolor/48x48/apps.
    const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
    if (!dir.mkpath(folder)) {
      std::fprintf(stderr, "lanternfly-app-icon: cannot create %s\n", qPrintable(dir.filePath(folder)));
      return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialized pixels, which would show through wherever the SVG
    // paints nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    // Finishes painting before save() reads the image.
    painter.end();
    const QString file = dir.filePath(folder + QStringLiteral("/studio.quillmere.Lanternfly.png"));
    // QImage picks the PNG format from the file's suffix.
    if (!image.save(file)) {
      std::fprintf(stderr, "lanternfly-app-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
