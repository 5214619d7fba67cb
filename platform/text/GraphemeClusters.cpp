#include "platform/text/GraphemeClusters.h"

#include <climits>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace lanternfly::platform {

namespace {
struct UTextClose {
  void operator()(UText* text) const { utext_close(text); }
};
struct BreakClose {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// The start of the last code point, for when ICU cannot help.
size_t lastCodePointStart(std::string_view utf8) {
  size_t i = utf8.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80 && utf8.size() - i < 4) --i;
  return i;
}
} // namespace

size_t lastGraphemeClusterStart(std::string_view utf8) {
  if (utf8.empty()) {
    return 0;
  }
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) {
    return lastCodePointStart(utf8);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextClose> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  std::unique_ptr<UBreakIterator, BreakClose> breaks(ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status));
  if (U_FAILURE(status)) {
    return lastCodePointStart(utf8);
  }
  ubrk_setUText(breaks.get(), text.get(), &status);
  if (U_FAILURE(status)) {
    return lastCodePointStart(utf8);
  }
  // Offsets into a UTF-8 UText are byte offsets.
  int32_t start = ubrk_preceding(breaks.get(), static_cast<int32_t>(utf8.size()));
  return start == UBRK_DONE || start < 0 ? 0 : static_cast<size_t>(start);
}

} // namespace lanternfly::platform
