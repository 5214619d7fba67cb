// Hand and face detection as the feeds run it: one hand detection on a
// 960 x 540 frame (what the hand-pose feed analyses) with 0, 1 and 2 hands
// in view, on 2 and 8 OpenCV threads (the images' preparation; the models
// run on the calling thread), each hand found afresh or followed
// from the previous frame (with no hand: the paced search, per frame); one
// face detection on a 1920 x 1080 frame; the Haar fall-back; the 1080p
// scales the feeds make; and process(), the camera thread's share.
// idleHandFeed and idleFaceFeed: each feed as a whole with nothing in view,
// as shipped against the way it ran before, in one run.
// Every figure is also a ratio to the frame-copy baseline. The hand
// detection rate goal is 15 Hz on 2 threads, found afresh with 1 and with 2
// hands in view: "hz", and "x_goal", the time a detection takes as a share
// of the 1/15 s the goal allows (at most 1 meets it).
//
// modelEngines sets the inference engines against each other in one loop,
// each step taken on every engine in turn so that all see the same machine:
// a palm search with no hand in view (the palm model on the whole frame and,
// every other search, on one more view), a landmark pass (one followed hand: the landmark
// model alone) and a face detection. Each engine's CPU per step (the whole
// process's, worker threads included) and wall time, on OpenCV's default
// threads (one per core the process may use: how the application ran the
// models before XNNPACK), on two and on one thread; "x_less_cpu" is the
// CPU of that former path over that of XNNPACK on one thread (the path
// shipped). Run it pinned to the cores to compare on (taskset).
//
// xnnActivations runs each model through XNNPACK on one thread with the
// values between its nodes laid out at load (shipped) and where XNNPACK's
// own planner puts them (before), in turn in one loop: "x_cpu" is the
// shipped CPU per run over the former's; "planned_activation_mb" the
// buffer the shipped one holds for those values (XNNPACK's own workspace
// is not exposed; for the palm model it is 17.4 MB).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/Baseline.h"
#include "platform/vision/DnnFaceDetector.h"
#include "platform/vision/DnnHandPoseDetector.h"
#include "platform/vision/HaarFaceDetector.h"
#include "platform/QueueExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/vision/ModelGraph.h"
#include "platform/vision/ModelRunner.h"
#include "platform/vision/ScriptedDetectors.h"
#include "platform/vision/VisionModels.h"
#include "platform/vision/XnnModel.h"
#include "shared/Tracking/FaceDetectFeed.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "shared/Tracking/VisionDownsampler.h"

