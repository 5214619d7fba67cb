#pragma once
// The 3D-model load card's state: confirming a large file (with its size),
// loading, failed (with the message and when it failed), or idle. Equal when
// the case and the payload are equal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace lanternfly::mainwindow {

struct Model3DLoadState {
  struct Confirming {
    std::filesystem::path url;
    int64_t sizeBytes = 0;
    friend bool operator==(const Confirming&, const Confirming&) = default;
  };
  struct Loading {
    std::filesystem::path url;
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  struct Failed {
    std::filesystem::path url;
    std::string message;
    std::chrono::system_clock::time_point enteredAt;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };

  std::variant<Confirming, Loading, Failed, Idle> value = Idle{};

  bool isIdle() const { return std::holds_alternative<Idle>(value); }
  friend bool operator==(const Model3DLoadState&, const Model3DLoadState&) = default;
};

} // namespace lanternfly::mainwindow
