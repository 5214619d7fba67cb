/*
 * Each load parks its source in a map under a fresh id; the source's answer takes it out again and
 * wraps it as the flow's model. When the source cannot be made, the exception goes to the caller
 * through the main executor with a null model.
 */
#include "Lanternfly/MainWindow/Model/Model3DSourceLoader.h"

#include <stdexcept>

namespace lanternfly {

void Model3DSourceModel::setPlacement(const zeph::Position& position) {
  source_->setPosition(position);
  source_->setAuthoredPosition(position);
}

Model3DSourceLoader::Model3DSourceLoader(Model3DSource::Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
  if (!dependencies_.main) throw std::invalid_argument("Model3DSourceLoader needs a main executor");
}

void Model3DSourceLoader::load(const std::filesystem::path& file, const zeph::Model3DContent& content,
                               Completion done) {
  std::shared_ptr<Model3DSource> source;
  try {
    source = Model3DSource::create(content.assetURL.empty() ? file.string() : content.assetURL, content,
                                   dependencies_);
  } catch (...) {
    dependencies_.main->post([done = std::move(done), error = std::current_exception()] { done(nullptr, error); });
    return;
  }
  const uint64_t id = ++nextLoad_;
  (*loading_)[id] = source;
  // Held weakly: once the loader and its map are gone, the lock fails and the answer is dropped
  // without calling done.
  std::weak_ptr<std::map<uint64_t, std::shared_ptr<Model3DSource>>> loading = loading_;
  source->load([loading, id, done = std::move(done)](std::exception_ptr error) {
    auto held = loading.lock();
    if (!held) return;
    // Taken out before done runs, so a second answer for this id finds nothing and stops here.
    auto node = held->extract(id);
    if (node.empty()) return;
    if (error) {
      done(nullptr, error);
    } else {
      done(std::make_shared<Model3DSourceModel>(std::move(node.mapped())), nullptr);
    }
  });
}

} // namespace lanternfly
