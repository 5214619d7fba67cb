#include "Lanternfly/MainWindow/Model/Model3DPumpAdapter.h"

#include "Lanternfly/MainWindow/Model/Model3DSourceLoader.h"

namespace lanternfly {

Model3DPumpAdapter::Model3DPumpAdapter(std::shared_ptr<FramePump> pump) : pump_(std::move(pump)) {}

std::optional<Model3DFaceRect> Model3DPumpAdapter::latestFace() const {
  const std::optional<FaceRect> face = pump_->latestFace();
  if (!face) return std::nullopt;
  return Model3DFaceRect{face->x, face->y, face->width, face->height};
}

void Model3DPumpAdapter::installModel3D(std::shared_ptr<Model3DLoadedModel> model) {
  auto* made = dynamic_cast<Model3DSourceModel*>(model.get());
  if (!made) return;
  pump_->installModel3D(made->source());
  installed_ = std::move(model);
}

std::shared_ptr<Model3DLoadedModel> Model3DPumpAdapter::installedModel3D() const {
  // The pump may have ignored the model (not started yet).
  if (!installed_) return nullptr;
  const auto& source = static_cast<const Model3DSourceModel&>(*installed_).source();
  return pump_->model3D().model3DSource() == source ? installed_ : nullptr;
}

void Model3DPumpAdapter::removeModel3D() {
  pump_->removeModel3D();
  installed_.reset();
}

void Model3DPumpAdapter::setModel3DTargetAlpha(float alpha) { pump_->model3D().setModel3DTargetAlpha(alpha); }

} // namespace lanternfly
