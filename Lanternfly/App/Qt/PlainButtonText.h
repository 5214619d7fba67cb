#pragma once
// Text for a menu item or a button, which Qt would otherwise read "&" in as
// a mnemonic marker ("Compatibility & FAQ" shown as "Compatibility _FAQ"):
// every "&" is doubled, so the text shows exactly as given.
//
// Pure; thread-safe.

#include <QString>

#include <string_view>

namespace lanternfly::app {

inline QString plainButtonText(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  return escaped;
}

inline QString plainButtonText(std::string_view text) {
  return plainButtonText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace lanternfly::app
