#pragma once
// The one error type of the USD reader. It names the file and the place in
// it ("12:7" for a line and column of a text layer, "section FIELDS, offset
// 4096" for a binary one, an entry name for a package) and is thrown
// unchanged up to whoever opened the model.

#include <stdexcept>
#include <string>

namespace lanternfly::platform {

class UsdError final : public std::runtime_error {
public:
  UsdError(std::string file, std::string place, std::string message);

  const std::string& file() const { return file_; }
  const std::string& place() const { return place_; }
  const std::string& message() const { return message_; }

private:
  std::string file_;
  std::string place_;
  std::string message_;
};

} // namespace lanternfly::platform
