// The loader over the real 3D-model source (llvmpipe): a model that loads
// comes back placed where the flow says; a reader error comes back unchanged.
#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/Model3DSourceLoader.h"
#include "platform/files/FileURL.h"
#include "platform/usd/UsdError.h"
#include "shared/Model3D/tests/Model3DTestSupport.h"

using namespace lanternfly;

namespace {

// Adds a blocking load to the shared model fixture, so a test can read the loader's asynchronous
// answer as a plain value.
class Model3DSourceLoaderTest : public lanternfly::testing::Model3DSourceTest {
protected:
  // One load's outcome as the callback hands it over. A null error goes with a model, and a null
  // model goes with an error.
  struct Answer {
    std::shared_ptr<Model3DLoadedModel> model;
    std::exception_ptr error;
  };
  // The callback fills a local optional, and runUntil keeps work going until that optional has a
  // value. The path is passed twice, as the file itself and as the content's asset URL.
  Answer loadAndWait(Model3DSourceLoader& loader, const std::filesystem::path& file) {
    std::optional<Answer> answer;
    zeph::Model3DContent content;
    content.assetURL = platform::fileURL(file);
    loader.load(file, content, [&](std::shared_ptr<Model3DLoadedModel> m, std::exception_ptr e) { answer = Answer{m, e}; });
    runUntil([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer";
    // With no answer, both fields come back null, so the caller's ASSERT_NE on the model or the
    // error ends the test before anything is dereferenced.
    return answer.value_or(Answer{});
  }
};

} // namespace

TEST_F(Model3DSourceLoaderTest, LoadedModelsArePlacedAndReaderErrorsPassUnchanged) {
  Model3DSource::Dependencies deps;
  deps.main = &main_;
  deps.makeRenderer = [] { return Model3DRenderer::create(Model3DRenderer::Options{0, nullptr}); };
  deps.lightingConfig = [] { return Model3DLightingConfig::defaults; };
  deps.width = 64;
  deps.height = 36;
  Model3DSourceLoader loader(deps);
  lanternfly::testing::TempDir dir;
  const std::string ball = dir.write("ball.usda", "#usda 1.0\ndef Sphere \"Ball\"\n{\n    double radius = 1\n}\n");

  Answer loaded = loadAndWait(loader, ball);
  ASSERT_EQ(loaded.error, nullptr);
  // The loader answers with the base type. The placement checks need the source behind it, hence
  // the cast and the null check before its use.
  auto* model = dynamic_cast<Model3DSourceModel*>(loaded.model.get());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->source()->isLoaded());
  model->setPlacement({-0.9, 0, 0.5});
  // A placement has to reach both the current and the authored position, while rotation is read
  // back in radians just as it was set.
  EXPECT_EQ(model->source()->position().x, -0.9);
  EXPECT_EQ(model->source()->authoredPosition().x, -0.9);
  model->setRotationYRadians(1.25);
  EXPECT_EQ(model->source()->rotationYRadians(), 1.25);

  // Nothing was written under this name, so the load has to fail. Rethrowing the stored exception
  // is how its concrete type can be checked.
  Answer missing = loadAndWait(loader, dir.path() / "missing.usdz");
  EXPECT_EQ(missing.model, nullptr);
  ASSERT_NE(missing.error, nullptr);
  EXPECT_THROW(std::rethrow_exception(missing.error), platform::UsdError);
}
