/*
 * Lets a test decide when and in which order model loads finish, and read back what became of
 * them. The flow's load() call parks its completion in HandLoader; succeed() or fail() runs it
 * later, and an accepted model then arrives in RecordingPump. The test can follow the pose through
 * the FakeModel that succeed() returns.
 */
#pragma once
// Fakes of the 3D-model load flow's ports: a model that records its pose, a
// loader completed by hand, and a pump that records what it is asked.

#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/MainWindow/Model/Model3DLoadPorts.h"

namespace lanternfly::testing {

// Stores angles exactly as given, with no wrapping or limit, so a wrapped yaw or a pitch stopped
// at pi/2 in a test is the flow's own work.
class FakeModel final : public Model3DLoadedModel {
public:
  explicit FakeModel(std::string name) : name(std::move(name)) {}
  void setPlacement(const zeph::Position& p) override { placement = p; }
  double rotationYRadians() const override { return yaw; }
  double rotationXRadians() const override { return pitch; }
  void setRotationYRadians(double r) override { yaw = r; }
  void setRotationXRadians(double r) override { pitch = r; }
  void setIdleRotate(bool on) override { idleRotate = on; }
  void resetTransform() override {
    ++resets;
    yaw = pitch = 0;
    idleRotate = false;
  }

  std::string name;
  // Empty until the model is placed, which tells an unplaced model from one placed at the origin.
  std::optional<zeph::Position> placement;
  double yaw = 0, pitch = 0;
  bool idleRotate = false;
  int resets = 0;
};

class HandLoader final : public Model3DLoader {
public:
  struct Pending {
    std::filesystem::path file;
    zeph::Model3DContent content;
    Completion done;
  };
  void load(const std::filesystem::path& file, const zeph::Model3DContent& content, Completion done) override {
    // The completion is stored, not run, so the flow is not called back from inside its own load()
    // call. Entries are not erased, so an index stays valid after other loads finish.
    pending.push_back({file, content, std::move(done)});
  }
  // Completes the load of index `i` with a model named after its file, or an error.
  std::shared_ptr<FakeModel> succeed(size_t i) {
    // The loader keeps no reference of its own, which lets a test see through use_count() whether
    // the flow released a superseded model.
    auto model = std::make_shared<FakeModel>(pending.at(i).file.filename().string());
    pending.at(i).done(model, nullptr);
    return model;
  }
  void fail(size_t i, std::exception_ptr error) { pending.at(i).done(nullptr, error); }
  std::vector<Pending> pending;
};

class RecordingPump final : public Model3DPump {
public:
  void installModel3D(std::shared_ptr<Model3DLoadedModel> model) override {
    // The cast relies on each model coming from HandLoader. The name is read before the move
    // below, which leaves the pointer empty.
    installs.push_back(static_cast<FakeModel&>(*model).name);
    installed = std::move(model);
  }
  std::shared_ptr<Model3DLoadedModel> installedModel3D() const override { return installed; }
  void removeModel3D() override {
    ++removals;
    installed.reset();
  }
  // Recorded without touching installed, so a faded model stays until removeModel3D() is called.
  void setModel3DTargetAlpha(float alpha) override { alphas.push_back(alpha); }
  bool mirrorPreview() const override { return mirrored; }
  std::optional<Model3DFaceRect> latestFace() const override { return face; }

  std::vector<std::string> installs;
  std::shared_ptr<Model3DLoadedModel> installed;
  int removals = 0;
  std::vector<float> alphas;
  bool mirrored = false;
  std::optional<Model3DFaceRect> face;
};

} // namespace lanternfly::testing
