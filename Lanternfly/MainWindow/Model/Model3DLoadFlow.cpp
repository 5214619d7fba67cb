/*
 * Takes a model file through size check, asynchronous load and installation in the pump, then
 * turns, hides and removes the installed model. A request either waits on a confirming card or
 * starts a load under a new generation; the answer comes back to finishLoad(), where the
 * generation decides whether it may install and the card's state decides what is shown. Load card
 * and model state are separate observables, so a load can finish after its card was dismissed.
 * Loader answers and delayed work hold the flow weakly and check again before acting.
 */
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <system_error>

#include "platform/Log.h"
#include "platform/files/FileURL.h"
#include "platform/usd/UsdError.h"
#include "shared/Model3D/Model3DLoadError.h"

namespace lanternfly {

namespace {

const platform::Logger& model3DLoadLog() {
  static const platform::Logger& logger = platform::Log::get("studio.quillmere.Lanternfly", "ContentView");
  return logger;
}

// Uses the error_code overload so that an unreadable file yields no size instead of throwing.
std::optional<int64_t> fileSystemSize(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<int64_t>(size);
}

} // namespace

std::shared_ptr<Model3DLoadFlow> Model3DLoadFlow::create(Dependencies dependencies) {
  // The constructor is private, which rules out make_shared; shared ownership is needed because
  // weak_from_this() is used for every callback.
  return std::shared_ptr<Model3DLoadFlow>(new Model3DLoadFlow(std::move(dependencies)));
}

Model3DLoadFlow::Model3DLoadFlow(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.main || !deps_.loader || !deps_.pump) {
    throw std::invalid_argument("Model3DLoadFlow needs a main executor, a loader and the pump");
  }
}

Model3DLoadFlow::~Model3DLoadFlow() { failureExpiry_.cancel(); }

void Model3DLoadFlow::requestModel3DLoad(const std::filesystem::path& file) {
  const std::optional<int64_t> size = deps_.fileSize ? deps_.fileSize(file) : fileSystemSize(file);
  // An unknown size passes the gate, so a file that cannot be read fails in the loader and is
  // reported on the failure card.
  if (size && *size > confirmationThresholdBytes) {
    Model3DLoadState confirming;
    confirming.phase = Model3DLoadState::Phase::confirming;
    confirming.file = file;
    confirming.sizeBytes = *size;
    setLoadState(std::move(confirming));
    return;
  }
  startModel3DLoad(file);
}

void Model3DLoadFlow::startModel3DLoad(const std::filesystem::path& file) {
  const uint64_t generation = sequence_.begin();
  Model3DLoadState loading;
  loading.phase = Model3DLoadState::Phase::loading;
  loading.file = file;
  loading.generation = generation;
  setLoadState(std::move(loading));

  zeph::Model3DContent content;
  content.assetURL = platform::fileURL(file);
  content.rotationYRadians = 0;
  content.rotationXRadians = 0;
  content.scale = 1.0;
  content.idleRotate = false;
  std::weak_ptr<Model3DLoadFlow> weak = weak_from_this();
  deps_.loader->load(file, content,
                     [weak, generation, file](std::shared_ptr<Model3DLoadedModel> model, std::exception_ptr error) {
                       if (auto self = weak.lock()) self->finishLoad(generation, file, std::move(model), error);
                     });
}

// The phase alone is not enough: after a restart the card is loading again, but for a newer
// generation.
bool Model3DLoadFlow::isShowingLoad(uint64_t generation) const {
  const Model3DLoadState state = loadState_.get();
  return state.phase == Model3DLoadState::Phase::loading && state.generation == generation;
}

