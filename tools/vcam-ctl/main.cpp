// lanternfly-vcam-ctl [--socket=PATH] REQUEST [--publisher=NAME]
//
// Sends one request (DESCRIBE, STATUS, PROBE) to the camera daemon's control
// socket and prints the answer. With --publisher, prints only that
// publisher's entry of a STATUS or PROBE answer, one "key: value" line a
// member, so a shell script can check a field with grep.
// Exit status: 0 answered, 1 no daemon or no such publisher, 2 usage.

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

int main(int argc, char** argv) {
  using namespace lanternfly;
  std::string socket;
  std::string request;
  std::string publisher;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--socket=")) {
      socket = arg.substr(9);
    } else if (arg.starts_with("--publisher=")) {
      publisher = arg.substr(12);
    } else if (request.empty() && !arg.starts_with("--")) {
      request = arg;
    } else {
      request.clear();
      break;
    }
  }
  if (request.empty()) {
    std::fprintf(stderr, "usage: lanternfly-vcam-ctl [--socket=PATH] REQUEST [--publisher=NAME]\n");
    return 2;
  }
  std::string answer;
  try {
    if (socket.empty()) {
      socket = CameraRuntimeDirectory::path() / WireProtocol::controlSocketName;
    }
    answer = ControlClient::request(socket, request, 5000);
  } catch (const platform::IpcError& e) {
    std::fprintf(stderr, "lanternfly-vcam-ctl: %s\n", e.what());
    return 1;
  }
  if (publisher.empty()) {
    std::printf("%s\n", answer.c_str());
    return 0;
  }
  nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_object() && doc.contains("publishers") && doc["publishers"].is_array()) {
    for (const auto& p : doc["publishers"]) {
      if (p.is_object() && p.value("name", "") == publisher) {
        for (const auto& [key, value] : p.items()) {
          std::printf("%s: %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        }
        // The daemon-wide state a check may need beside the publisher's.
        for (const char* key : {"sinkBound", "sinking"}) {
          if (doc.contains(key)) {
            std::printf("%s: %s\n", key, doc[key].dump().c_str());
          }
        }
        return 0;
      }
    }
  }
  std::fprintf(stderr, "lanternfly-vcam-ctl: no publisher %s in the answer\n", publisher.c_str());
  return 1;
}
