/*
 * Connects the load flow to a frame pump that is held weakly and may be gone: reads then give
 * false or none, and changes to the pump are skipped. The pump deals in sources while the flow
 * deals in loaded models, so installed_ keeps the model whose source was handed over last.
 */
#include "Lanternfly/MainWindow/Model/Model3DPumpAdapter.h"

#include "Lanternfly/MainWindow/Model/Model3DSourceLoader.h"

namespace lanternfly {

Model3DPumpAdapter::Model3DPumpAdapter(std::weak_ptr<FramePump> pump) : pump_(std::move(pump)) {}

bool Model3DPumpAdapter::mirrorPreview() const {
  const auto pump = pump_.lock();
  return pump && pump->mirrorPreview();
}

std::optional<Model3DFaceRect> Model3DPumpAdapter::latestFace() const {
  const auto pump = pump_.lock();
  const std::optional<FaceRect> face = pump ? pump->latestFace() : std::nullopt;
  if (!face) return std::nullopt;
  return Model3DFaceRect{face->x, face->y, face->width, face->height};
}

void Model3DPumpAdapter::installModel3D(std::shared_ptr<Model3DLoadedModel> model) {
  auto* made = dynamic_cast<Model3DSourceModel*>(model.get());
  const auto pump = pump_.lock();
  // A model of another type has no source to hand over, so nothing changes, installed_ included.
  if (!made || !pump) return;
  pump->installModel3D(made->source());
  installed_ = std::move(model);
}

std::shared_ptr<Model3DLoadedModel> Model3DPumpAdapter::installedModel3D() const {
  // The pump may have ignored the model (not started yet).
  const auto pump = pump_.lock();
  if (!installed_ || !pump) return nullptr;
  // The unchecked cast holds because installModel3D() stores only models that passed its
  // dynamic_cast.
  const auto& source = static_cast<const Model3DSourceModel&>(*installed_).source();
  return pump->model3D().model3DSource() == source ? installed_ : nullptr;
}

void Model3DPumpAdapter::removeModel3D() {
  if (const auto pump = pump_.lock()) {
    pump->removeModel3D();
  }
  // Dropped even when the pump is gone, so the adapter does not keep the model alive.
  installed_.reset();
}

void Model3DPumpAdapter::setModel3DTargetAlpha(float alpha) {
  if (const auto pump = pump_.lock()) {
    pump->model3D().setModel3DTargetAlpha(alpha);
  }
}

} // namespace lanternfly