void Model3DLoadFlow::finishLoad(uint64_t generation, const std::filesystem::path& file,
                                 std::shared_ptr<Model3DLoadedModel> model, const std::exception_ptr& error) {
  const std::string name = file.filename().string();
  if (!model || error) {
    const std::exception_ptr failure = error ? error : std::make_exception_ptr(std::runtime_error("no model"));
    // As a picture's or a document's refusal: the path private, the reason not.
    model3DLoadLog().error("model3d load rejected: asset={} reason={}", platform::Log::priv(file.string()),
                           platform::Log::pub(logDescription(failure)));
    // A load whose card was dismissed, or replaced by a confirmation for another file, fails with
    // a log line only and leaves the present card alone.
    if (sequence_.isCurrent(generation) && isShowingLoad(generation)) {
      Model3DLoadState failed;
      failed.phase = Model3DLoadState::Phase::failed;
      failed.file = file;
      failed.message = cardMessage(failure);
      failed.enteredAt = deps_.now ? deps_.now() : std::chrono::system_clock::now();
      setLoadState(std::move(failed));
    }
    return;
  }
  if (!sequence_.isCurrent(generation)) {
    // Overtaken by a later start or cancelled: released here, never shown.
    model3DLoadLog().info("model3d load superseded: asset={}", platform::Log::priv(file.string()));
    return;
  }
  // Away from the presenter: a face in the right half puts the model left.
  const std::optional<Model3DFaceRect> face = deps_.pump->latestFace();
  // Judged by the face's centre: x 0.4 with width 0.3 gives 0.55, so the model goes to -0.9.
  // Without a face it goes to +0.9.
  const bool faceOnRight = face && face->x + face->width / 2 >= 0.5;
  model->setPlacement({faceOnRight ? -placementX : placementX, 0.0, 0.5});
  deps_.pump->installModel3D(model);
  updateModelState([&](Model3DModelState& s) {
    s.isInstalled = true;
    s.isHidden = false;
    s.isIdleRotating = false;
    s.displayName = name;
  });
  installs_.set(installs_.get() + 1);
  // Dismissing the card does not stop the install above. The check keeps a confirmation for
  // another file, raised while this load ran, from being closed by it.
  if (isShowingLoad(generation)) setLoadState(Model3DLoadState::idle());
}

void Model3DLoadFlow::dismissModel3DLoadCard() { setLoadState(Model3DLoadState::idle()); }

void Model3DLoadFlow::setLoadState(Model3DLoadState state) {
  const bool failed = state.phase == Model3DLoadState::Phase::failed;
  // File and time are copied before the state is moved into the observable; together they identify
  // this failure for the timer below.
  const std::filesystem::path file = state.file;
  const auto enteredAt = state.enteredAt;
  // Any change of card ends the previous failure card's wait; a failure
  // starts a full wait of its own.
  failureExpiry_.cancel();
  loadState_.set(std::move(state));
  if (!failed) return;
  std::weak_ptr<Model3DLoadFlow> weak = weak_from_this();
  failureExpiry_ = deps_.main->postAfter(failureLifetime, [weak, file, enteredAt] {
    auto self = weak.lock();
    if (!self) return;
    const Model3DLoadState now = self->loadState_.get();
    // Only the failure this timer was started for is cleared; a newer card differs in phase, file
    // or time and stays.
    if (now.phase == Model3DLoadState::Phase::failed && now.file == file && now.enteredAt == enteredAt) {
      self->setLoadState(Model3DLoadState::idle());
    }
  });
}

// Edits a copy and sets it once, so observers get all fields of a change together and not a
// half-changed state.
void Model3DLoadFlow::updateModelState(const std::function<void(Model3DModelState&)>& change) {
  Model3DModelState state = modelState_.get();
  change(state);
  modelState_.set(std::move(state));
}

void Model3DLoadFlow::orbitModel3D(double x, double y, double viewWidth, double viewHeight) {
  std::optional<std::pair<double, double>> prior = orbitPriorCursor_;
  orbitPriorCursor_ = std::pair{x, y};
  const std::shared_ptr<Model3DLoadedModel> model = deps_.pump->installedModel3D();
  if (!model) return;
  // The first movement of a drag has no earlier point, so it is measured against itself and turns
  // nothing.
  if (!prior) prior = std::pair{x, y};
  constexpr double pi = std::numbers::pi;
  // A drag across the full width is half a turn: 100 points in a view 400 wide give pi/4. The
  // lower bound of 1 avoids dividing by zero in a view without size.
  double yaw = (x - prior->first) / std::max(viewWidth, 1.0) * pi;
  // In a mirrored preview the picture's left and right are swapped, so yaw is reversed to keep the
  // model following the pointer.
  if (deps_.pump->mirrorPreview()) yaw = -yaw;
  const double pitch = (y - prior->second) / std::max(viewHeight, 1.0) * pi;
  // fmod keeps the sign of its argument, so a negative angle is lifted by one turn: -pi/4 becomes
  // 7pi/4.
  double r = std::fmod(model->rotationYRadians() + yaw, 2 * pi);
  if (r < 0) r += 2 * pi;
  model->setRotationYRadians(r);
  // Pitch is clamped, not wrapped, so the model cannot tip over: from 0, dragging up half the
  // view's height already reaches pi/2.
  model->setRotationXRadians(std::min(std::max(model->rotationXRadians() - pitch, -pi / 2), pi / 2));
}

