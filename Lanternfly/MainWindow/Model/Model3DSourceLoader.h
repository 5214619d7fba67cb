#pragma once
// The load flow's loader over Model3DSource: makes a source for the file
// (its renderer included), loads it, and answers with the loaded model or
// the error unchanged (a renderer that cannot be made, the reader's error, an
// empty scene).
//
// Thread contract: main thread only; the source's load answers there. Sources
// still loading are held here until they answer.

#include <map>
#include <memory>

#include "Lanternfly/MainWindow/Model/Model3DLoadPorts.h"
#include "platform/SerialQueue.h"
#include "shared/Model3D/Model3DSource.h"

namespace lanternfly {

// A loaded Model3DSource as the flow handles it.
class Model3DSourceModel final : public Model3DLoadedModel {
public:
  explicit Model3DSourceModel(std::shared_ptr<Model3DSource> source) : source_(std::move(source)) {}
  const std::shared_ptr<Model3DSource>& source() const { return source_; }

  void setPlacement(const zeph::Position& position) override;
  double rotationYRadians() const override { return source_->rotationYRadians(); }
  double rotationXRadians() const override { return source_->rotationXRadians(); }
  void setRotationYRadians(double radians) override { source_->setRotationYRadians(radians); }
  void setRotationXRadians(double radians) override { source_->setRotationXRadians(radians); }
  void setIdleRotate(bool on) override { source_->setIdleRotate(on); }
  void resetTransform() override { source_->resetTransform(); }

private:
  const std::shared_ptr<Model3DSource> source_;
};

class Model3DSourceLoader final : public Model3DLoader {
public:
  // `dependencies` are those of every source made (main executor required).
  explicit Model3DSourceLoader(Model3DSource::Dependencies dependencies);
  void load(const std::filesystem::path& file, const zeph::Model3DContent& content, Completion done) override;

private:
  const Model3DSource::Dependencies dependencies_;
  std::shared_ptr<std::map<uint64_t, std::shared_ptr<Model3DSource>>> loading_ =
      std::make_shared<std::map<uint64_t, std::shared_ptr<Model3DSource>>>();
  uint64_t nextLoad_ = 0;
};

} // namespace lanternfly
