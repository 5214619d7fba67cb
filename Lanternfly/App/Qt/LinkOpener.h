#pragma once
// Opens a web address in the user's browser; where nothing opens it (no
// browser installed), an alert gives the address to copy instead.
//
// GUI thread only.

#include <string>

namespace lanternfly::app::LinkOpener {

void open(const std::string& url);

} // namespace lanternfly::app::LinkOpener
