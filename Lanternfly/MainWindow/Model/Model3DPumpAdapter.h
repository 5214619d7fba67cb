#pragma once
// The load flow's view of the frame pump: installs Model3DSourceModels into
// the pump's 3D layer and reads its mirror setting and its face feed's
// latest face (the feed answers from any thread). It holds the pump weakly:
// the application's frame-pump adapter alone decides when the pump goes.
//
// Thread contract: main thread only.

#include <functional>
#include <memory>

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadPorts.h"

namespace lanternfly {

class Model3DPumpAdapter final : public Model3DPump {
public:
  explicit Model3DPumpAdapter(std::weak_ptr<FramePump> pump);

  // Only models made by Model3DSourceLoader are installed.
  void installModel3D(std::shared_ptr<Model3DLoadedModel> model) override;
  std::shared_ptr<Model3DLoadedModel> installedModel3D() const override;
  void removeModel3D() override;
  void setModel3DTargetAlpha(float alpha) override;
  bool mirrorPreview() const override;
  std::optional<Model3DFaceRect> latestFace() const override;

private:
  const std::weak_ptr<FramePump> pump_;
  std::shared_ptr<Model3DLoadedModel> installed_;
};

} // namespace lanternfly
