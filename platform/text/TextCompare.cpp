#include "platform/text/TextCompare.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lanternfly::platform {

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  // The C/POSIX locale maps to ICU's en_US_POSIX, whose collation is ASCII
  // order with case as a primary difference; it names no language, so use
  // the root collation instead.
  const icu::Locale& user = icu::Locale::getDefault();
  const bool posix = std::string_view(user.getName()) == "en_US_POSIX";
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : user, status));
  if (U_FAILURE(status) || !collator) {
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // Secondary strength: base letters and accents count, letter case does not.
  collator->setStrength(icu::Collator::SECONDARY);
  const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) {
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

bool containsCaseInsensitive(std::string_view text, std::string_view part) {
  icu::UnicodeString t = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString p = icu::UnicodeString::fromUTF8(icu::StringPiece(part.data(), static_cast<int32_t>(part.size())));
  t.foldCase();
  p.foldCase();
  return t.indexOf(p) >= 0;
}

namespace {
bool isSpaceOrBreak(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }
} // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !isSpaceOrBreak(c)) {
      break;
    }
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, begin, i, c);
    if (c < 0 || !isSpaceOrBreak(c)) {
      break;
    }
    end = i;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

} // namespace lanternfly::platform
