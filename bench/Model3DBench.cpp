// The 3D-model renderer: one render plus readback of each fixture model at
// 1920 x 1080, with 4x MSAA and without, on llvmpipe. Reported as a ratio to
// the composite of camera and pane ("camera_and_pane") measured in the same
// run (counter x_camera_and_pane), and as a ratio to the frame budget
// (counter x_frame_budget: the render's wall time over one 30 fps frame,
// 33.3 ms; at most 1 fits). The budget holds on two rasteriser threads. LP_NUM_THREADS is read when a context is made, so
// compare separate runs:
//   LP_NUM_THREADS=8 lanternfly_bench --benchmark_filter=Model3D
//   LP_NUM_THREADS=2 lanternfly_bench --benchmark_filter=Model3D
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/Baseline.h"
#include "platform/gl/GpuContext.h"
#include "platform/usd/UsdSceneExtractor.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Model3D/Model3DFraming.h"
#include "shared/Model3D/Model3DLighting.h"
#include "shared/Model3D/Model3DRenderer.h"

namespace lanternfly::bench {

namespace {

const std::filesystem::path fixtures = std::filesystem::path(LF_FIXTURES_DIR) / "usd";

// One frame at 30 fps: a render that takes longer shows a pose late.
constexpr double kFrameBudgetSeconds = 1.0 / 30.0;

// Median seconds of one camera-and-pane composite at 1920 x 1080, on a
// compositor context of its own; 0 without EGL.
double cameraAndPaneSeconds() {
  static const double seconds = [] {
    std::shared_ptr<platform::GpuContext> context;
    try {
      context = platform::GpuContext::create();
    } catch (const platform::GpuContextError&) {
      return 0.0;
    }
    auto compositor = FrameCompositor::create(context, 1920, 1080);
    if (!compositor) return 0.0;
    auto slide = platform::makeImage(1920, 1080);
    std::fill(slide->bgra.begin(), slide->bgra.end(), uint8_t{200});
    compositor->setSlideTexture(slide, true);
    compositor->setAppearance({1, 0, 4, -6});
    platform::PixelBuffer camera(1920, 1080);
    camera.fill(40, 90, 160, 255);
    std::vector<double> samples;
    for (int i = 0; i < 25; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto out = compositor->composite(camera, false, CompositionMode::full(), 0);
      if (i >= 5) samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
  }();
  return seconds;
}

void BM_Model3D_Render(benchmark::State& state, const char* fixture, int samples) {
  const std::filesystem::path path = fixtures / fixture;
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("fixture absent");
    return;
  }
  const double composite = cameraAndPaneSeconds();
  std::unique_ptr<Model3DRenderer> renderer;
  try {
    renderer = Model3DRenderer::create({samples, nullptr});
  } catch (const platform::GpuContextError&) {
    state.SkipWithError("no EGL display or GLES 3.2 context");
    return;
  }
  auto model = std::make_shared<const Model3DModel>(Model3DModel::prepare(platform::UsdSceneExtractor::load(path.string())));
  renderer->upload(model, {});
  const platform::UsdSceneBounds b = model->scene.bounds();
  const float mpu = static_cast<float>(model->scene.metersPerUnit);
  const auto framing = Model3DFraming::fromBounds(model3d::Vec3{b.min[0], b.min[1], b.min[2]} * mpu,
                                                  model3d::Vec3{b.max[0], b.max[1], b.max[2]} * mpu);
  if (!framing) {
    state.SkipWithError("empty scene");
    return;
  }
  Model3DFrameState frame;
  frame.cameraPosition = framing->cameraPosition();
  Model3DLightRig rig = Model3DLightRig::defaults();
  rig.aimAtCamera(frame.cameraPosition);
  for (const Model3DLight* light : {&rig.key, &rig.fill, &rig.bounce, &rig.monitorFill}) {
    frame.lights.push_back({model3d::normalize(light->from), light->color * (light->intensity * Model3DRenderer::radiancePerIntensity)});
  }
  frame.iblIntensity = 0.125f;
  float angle = 0;
  auto next = [&] {
    angle += 0.01f; // a new pose each time, so every request is drawn
    frame.model = model3d::translationRotationScale(framing->entityRestPosition, model3d::axisAngle({0, 1, 0}, angle),
                                                    framing->loadScaleNormalization * mpu);
    renderer->render(frame);
    renderer->flush();
  };
  for (int i = 0; i < 3; ++i) next(); // first draws build the driver's code
  RatioTimer timer;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next();
  }
  const double perFrame =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
  timer.report(state);
  if (composite > 0) state.counters["x_camera_and_pane"] = perFrame / composite;
  state.counters["x_frame_budget"] = perFrame / kFrameBudgetSeconds;
  state.counters["frame_ms"] = perFrame * 1e3;
  if (renderer->failedRenderCount() > 0) state.SkipWithError("renders failed");
}

BENCHMARK_CAPTURE(BM_Model3D_Render, roughness_msaa4, "RoughnessTest/RoughnessTest.usdz", 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, roughness_msaa0, "RoughnessTest/RoughnessTest.usdz", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, texcoords_msaa4, "TextureCoordinateTest/TextureCoordinateTest.usda", 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, texcoords_msaa0, "TextureCoordinateTest/TextureCoordinateTest.usda", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, box_msaa4, "USDZ/BoxAnimated/BoxAnimated.usdz", 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, box_msaa0, "USDZ/BoxAnimated/BoxAnimated.usdz", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, rigged_msaa4, "USDZ/RiggedSimple/RiggedSimple.usdz", 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, rigged_msaa0, "USDZ/RiggedSimple/RiggedSimple.usdz", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, king_msaa0, "OpenChessSet/King_geom.usd", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Model3D_Render, knight_msaa0, "OpenChessSet/Knight_geom.usd", 0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace lanternfly::bench
