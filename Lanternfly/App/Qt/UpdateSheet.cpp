/*
 * Builds the dialog that offers a newer version and reports the user's answer through one of two
 * callbacks. Both buttons share answered_, so at most one callback runs, and only once; the button
 * then closes the dialog itself. Plain Escape is turned into a click on Later, while the window's
 * close button runs neither callback.
 */
#include "Lanternfly/App/Qt/UpdateSheet.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Lanternfly/App/Qt/LinkOpener.h"
#include "Lanternfly/Update/HttpsAddress.h"

namespace lanternfly::app {

UpdateSheet::UpdateSheet(const AvailableUpdate& update, std::function<void()> onDownload,
                         std::function<void()> onLater, QWidget* parent)
    : QDialog(parent), onDownload_(std::move(onDownload)), onLater_(std::move(onLater)) {
  setWindowTitle(QStringLiteral("Software Update"));
  setAccessibleName(QStringLiteral("Update available"));
  setFixedWidth(380);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(16);

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  auto* title = new QLabel(QStringLiteral("Lanternfly %1 is available").arg(QString::fromStdString(update.latestVersion)));
  QFont titleFont = title->font();
  // A quarter larger than the label's usual font: 10 points become 12.5.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setWordWrap(true);
  // The versions come from the manifest: shown as they are, never as markup.
  title->setTextFormat(Qt::PlainText);
  auto* running = new QLabel(QStringLiteral("You're running %1.").arg(QString::fromStdString(update.currentVersion)));
  running->setWordWrap(true);
  running->setTextFormat(Qt::PlainText);
  running->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(title);
  header->addWidget(running);
  stack->addLayout(header);

  // An address that HttpsAddress does not accept gets no button, just as if the update had no
  // notes.
  if (update.releaseNotesURL && HttpsAddress::isAcceptable(*update.releaseNotesURL)) {
    auto* notes = new QPushButton(QIcon::fromTheme(QStringLiteral("external-link"),
                                                   QIcon::fromTheme(QStringLiteral("web-browser"))),
                                  QStringLiteral("Read the release notes"));
    notes->setFlat(true);
    // An auto-default button would take the default role from Download while it has the focus.
    notes->setAutoDefault(false);
    notes->setCursor(Qt::PointingHandCursor);
    notes->setLayoutDirection(Qt::RightToLeft); // the arrow after the text
    // The address is copied: `update` is only a reference and may be gone by the time of the
    // click.
    connect(notes, &QPushButton::clicked, this, [url = *update.releaseNotesURL] { LinkOpener::open(url); });
    auto* row = new QHBoxLayout;
    row->addWidget(notes);
    row->addStretch();
    stack->addLayout(row);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  auto* later = later_ = new QPushButton(QStringLiteral("Later"));
  later->setAutoDefault(false);
  auto* download = new QPushButton(QStringLiteral("Download"));
  download->setDefault(true);
  buttons->addWidget(later);
  buttons->addWidget(download);
  stack->addLayout(buttons);

  // Only this button puts the version off; closing the sheet otherwise
  // (Escape, the window's close button, a quit) leaves it to be offered
  // again.
  connect(later, &QPushButton::clicked, this, [this] {
    if (!answered_) {
      // Set before the callback runs, so a click that arrives during it reports nothing more. The
      // callback must leave the sheet alive, as reject() runs on it afterwards.
      answered_ = true;
      if (onLater_) {
        onLater_();
      }
    }
    QDialog::reject();
  });
  connect(download, &QPushButton::clicked, this, [this] {
    if (!answered_) {
      answered_ = true;
      if (onDownload_) {
        onDownload_();
      }
    }
    QDialog::accept();
  });
}

void UpdateSheet::keyPressEvent(QKeyEvent* event) {
  // QDialog would close on Escape without running onLater_; the click makes it count as Later,
  // through the same answered_ check.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    later_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

} // namespace lanternfly::app