namespace lanternfly::bench {
namespace {

const std::string visionFixtures = std::string(LF_FIXTURES_DIR) + "/vision/";
const std::string models = LF_MODELS_DIR;

// `photo` fitted into a grey width x height frame (empty photo name: grey
// only; `besideItsMirror`: the photo and its mirror image side by side).
platform::PixelBufferRef frameWith(const std::string& photo, int width, int height, bool besideItsMirror = false) {
  cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
  if (!photo.empty()) {
    cv::Mat image = cv::imread(visionFixtures + photo);
    if (image.empty()) {
      return nullptr;
    }
    if (besideItsMirror) {
      cv::Mat mirrored, pair;
      cv::flip(image, mirrored, 1);
      cv::hconcat(image, mirrored, pair);
      image = pair;
    }
    double scale = std::min(static_cast<double>(width) / image.cols, static_cast<double>(height) / image.rows);
    cv::Mat fitted;
    cv::resize(image, fitted, cv::Size(), scale, scale, cv::INTER_AREA);
    fitted.copyTo(frame(cv::Rect((width - fitted.cols) / 2, (height - fitted.rows) / 2, fitted.cols, fitted.rows)));
  }
  auto buffer = std::make_shared<platform::PixelBuffer>(width, height);
  cv::Mat target(height, width, CV_8UC4, buffer->data(), buffer->stride());
  cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
  return buffer;
}

void handDetection(benchmark::State& state) {
  // Two hands: the one-hand photo beside its mirror image (the palm model
  // does not find the covered hand of the two-hand photo).
  const auto hands = static_cast<size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  // follow 1: the same frame again and again at 30 frames a second of frame
  // time, as the hands of a video are followed from frame to frame (with no
  // hand: the paced search of an empty view, per frame); 0: every detection
  // starts afresh with the palm model (a first frame, or a hand lost).
  const bool follow = state.range(2) != 0;
  auto detector = platform::DnnHandPoseDetector::load(models + "/" + std::string(platform::VisionModels::palmDetection),
                                                      models + "/" + std::string(platform::VisionModels::handLandmarks));
  auto frame = frameWith(hands == 0 ? "" : "hand_thumb_up.jpg", HandPoseFeed::analysedLongSide,
                         HandPoseFeed::analysedLongSide * 9 / 16, hands == 2);
  if (!detector || !frame) {
    state.SkipWithError("hand models or fixture photos missing");
    return;
  }
  const int previous = cv::getNumThreads();
  cv::setNumThreads(threads);
  double frameSeconds = 0;
  if (detector->detect(*frame, 2, frameSeconds).size() != hands) {
    state.SkipWithError("the frame does not give the expected number of hands");
  }
  const uint64_t palmPasses = detector->palmPasses();
  size_t found = 0;
  RatioTimer timer;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!follow) {
      detector->forgetHands();
    }
    frameSeconds += 1.0 / 30;
    found += detector->detect(*frame, 2, frameSeconds).size();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  timer.report(state);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["hz"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  constexpr double goalHz = 15;
  state.counters["x_goal"] = elapsed.count() / iterations * goalHz;
  // Per detection: hands found (should be `hands`) and palm model runs.
  state.counters["found"] = static_cast<double>(found) / iterations;
  state.counters["palm_runs"] = static_cast<double>(detector->palmPasses() - palmPasses) / iterations;
  cv::setNumThreads(previous);
}
BENCHMARK(handDetection)
    ->ArgNames({"hands", "threads", "follow"})
    ->ArgsProduct({{0, 1, 2}, {2, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One engine's side of modelEngines: its detector's step, the threads it
// runs on, and what it has cost so far.
struct EngineSide {
  std::string name;
  platform::InferenceEngine engine;
  int threads; // -1: OpenCV's default
  std::function<size_t()> step; // hands or faces found
  double cpu = 0;
  double wall = 0;
};

enum class EngineStep { palmSearch, landmarkPass, faceDetection };

void modelEngines(benchmark::State& state, EngineStep what) {
  const std::string palmModel = models + "/" + std::string(platform::VisionModels::palmDetection);
  const std::string landmarkModel = models + "/" + std::string(platform::VisionModels::handLandmarks);
  const std::string faceModel = models + "/" + std::string(platform::VisionModels::faceDetection);
  const int handWidth = HandPoseFeed::analysedLongSide;
  auto frame = what == EngineStep::faceDetection
                   ? frameWith("faces.jpg", 1920, 1080)
                   : frameWith(what == EngineStep::palmSearch ? "" : "hand_thumb_up.jpg", handWidth, handWidth * 9 / 16);
  std::vector<EngineSide> sides{{"opencv_default", platform::InferenceEngine::opencv, -1, {}},
                                {"opencv_2t", platform::InferenceEngine::opencv, 2, {}},
                                {"opencv_1t", platform::InferenceEngine::opencv, 1, {}},
                                {"xnnpack_1t", platform::InferenceEngine::xnnpack, 1, {}},
                                {"xnnpack_2t", platform::InferenceEngine::xnnpack, 2, {}}};
  // The detectors live as long as the loop; each side's step runs one.
  std::vector<std::shared_ptr<void>> keep;
  for (EngineSide& side : sides) {
    const auto threads = static_cast<size_t>(std::max(side.threads, 1));
    if (what == EngineStep::faceDetection) {
      std::shared_ptr<platform::DnnFaceDetector> detector =
          platform::DnnFaceDetector::load(faceModel, side.engine, threads);
      if (!detector || !frame) {
        state.SkipWithError("face model or fixture photo missing");
        return;
      }
      keep.push_back(detector);
      side.step = [detector, frame] { return detector->detect(*frame).size(); };
      continue;
    }
    std::shared_ptr<platform::DnnHandPoseDetector> detector =
        platform::DnnHandPoseDetector::load(palmModel, landmarkModel, side.engine, threads);
    if (!detector || !frame) {
      state.SkipWithError("hand models or fixture photos missing");
      return;
    }
    keep.push_back(detector);
    // A palm search: frames far enough apart that every one is searched as
    // the feed searches with no hand in view (the whole frame, and every
    // other time one more view). A landmark pass: one hand asked for and
    // followed, so no search runs.
    const bool search = what == EngineStep::palmSearch;
    const double step = search ? platform::HandTracker::idleSearchSeconds : 1.0 / 30;
    side.step = [detector, frame, search, step, frameSeconds = 0.0]() mutable {
      frameSeconds += step;
      return detector->detect(*frame, search ? 2 : 1, frameSeconds).size();
    };
  }
  const int previous = cv::getNumThreads();
  // No hand for the palm search; one hand, found here and then followed, for
  // the landmark pass; the photo's faces.
  const size_t expected = what == EngineStep::palmSearch ? 0 : (what == EngineStep::landmarkPass ? 1 : 2);
  for (EngineSide& side : sides) {
    // OpenCV's threads serve its DNN module and, for every engine, the
    // images' preparation.
    cv::setNumThreads(side.threads);
    if (side.step() != expected) {
      state.SkipWithError("an engine does not find what the frame holds");
      cv::setNumThreads(previous);
      return;
    }
  }
  RatioTimer timer;
  for (auto _ : state) {
    for (EngineSide& side : sides) {
      cv::setNumThreads(side.threads);
      const double cpu = processCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(side.step());
      side.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      side.cpu += processCpuSeconds() - cpu;
    }
  }
  timer.report(state);
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  for (const EngineSide& side : sides) {
    state.counters[side.name + "_cpu_ms"] = side.cpu / iterations * 1e3;
    state.counters[side.name + "_ms"] = side.wall / iterations * 1e3;
  }
  const EngineSide& former = sides[0];
  const EngineSide& shipped = sides[3];
  state.counters["x_less_cpu"] = former.cpu / std::max(shipped.cpu, 1e-9);
  cv::setNumThreads(previous);
}
BENCHMARK_CAPTURE(modelEngines, palm_search, EngineStep::palmSearch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(modelEngines, landmark_pass, EngineStep::landmarkPass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(modelEngines, face_detection, EngineStep::faceDetection)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void xnnActivations(benchmark::State& state, std::string_view model) {
  std::filesystem::path graph = models + "/" + std::string(model);
  graph.replace_extension(".xnngraph");
  std::string error;
  const std::optional<platform::ModelGraph> read = platform::ModelGraph::read(graph, error);
  using Activations = platform::XnnModel::Activations;
  auto planned = read ? platform::XnnModel::build(*read, 1, error, Activations::planned) : nullptr;
  auto former = planned ? platform::XnnModel::build(*read, 1, error, Activations::xnnpackLayout) : nullptr;
  if (!planned || !former) {
    state.SkipWithError(("model graph missing or refused: " + error).c_str());
    return;
  }
  // Any input costs the same; a varied one keeps the values from all being 0.
  cv::Mat input(1, static_cast<int>(read->tensors[read->inputs[0]].elements), CV_32F);
  cv::randu(input, -1.0f, 1.0f);
  double plannedCpu = 0, formerCpu = 0;
  for (auto _ : state) {
    double cpu = processCpuSeconds();
    benchmark::DoNotOptimize(planned->run(input).data());
    plannedCpu += processCpuSeconds() - cpu;
    cpu = processCpuSeconds();
    benchmark::DoNotOptimize(former->run(input).data());
    formerCpu += processCpuSeconds() - cpu;
  }
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["planned_cpu_ms"] = plannedCpu / iterations * 1e3;
  state.counters["former_cpu_ms"] = formerCpu / iterations * 1e3;
  state.counters["x_cpu"] = plannedCpu / std::max(formerCpu, 1e-9);
  state.counters["planned_activation_mb"] = static_cast<double>(planned->activationBytes()) / (1 << 20);
}
BENCHMARK_CAPTURE(xnnActivations, palm, platform::VisionModels::palmDetection)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(xnnActivations, landmarks, platform::VisionModels::handLandmarks)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
BENCHMARK_CAPTURE(xnnActivations, face, platform::VisionModels::faceDetection)->Unit(benchmark::kMillisecond)->MinTime(3);

// A presenter's head and shoulders without hands (the seated person of
// business-person.png, her hands cropped off) in a grey frame the hand feed's
// size.
platform::PixelBufferRef presenterWithoutHands() {
  cv::Mat person = cv::imread(visionFixtures + "business-person.png");
  if (person.empty()) {
    return nullptr;
  }
  const int width = HandPoseFeed::analysedLongSide;
  const int height = width * 9 / 16;
  cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::Mat scaled;
  cv::resize(person(cv::Rect(180, 0, 640, 480)), scaled, cv::Size(height * 4 / 3, height), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(cv::Rect((width - scaled.cols) / 2, 0, scaled.cols, height)));
  auto buffer = std::make_shared<platform::PixelBuffer>(width, height);
  cv::Mat target(height, width, CV_8UC4, buffer->data(), buffer->stride());
  cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
  return buffer;
}

// The shipped hand detection with no hand in view, fed as the feed feeds it:
// a frame every 1/30 s of frame and wall time, searched at the tracker's
// idle rate, with OpenCV (the images' preparation) on one thread or its
// default (-1: one per core), in an empty grey frame (scene 0) or with a
// presenter's face and shoulders in view (scene 1), whose face the palm
// model half takes for a palm. "cpu_ms" is the process's CPU per frame over
// the whole period, sleep included, so threads that spin between searches
// instead of sleeping would show here; "palm_runs" and "landmark_runs" are
// the models' passes per frame.
void pacedIdleHands(benchmark::State& state) {
  auto detector = platform::DnnHandPoseDetector::load(models + "/" + std::string(platform::VisionModels::palmDetection),
                                                      models + "/" + std::string(platform::VisionModels::handLandmarks));
  auto frame = state.range(1) == 0 ? frameWith("", HandPoseFeed::analysedLongSide, HandPoseFeed::analysedLongSide * 9 / 16)
                                   : presenterWithoutHands();
  if (!detector || !frame) {
    state.SkipWithError("hand models or fixture photo missing");
    return;
  }
  const int previous = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  double frameSeconds = 0;
  detector->detect(*frame, 2, frameSeconds);
  const uint64_t palmPasses = detector->palmPasses();
  const uint64_t landmarkPasses = detector->landmarkPasses();
  constexpr auto period = std::chrono::microseconds(1000000 / 30);
  auto next = std::chrono::steady_clock::now();
  RatioTimer timer;
  for (auto _ : state) {
    next += period;
    frameSeconds += 1.0 / 30;
    benchmark::DoNotOptimize(detector->detect(*frame, 2, frameSeconds));
    std::this_thread::sleep_until(next);
  }
  timer.report(state);
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["palm_runs"] = static_cast<double>(detector->palmPasses() - palmPasses) / iterations;
  state.counters["landmark_runs"] = static_cast<double>(detector->landmarkPasses() - landmarkPasses) / iterations;
  cv::setNumThreads(previous);
}
BENCHMARK(pacedIdleHands)
    ->ArgNames({"cv_threads", "scene"})
    ->ArgsProduct({{1, -1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void faceDetection(benchmark::State& state, bool haar) {
  std::unique_ptr<platform::FaceDetector> detector;
  if (haar) {
    detector = platform::HaarFaceDetector::load();
  } else {
    detector = platform::DnnFaceDetector::load(models + "/" + std::string(platform::VisionModels::faceDetection));
  }
  auto frame = frameWith("faces.jpg", 1920, 1080);
  if (!detector || !frame) {
    state.SkipWithError("face model, cascade or fixture photo missing");
    return;
  }
  const int previous = cv::getNumThreads();
  cv::setNumThreads(2);
  RatioTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector->detect(*frame));
  }
  timer.report(state);
  cv::setNumThreads(previous);
}
BENCHMARK_CAPTURE(faceDetection, model_1080p, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(faceDetection, haar_1080p, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tracker's copy of a 1080p frame: the hand feed's (480 on the long side)
// and the face feed's (half the frame, an exact halving).
void downscale1080p(benchmark::State& state, int longSide, bool enlarges) {
  VisionDownsampler downsampler(longSide, enlarges);
  platform::PixelBuffer frame(1920, 1080);
  frame.fill(90, 120, 150, 255);
  RatioTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(downsampler.scale(frame));
  }
  timer.report(state);
}
BENCHMARK_CAPTURE(downscale1080p, hands, HandPoseFeed::analysedLongSide, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(downscale1080p, faces, FaceDetectFeed::analysedLongSide, false)->Unit(benchmark::kMicrosecond);

// The camera delivery thread's cost per frame: stamp and queue, and for a
// frame the feed takes, its scaling (downscale1080p); the detection itself
// runs elsewhere (a scripted detector here).
void handFeedProcess(benchmark::State& state) {
  auto feed = std::make_shared<HandPoseFeed>(HandPoseFeed::Environment{std::make_shared<platform::ScriptedHandPoseDetector>()});
  feed->start();
  auto frame = std::make_shared<platform::PixelBuffer>(1920, 1080);
  int64_t n = 0;
  RatioTimer timer;
  for (auto _ : state) {
    feed->process(frame, platform::MediaTime::make(++n, 30));
  }
  timer.report(state);
  feed.reset();
}
BENCHMARK(handFeedProcess)->Unit(benchmark::kMicrosecond);

// The hand detector as the feed saw it before it named the frames it would
// pass over: every frame the feed can take is scaled and handed over.
class HandsLookedAtEveryFrame final : public platform::HandPoseDetector {
public:
  explicit HandsLookedAtEveryFrame(std::shared_ptr<platform::HandPoseDetector> detector)
      : detector_(std::move(detector)) {}
  std::vector<platform::DetectedHand> detect(const platform::PixelBuffer& image, int maxHands,
                                             double frameSeconds) override {
    return detector_->detect(image, maxHands, frameSeconds);
  }

private:
  std::shared_ptr<platform::HandPoseDetector> detector_;
};

// The face detector as the feed used it before glances: every analysis
// looks closer where the whole frame is unsure.
class FacesLookedAtCloserEveryTime final : public platform::FaceDetector {
public:
  explicit FacesLookedAtCloserEveryTime(std::shared_ptr<platform::FaceDetector> detector)
      : detector_(std::move(detector)) {}
  std::vector<platform::DetectedFace> detect(const platform::PixelBuffer& image) override {
    return detector_->detect(image);
  }

private:
  std::shared_ptr<platform::FaceDetector> detector_;
};

// The hand feed as a whole (camera thread, state and vision queues: all the
// process's CPU) with no hand in view, fed a grey 1080p frame every 1/30 s
// of wall and frame time: as shipped ("shipped") against a detector that
// does not name the frames it passes over, so that the feed scales and
// queues every frame it can take, as it did before ("every_frame"). Each
// iteration is a second of frames on either side in turn, so both see the
// same machine. Per frame: "<side>_cpu_ms" and "<side>_palm_runs" (the same
// searches should run on both); "x_less_cpu" is every_frame's CPU over
// shipped's.
void idleHandFeed(benchmark::State& state) {
  auto frame = frameWith("", 1920, 1080);
  struct Side {
    std::string name;
    std::shared_ptr<platform::DnnHandPoseDetector> detector;
    std::shared_ptr<platform::SerialQueue> stateQueue;
    std::shared_ptr<platform::SerialQueue> visionQueue;
    std::shared_ptr<HandPoseFeed> feed;
    double cpu = 0;
    uint64_t palmRuns = 0;
  };
  std::vector<Side> sides(2);
  for (size_t i = 0; i < sides.size(); ++i) {
    Side& side = sides[i];
    side.name = i == 0 ? "every_frame" : "shipped";
    side.detector = platform::DnnHandPoseDetector::load(
        models + "/" + std::string(platform::VisionModels::palmDetection),
        models + "/" + std::string(platform::VisionModels::handLandmarks));
    if (!side.detector) {
      state.SkipWithError("hand models missing");
      return;
    }
    std::shared_ptr<platform::HandPoseDetector> detector = side.detector;
    if (i == 0) {
      detector = std::make_shared<HandsLookedAtEveryFrame>(side.detector);
    }
    side.stateQueue = std::make_shared<platform::SerialQueue>("bench.hands.state");
    side.visionQueue = std::make_shared<platform::SerialQueue>("bench.hands.vision");
    side.feed = std::make_shared<HandPoseFeed>(
        HandPoseFeed::Environment{detector, std::make_shared<platform::QueueExecutor>(side.stateQueue),
                                  std::make_shared<platform::QueueExecutor>(side.visionQueue)});
    side.feed->start();
  }
  // Until what was queued has run: the frame's hop, its detection and the
  // detection's answer.
  auto settle = [](Side& side) {
    side.stateQueue->sync([] {});
    side.visionQueue->sync([] {});
    side.stateQueue->sync([] {});
  };
  for (Side& side : sides) {
    settle(side);
  }
  constexpr int framesPerTurn = 30;
  constexpr auto period = std::chrono::microseconds(1000000 / 30);
  int64_t frames = 0;
  RatioTimer timer;
  for (auto _ : state) {
    for (Side& side : sides) {
      const uint64_t palm = side.detector->palmPasses();
      const double cpu = processCpuSeconds();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < framesPerTurn; ++i) {
        side.feed->process(frame, platform::MediaTime::make(frames + i, 30));
        next += period;
        std::this_thread::sleep_until(next);
      }
      settle(side);
      side.cpu += processCpuSeconds() - cpu;
      side.palmRuns += side.detector->palmPasses() - palm;
    }
    frames += framesPerTurn;
  }
  timer.report(state);
  const auto perSide = static_cast<double>(std::max<int64_t>(frames, 1));
  for (const Side& side : sides) {
    state.counters[side.name + "_cpu_ms"] = side.cpu / perSide * 1e3;
    state.counters[side.name + "_palm_runs"] = static_cast<double>(side.palmRuns) / perSide;
  }
  state.counters["x_less_cpu"] = sides[0].cpu / std::max(sides[1].cpu, 1e-9);
  for (Side& side : sides) {
    side.feed.reset();
  }
}
BENCHMARK(idleHandFeed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// The face feed as a whole with no face in view (a grey 1080p frame): as
// shipped ("shipped": the closer looks paced) against a detector without
// glances, so that every analysis looks closer, as before ("every_time").
// Its queues run on the calling thread right after each frame (the feed
// counts frames, not time, and one analysis ends long before the next is
// due); frames alternate between the sides. Per frame: "<side>_cpu_ms";
// "x_less_cpu" is every_time's over shipped's.
void idleFaceFeed(benchmark::State& state) {
  auto frame = frameWith("", 1920, 1080);
  std::shared_ptr<platform::FaceDetector> model =
      platform::DnnFaceDetector::load(models + "/" + std::string(platform::VisionModels::faceDetection));
  std::shared_ptr<platform::FaceDetector> shippedModel =
      platform::DnnFaceDetector::load(models + "/" + std::string(platform::VisionModels::faceDetection));
  if (!model || !shippedModel) {
    state.SkipWithError("face model missing");
    return;
  }
  struct Side {
    std::string name;
    std::shared_ptr<platform::ManualExecutor> queue = std::make_shared<platform::ManualExecutor>();
    std::unique_ptr<FaceDetectFeed> feed;
    double cpu = 0;
  };
  std::vector<Side> sides(2);
  sides[0].name = "every_time";
  sides[1].name = "shipped";
  sides[0].feed = std::make_unique<FaceDetectFeed>(FaceDetectFeed::Environment{
      std::make_shared<FacesLookedAtCloserEveryTime>(model), sides[0].queue, sides[0].queue});
  sides[1].feed = std::make_unique<FaceDetectFeed>(
      FaceDetectFeed::Environment{shippedModel, sides[1].queue, sides[1].queue});
  for (Side& side : sides) {
    side.feed->start();
    side.queue->runAll();
  }
  int64_t frames = 0;
  RatioTimer timer;
  for (auto _ : state) {
    for (Side& side : sides) {
      const double cpu = processCpuSeconds();
      side.feed->process(frame, platform::MediaTime::make(frames, 30));
      side.queue->runAll();
      side.cpu += processCpuSeconds() - cpu;
    }
    ++frames;
  }
  timer.report(state);
  const auto perSide = static_cast<double>(std::max<int64_t>(frames, 1));
  for (const Side& side : sides) {
    state.counters[side.name + "_cpu_ms"] = side.cpu / perSide * 1e3;
  }
  state.counters["x_less_cpu"] = sides[0].cpu / std::max(sides[1].cpu, 1e-9);
}
// Ten analyses on either side: two turns of the closer looks' pacing.
BENCHMARK(idleFaceFeed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(FaceDetectFeed::frameStride * FaceDetectFeed::closerLookEvery * 2);

} // namespace
} // namespace lanternfly::bench
