#pragma once
// What the 3D-model load flow uses of the rest of the application: a loader
// that opens a model file, the frame pump's 3D layer, and the face feed. The
// application plugs in adapters over Model3DSource and FramePump
// (Model3DPumpAdapter.h); tests use fakes completed by hand.
//
// Thread contract: main thread only, answers included.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "document-format/Content.h"
#include "document-format/Placement.h"

namespace lanternfly {

// A model that finished loading, as the flow handles it.
class Model3DLoadedModel {
public:
  virtual ~Model3DLoadedModel() = default;
  // Both the position and the authored position.
  virtual void setPlacement(const zeph::Position& position) = 0;
  virtual double rotationYRadians() const = 0;
  virtual double rotationXRadians() const = 0;
  virtual void setRotationYRadians(double radians) = 0;
  virtual void setRotationXRadians(double radians) = 0;
  virtual void setIdleRotate(bool on) = 0;
  // Back to the authored position, rotations and scale, idle rotation off.
  virtual void resetTransform() = 0;
};

class Model3DLoader {
public:
  // Exactly one of the two is set.
  using Completion = std::function<void(std::shared_ptr<Model3DLoadedModel> model, std::exception_ptr error)>;
  virtual ~Model3DLoader() = default;
  // Makes a model for `file` with `content` and loads it; `done` runs once,
  // later, on the main thread. Making the model may fail (the error then
  // comes through `done` too).
  virtual void load(const std::filesystem::path& file, const zeph::Model3DContent& content, Completion done) = 0;
};

// A face rectangle in normalised camera-picture coordinates (0...1, x from
// the picture's left edge, y from its bottom edge).
struct Model3DFaceRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Model3DPump {
public:
  virtual ~Model3DPump() = default;
  // Replaces any installed model (the pump ignores it before it has started).
  virtual void installModel3D(std::shared_ptr<Model3DLoadedModel> model) = 0;
  // The installed model, or none.
  virtual std::shared_ptr<Model3DLoadedModel> installedModel3D() const = 0;
  // Takes the model out, keeping the layer's render target for the next one.
  virtual void removeModel3D() = 0;
  // 0 fades the layer out (then hides the model), 1 shows it; pinch
  // eligibility follows.
  virtual void setModel3DTargetAlpha(float alpha) = 0;
  virtual bool mirrorPreview() const = 0;
  virtual std::optional<Model3DFaceRect> latestFace() const = 0;
};

} // namespace lanternfly
