#pragma once
// Opens web addresses and folders with the programs of the desktop
// (xdg-open, or what Qt finds where there is none) and says when nothing
// opened them: a desktop without a browser or a file manager is common on
// a minimal install, and the user then needs the address or the path to go
// on by hand.
//
// GUI thread only.

#include <QUrl>

#include <functional>
#include <string>

namespace lanternfly {

class DesktopOpener final {
public:
  // Runs on the GUI thread, after open() returned, with why nothing opened.
  using Failed = std::function<void(const std::string& reason)>;
  // How long xdg-open is watched for a failure: a browser it starts in the
  // foreground keeps it running, which means the address was opened.
  static constexpr int watchMs = 10000;

  // Opens `url`; `failed` runs later when no program opened it. xdg-open is
  // looked for on `searchPath` (the environment's PATH when empty).
  static void open(const QUrl& url, Failed failed, const std::string& searchPath = {});
};

} // namespace lanternfly
