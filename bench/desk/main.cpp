// lanternfly-bench-desk: a stand-in for the presenter's other windows in the
// product benchmark. It shows a page of text whose last line changes once a
// second (a window worth sharing that changes as a real one does), and a
// left press on it drags the files named on its command line, so a pointer
// driven from outside drops them onto the application through the desktop's
// own drag and drop. Place it with Qt's -geometry WxH+X+Y.
//
// Usage: lanternfly-bench-desk [-geometry WxH+X+Y] [file...]

#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class Desk final : public QWidget {
public:
  explicit Desk(QList<QUrl> files) : files_(std::move(files)) {
    setWindowTitle(QStringLiteral("Lanternfly bench desk"));
    connect(&tick_, &QTimer::timeout, this, [this] { update(); });
    tick_.start(1000);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(250, 248, 240));
    p.setPen(QColor(30, 30, 60));
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    int y = 40;
    for (const char* line : {"Quarterly review", "", "Revenue up 12 %", "Costs flat", "Hiring: two roles open"}) {
      p.drawText(24, y, QString::fromUtf8(line));
      y += 30;
    }
    p.drawText(24, y + 20, QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss")));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || files_.isEmpty()) {
      return;
    }
    auto* data = new QMimeData;
    data->setUrls(files_);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
  }

private:
  QList<QUrl> files_;
  QTimer tick_;
};

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> files;
  for (const QString& argument : app.arguments().mid(1)) {
    files.push_back(QUrl::fromLocalFile(argument));
  }
  Desk desk(files);
  desk.resize(320, 240);
  desk.show();
  return app.exec();
}
