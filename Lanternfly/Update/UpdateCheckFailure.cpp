/*
 * Turns the technical text of a failed check into a sentence for the user by searching it for
 * known words, then adds the original text as details.
 */
#include "Lanternfly/Update/UpdateCheckFailure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace lanternfly::UpdateCheckFailure {

namespace {

// Takes unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string plainReason(const std::string& failure) {
  const std::string text = lower(failure);
  // The first match wins: a certificate failure also mentions the connection.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> reasons{{
      {"certificate", "The update server's identity couldn't be verified, so its answer wasn't used."},
      {"ssl", "The update server's identity couldn't be verified, so its answer wasn't used."},
      {"resolve", "The update server couldn't be found. Check that this computer is connected to the internet, "
                  "then try again."},
      {"timeout", "The update server didn't answer in time. Check your internet connection, then try again."},
      {"timed out", "The update server didn't answer in time. Check your internet connection, then try again."},
      {"connect", "The update server couldn't be reached. Check your internet connection, then try again."},
      {"http ", "The update server had a problem answering. Try again later."},
      {"larger than", "The update server's answer was too large to be an update notice. Try again later."},
      {"cancelled", "The check was stopped before it finished. Try again."},
  }};
  for (const auto& [needle, reason] : reasons) {
    if (text.find(needle) != std::string::npos) {
      return std::string(reason);
    }
  }
  // Reached by text that holds none of the needles, such as a decoding error, and by an empty
  // failure.
  return "The update server's answer couldn't be read. Try again later.";
}

} // namespace

std::string explanation(const std::string& failure) {
  std::string text = plainReason(failure);
  // An empty failure gets no details part. Otherwise the text is appended with its own capitals,
  // not the lowered copy.
  if (!failure.empty()) {
    text += "\n\nDetails: " + failure;
  }
  return text;
}

} // namespace lanternfly::UpdateCheckFailure