// Without this the next drag would be measured from where the last one ended and the model would
// jump.
void Model3DLoadFlow::endModel3DOrbit() { orbitPriorCursor_.reset(); }

void Model3DLoadFlow::removeModel3DFromCard() {
  const Model3DLoadState state = loadState_.get();
  if (state.phase == Model3DLoadState::Phase::loading) {
    // Cancelling must stop the load from installing when it answers.
    sequence_.begin();
    setLoadState(Model3DLoadState::idle());
    return;
  }
  if (state.phase == Model3DLoadState::Phase::confirming) {
    setLoadState(Model3DLoadState::idle());
    return;
  }
  // A hidden model has already been faded out, so there is no fade to wait for.
  if (modelState_.get().isHidden) {
    finishModel3DRemoval();
    return;
  }
  const std::shared_ptr<Model3DLoadedModel> installed = deps_.pump->installedModel3D();
  if (installed) deps_.pump->setModel3DTargetAlpha(0);
  std::weak_ptr<Model3DLoadFlow> weak = weak_from_this();
  // Held weakly so that the wait does not keep the model alive; the pointer serves only to
  // recognise it afterwards.
  std::weak_ptr<Model3DLoadedModel> fading = installed;
  const bool hadModel = installed != nullptr;
  deps_.main->postAfter(removalDelay, [weak, fading, hadModel] {
    auto self = weak.lock();
    if (!self) return;
    // A model installed during the fade is not the one asked to go.
    const std::shared_ptr<Model3DLoadedModel> now = self->deps_.pump->installedModel3D();
    // If nothing was installed at the start, the state is still reset, unless a model has arrived
    // meanwhile.
    const bool same = hadModel ? (now && now == fading.lock()) : !now;
    if (same) self->finishModel3DRemoval();
  });
}

// The pump lets go first, so observers of the state change find the model already gone. Orbit mode
// is switched off here too, whereas installing a model leaves it as it was.
void Model3DLoadFlow::finishModel3DRemoval() {
  deps_.pump->removeModel3D();
  updateModelState([](Model3DModelState& s) {
    s.isInstalled = false;
    s.isHidden = false;
    s.isIdleRotating = false;
    s.isOrbitModeActive = false;
    s.displayName.clear();
  });
}

void Model3DLoadFlow::setModel3DHidden(bool hidden) {
  // Goes by the flow's own state and not by the pump; without an installed model the hidden flag
  // stays untouched.
  if (!modelState_.get().isInstalled) return;
  deps_.pump->setModel3DTargetAlpha(hidden ? 0.0f : 1.0f);
  updateModelState([hidden](Model3DModelState& s) { s.isHidden = hidden; });
}

void Model3DLoadFlow::setModel3DIdleRotating(bool on) {
  const std::shared_ptr<Model3DLoadedModel> model = deps_.pump->installedModel3D();
  if (!model) return;
  model->setIdleRotate(on);
  updateModelState([on](Model3DModelState& s) { s.isIdleRotating = on; });
}

void Model3DLoadFlow::resetModel3DOrientation() {
  if (const std::shared_ptr<Model3DLoadedModel> model = deps_.pump->installedModel3D()) {
    model->resetTransform();
  }
  // The flag is cleared even when the pump has no model to reset.
  updateModelState([](Model3DModelState& s) { s.isIdleRotating = false; });
}

void Model3DLoadFlow::setOrbitModeActive(bool active) {
  updateModelState([active](Model3DModelState& s) { s.isOrbitModeActive = active; });
}

// Rethrowing is the way to reach the type inside an exception_ptr. Handlers are tried in order, so
// the specific types must stay ahead of std::exception.
std::string Model3DLoadFlow::logDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Model3DLoadError& e) {
    return "Model3DLoadError.emptyScene(assetURL: " + e.assetURL() + ")";
  } catch (const platform::UsdError& e) {
    return "UsdError(file: " + e.file() + ", place: " + e.place() + ", message: " + e.message() + ")";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// UsdError has no branch of its own here, so the file and place that the log line spells out are
// not added to the card's text.
std::string Model3DLoadFlow::cardMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Model3DLoadError& e) {
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The model could not be loaded.";
  }
}

} // namespace lanternfly
