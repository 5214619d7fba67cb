#pragma once
// The main view's road from a dropped USD model to a model in the picture:
// the size gate (a file over 250 MiB asks first), the load with its progress
// and failure states, placement away from the presenter's face, the failure
// card's 8 s life, the mouse orbit of the shown model, and the model card's
// removal. Only the newest load may install: each start takes a generation,
// and a load overtaken by a later start, or cancelled from the model card,
// is released when it answers. The main view's 3D-model fields live here
// (modelState) so the cards and the keys read one place.
//
// Thread contract: made, used and destroyed on the main thread; the loader
// answers there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Lanternfly/MainWindow/Model/Model3DLoadPorts.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"
#include "shared/Model3D/Model3DSource.h"

namespace lanternfly {

struct Model3DLoadState {
  enum class Phase { idle, confirming, loading, failed };
  Phase phase = Phase::idle;
  std::filesystem::path file;                        // confirming, loading, failed
  int64_t sizeBytes = 0;                             // confirming
  std::string message;                               // failed
  std::chrono::system_clock::time_point enteredAt{}; // failed
  uint64_t generation = 0;                           // loading: the load shown

  static Model3DLoadState idle() { return {}; }
  bool operator==(const Model3DLoadState&) const = default;
};

struct Model3DModelState {
  bool isInstalled = false;
  bool isHidden = false;
  bool isIdleRotating = false;
  bool isOrbitModeActive = false;
  std::string displayName; // file name of the last model loaded

  bool operator==(const Model3DModelState&) const = default;
};

class Model3DLoadFlow final : public std::enable_shared_from_this<Model3DLoadFlow> {
public:
  // A file of exactly this size loads without asking.
  static constexpr int64_t confirmationThresholdBytes = 262'144'000;
  static constexpr std::chrono::nanoseconds failureLifetime{8'000'000'000};
  // The layer's 0.22 s fade (as single precision) and 0.02 s more.
  static constexpr std::chrono::nanoseconds removalDelay{239'999'999};
  static constexpr double placementX = 0.9;

  struct Dependencies {
    platform::MainExecutor* main = nullptr; // required; outlives the flow
    Model3DLoader* loader = nullptr;        // required; outlives the flow
    Model3DPump* pump = nullptr;            // required; outlives the flow
    // A file's size; none when it cannot be read. Empty: the file system's.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> fileSize;
    // Empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  static std::shared_ptr<Model3DLoadFlow> create(Dependencies dependencies);
  ~Model3DLoadFlow();

  const platform::Observable<Model3DLoadState>& loadState() const { return loadState_; }
  const platform::Observable<Model3DModelState>& modelState() const { return modelState_; }
  // Told after every change, on the main thread.
  [[nodiscard]] platform::Subscription observeLoadState(std::function<void(const Model3DLoadState&)> callback) {
    return loadState_.observe(std::move(callback));
  }
  [[nodiscard]] platform::Subscription observeModelState(std::function<void(const Model3DModelState&)> callback) {
    return modelState_.observe(std::move(callback));
  }
  // Told each time a loaded model is installed (also the same file again),
  // on the main thread.
  [[nodiscard]] platform::Subscription observeInstalls(std::function<void()> callback) {
    return installs_.observe([callback = std::move(callback)](uint64_t) { callback(); });
  }

  // The drop road's hand-off: confirm first when larger than the threshold.
  void requestModel3DLoad(const std::filesystem::path& file);
  // The confirm card's "Open Anyway" (and the size gate): no second check.
  void startModel3DLoad(const std::filesystem::path& file);
  // The confirm card's "Cancel" and the failure card's close button. A
  // running load keeps running.
  void dismissModel3DLoadCard();

  // Orbit: each pointer movement of a drag in orbit mode, in the preview's
  // own coordinates (origin top left, y down) and its size.
  void orbitModel3D(double x, double y, double viewWidth, double viewHeight);
  void endModel3DOrbit();

  // The model card's remove button: first cancels a pending load or
  // confirmation; otherwise removes the model, at once when hidden, else
  // after its fade (only if it is still the model installed then).
  void removeModel3DFromCard();
  void finishModel3DRemoval();

  // The main view's keys.
  void setModel3DHidden(bool hidden);
  void setModel3DIdleRotating(bool on);
  void setOrbitModeActive(bool active);
  // The strip's reset: the installed model's authored pose, no idle rotation.
  void resetModel3DOrientation();

  // The log line's error text and the card's message for a load error.
  static std::string logDescription(const std::exception_ptr& error);
  static std::string cardMessage(const std::exception_ptr& error);

private:
  explicit Model3DLoadFlow(Dependencies dependencies);
  void finishLoad(uint64_t generation, const std::filesystem::path& file, std::shared_ptr<Model3DLoadedModel> model,
                  const std::exception_ptr& error);
  void setLoadState(Model3DLoadState state);
  void updateModelState(const std::function<void(Model3DModelState&)>& change);
  bool isShowingLoad(uint64_t generation) const;

  const Dependencies deps_;
  platform::Observable<Model3DLoadState> loadState_;
  platform::Observable<Model3DModelState> modelState_;
  platform::Observable<uint64_t> installs_{0}; // models installed so far
  Model3DLoadSequence sequence_;
  platform::CancelToken failureExpiry_;
  std::optional<std::pair<double, double>> orbitPriorCursor_;
};

} // namespace lanternfly
