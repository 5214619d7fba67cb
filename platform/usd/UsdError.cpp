/*
 * Joins file, place and message into one what() text, such as "a.usda:12:7: bad token".
 */
#include "platform/usd/UsdError.h"

namespace lanternfly::platform {
namespace {
std::string describe(const std::string& file, const std::string& place, const std::string& message) {
  std::string text = file.empty() ? std::string("USD") : file;
  if (!place.empty()) {
    text += ":" + place;
  }
  return text + ": " + message;
}
} // namespace

// The base is initialised first, so describe() reads the arguments before they are moved into the
// members.
UsdError::UsdError(std::string file, std::string place, std::string message)
    : std::runtime_error(describe(file, place, message)), file_(std::move(file)), place_(std::move(place)),
      message_(std::move(message)) {}

} // namespace lanternfly::platform
