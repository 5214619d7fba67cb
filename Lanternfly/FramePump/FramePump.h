#pragma once
// The frame engine of the application. Every real camera frame is
// composited with the slide, caption, ink, 3D layer, gesture indicators and
// swap veil into a 1920x1080 BGRA frame and handed to the virtual camera's
// sink stream, which lanternfly-camd publishes to call applications. The pump
// finds and binds that sink by itself, keeps the virtual camera fed with the
// last frame while the camera stalls, composites a 960x540 preview for the
// main window, and runs the swap transition.
//
// Threads: created on the main thread; start(), stop() and the setters may be
// called from any thread and only post their work. All pump state lives on
// the pump queue ("studio.quillmere.Lanternfly.FramePump"), which owns the
// compositor's GL context. onCameraFrame() runs on the camera feed's delivery
// thread and hands the frame on. onSinkBound and onSinkLost run on the main
// executor. Flags the main thread reads every tick (running, bound, mirror,
// content flags) are atomics or copied under a lock held for the copy only.
// Every posted block and timer holds the pump weakly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document-format/Layer.h"
#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SerialQueue.h"
#include "platform/gl/GpuContext.h"
#include "platform/media/MediaTime.h"
#include "platform/settings/Settings.h"
#include "Lanternfly/FramePump/FramePumpModel3D.h"
#include "Lanternfly/FramePump/CompositePreview.h"
#include "Lanternfly/FramePump/FramePumpGestures.h"
#include "Lanternfly/FramePump/PreviewModel.h"
#include "Lanternfly/FramePump/SwapTransition.h"
#include "Lanternfly/FramePump/TrackingFeeds.h"
#include "Lanternfly/FramePump/VirtualCameraSystem.h"
#include "shared/Camera/CameraFeed.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Ink/InkLayers.h"
#include "shared/Ink/LayerRenderer.h"
#include "shared/Ink/LayerTextureBinding.h"
#include "shared/Model3D/RenderBurst.h"
#include "shared/Session/ZEPHBridgeServer.h"
#include "document-format/Manifest.h"
#include "document-format/Vocabulary.h"
#include "shared/Tunings/VisionOSTuning.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tracking/FingerpaintSample.h"
#include "shared/Tracking/HandGestureRecognizer.h"
#include "shared/Tracking/PinchRecognizer.h"
#include "shared/Tracking/PinchTransformController.h"
#include "shared/Tracking/TrackingTelemetry.h"
#include "shared/Tracking/TwoHandPinchRecognizer.h"

namespace lanternfly::platform {
class Logger;
}

namespace lanternfly {

class FramePump final : public std::enable_shared_from_this<FramePump> {
public:
  using Duration = std::chrono::nanoseconds;

  // Makes a compositor of the given size on the pump queue; null when it
  // cannot (the pump logs and stays stopped). Called with the queue's GL
  // context, which it creates on first use.
  using CompositorFactory = std::function<std::unique_ptr<FrameCompositor>(int width, int height)>;

  // What the pump is made with. Everything but `appearanceDriver`,
  // `compositePreview` and `main` has a production default.
  struct Environment {
    std::shared_ptr<AppearanceDriver> appearanceDriver;
    std::shared_ptr<CompositePreview> compositePreview;
    platform::MainExecutor* main = nullptr; // must outlive the pump
    // The pump queue. Default: a SerialQueue of the pump's own named queueLabel.
    std::shared_ptr<platform::MainExecutor> queue;
    // The camera. Default: a CameraFeed on CameraFeed::defaultBackend().
    std::shared_ptr<platform::CameraBackend> cameraBackend;
    std::shared_ptr<CameraFeed> cameraFeed;
    // Default: a surfaceless GpuContext made on the pump queue at the first
    // start, then FrameCompositor::create on it.
    CompositorFactory makeCompositor;
    // Default: DaemonVirtualCameraSystem in $XDG_RUNTIME_DIR/lanternfly.
    std::shared_ptr<VirtualCameraSystem> virtualCamera;
    // Default: idle feeds.
    std::shared_ptr<HandPoseFeedPort> handPoseFeed;
    std::shared_ptr<FaceDetectFeedPort> faceDetectFeed;
    // Default: Settings::shared(). Read once, for the gestures flag.
    platform::Settings* settings = nullptr;
    // Monotonic time of the pump queue ("the current dispatch time"). Default:
    // the system clock. Tests pass the FakeClock of their ManualExecutor.
    const platform::Clock* clock = nullptr;
    // Where session files are read and written. Default: a SerialQueue of
    // the pump's own ("studio.quillmere.Lanternfly.FramePump.sessions").
    std::shared_ptr<platform::MainExecutor> sessionQueue;
    // Wall-clock time for the documents' authoring start. Default: now.
    std::function<zeph::Date()> wallClock;
    // Makes the bridge's server. Default: a ZEPHBridgeServer reading its
    // allowed origins from `settings`.
    std::function<std::shared_ptr<ZEPHBridgeServer>(const std::string& session)> makeBridgeServer;
  };

  // What a deck change restored, handed to the main executor.
  struct RestoredDeck {
    std::optional<OverlayTransform> windowTransform; // the file's placement, if any
    std::optional<int64_t> currentPage;              // the file's page, if any
    bool windowLayerHidden = false;                  // the live window layer's flag now
    uint64_t generation = 0;                         // counts deck changes
  };

  // Counters for diagnostics and tests (any thread).
  struct Statistics {
    uint64_t cameraFrames = 0;         // live frames handed to handle()
    uint64_t cameraFramesDropped = 0;  // replaced while pending, never composited
    uint64_t framesComposited = 0;     // output composites that produced a frame
    uint64_t samplesEnqueued = 0;      // frames the sink took
    uint64_t enqueueFailures = 0;      // failed enqueues, all told
    uint64_t sinkFullDrops = 0;        // frames lost because the sink stayed full past the wait
    uint64_t stallRepeats = 0;         // frames repeated by the stall hold
    uint64_t noCameraFrames = 0;       // frames composited over the plain background
    uint64_t previewsPublished = 0;    // publications to the preview mailbox
    uint64_t sinkBindings = 0;         // bindings made
    uint64_t sinkInvalidations = 0;    // bindings dropped by invalidation
    uint64_t sessionSaves = 0;         // session snapshots handed to the writer
    uint64_t liveManifestsSent = 0;    // snapshots broadcast over the bridge
  };

  static constexpr std::string_view queueLabel = "studio.quillmere.Lanternfly.FramePump";
  static constexpr std::string_view gesturesDisabledKey = "studio.quillmere.Lanternfly.gesturesDisabled";

  static constexpr int width = 1920;
  static constexpr int height = 1080;
  static constexpr int frameRate = 30;
  static constexpr int previewWidth = 960;
  static constexpr int previewHeight = 540;
  static constexpr float canvasAspect = 16.0f / 9.0f;

  static constexpr int enqueueFailuresToInvalidate = 15;
  // A sink that takes nothing for this long is dropped like a failing one.
  static constexpr int64_t sinkFullInvalidateAfterNanos = 2'000'000'000;
  static constexpr int64_t inventoryLogIntervalNanos = 2'000'000'000;
  static constexpr int64_t stallHoldAfter = 800'000'000;
  static constexpr int64_t stallGiveUpAfter = 5'000'000'000;
  static constexpr int64_t droppedFramesLogIntervalNanos = 5'000'000'000;
  // How long a frame waits for a full sink to give a slot back: three frame
  // times, enough for a daemon left unscheduled for a while on a loaded
  // machine. Camera frames that come meanwhile wait as D1 has them (the
  // newest replaces an older one, counted as dropped).
  static constexpr int sinkRoomWaitMs = 100;
  static constexpr float pinchFadeRate = 0.22f;

  static constexpr Duration discoveryInterval = std::chrono::milliseconds(250);
  static constexpr Duration stallTickInterval = std::chrono::milliseconds(33);
  static constexpr Duration stallTickFirstDelay = std::chrono::milliseconds(100);
  static constexpr Duration previewTickInterval = std::chrono::milliseconds(16);
  static constexpr Duration previewTickFirstDelay = std::chrono::milliseconds(50);
  // A camera whose last frame came within this counts as running: the
  // preview then follows its frames (see previewTick).
  static constexpr int64_t previewFollowsCameraWithinNanos = 100'000'000;
  static constexpr Duration trackingExpiryInterval = std::chrono::milliseconds(100);
  static constexpr Duration saveDebounce = std::chrono::milliseconds(500);
  static constexpr Duration wireEmitDelay = std::chrono::nanoseconds(1'000'000'000 / 30);
  // Without a camera picture the slide goes out over this plain dark
  // background, at the camera's rate.
  static constexpr Duration noCameraFrameInterval = std::chrono::nanoseconds(1'000'000'000 / frameRate);
  static constexpr uint8_t noCameraBackground[4] = {28, 24, 22, 255}; // B, G, R, A

  // Sets every field to its initial value and makes the collaborators; starts nothing.
  static std::shared_ptr<FramePump> create(Environment environment);
  // Stops what runs and releases the GL objects on the pump queue.
  ~FramePump();
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  // Main-thread callbacks; set once after creation, before start().
  std::function<void()> onSinkBound; // a sink stream was bound
  std::function<void()> onSinkLost;  // a binding was dropped (not by stop())
  // After each session write: why it failed, or nothing when it succeeded.
  std::function<void(const std::optional<std::string>& problem)> onSessionSaved;

  // Any thread; the work runs on the pump queue. start() while running does
  // nothing; start() after a failed compositor creation tries again.
  void start();
  // Tears the running state down (timers, feeds, sink binding, compositor)
  // without telling onSinkLost; content state is kept.
  void stop();

  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  bool isSinkBound() const { return sinkBound_.load(std::memory_order_acquire); }
  // Whether the frames go out over the plain background because no camera
  // picture comes (none found, none allowed, or silent past the stall hold).
  // Any thread.
  bool isWithoutCamera() const { return withoutCamera_.load(std::memory_order_acquire); }
  Statistics statistics() const;

  // The camera feed's frame callback (delivery thread): hands the frame to
  // the detection feeds, then to the pump queue, where at most one frame
  // waits; a newer frame replaces a waiting one, which counts as dropped.
  void onCameraFrame(const platform::PixelBufferRef& buffer, platform::MediaTime pts);

  // The preview's mirror setting (default on); main thread, read every tick.
  bool mirrorPreview() const;
  // Whether hand tracking is still warming up (the hand-pose feed's flag); any thread.
  bool isTrackingPrewarming() const { return handPoseFeed_->isPrewarming(); }
  void setMirrorPreview(bool mirrored);
  // Whether some ink layer is locked to the camera (then the virtual camera
  // follows the mirror setting too).
  bool hasCameraLockedInk() const;
  void setHasCameraLockedInk(bool locked);
  // Whether a live slide texture / a 3D model is bound; read by the shell.
  bool hasSlideTexture() const;
  bool hasModel3DBound() const;
  // Whether a slide is bound and not hidden (a slide fading out already
  // counts as hidden); any thread.
  bool isSlideShown() const;
  // The face feed's latest face (none without a face feed); any thread: the
  // feed is fixed at construction and guards its own answer.
  std::optional<FaceRect> latestFace() const;

  // The 3D-model slide (main thread): the helper that installs, ticks and
  // lights the model, made on first use; install and remove also keep
  // hasModel3DBound() up to date.
  FramePumpModel3D& model3D();
  void installModel3D(std::shared_ptr<Model3DSource> source);
  void removeModel3D();

  // Swap: main thread. The pane moves to the entered arrangement's placement
  // and the window layer's hidden flag follows that pane at once; the
  // transition runs on the pump queue.
  void setSwapMode(bool swapped);
  // How the preview last published lays ink: mirrored or not, swapped or
  // not, and where it shows the slide (none before the first preview). Any
  // thread. Ink laid with the mouse is mapped through the picture the
  // presenter sees, so neither a swap under way (whose arrangement changes
  // half way through) nor a pane in motion puts it off the pointer.
  std::optional<CompositeGeometry::InkPlacement> shownInkPlacement() const;
  // Whether the output shows only the camera behind the ink: no slide or a
  // faded-out one, and no 3D model (any thread). Ink begun then is locked to
  // the camera, so that it stays over the camera picture it was drawn over
  // in either mirror setting.
  bool isBareCameraBackground() const;
  // Whether a 3D model is bound and no slide shows over it: none is bound,
  // or it is faded out (any thread).
  bool isModel3DWithoutSlide() const { return hasModel3DBound() && !isSlideShown(); }
  void setSwapFillMode(SwapFillMode mode);
  // The arrangement and veil for a frame composited at `nowNs` (pump queue only).
  SwapFrameState swapTransitionState(int64_t nowNs);

  const std::shared_ptr<CameraFeed>& cameraFeed() const { return cameraFeed_; }
  AppearanceDriver& appearanceDriver() const { return *appearanceDriver_; }
  CompositePreview& compositePreview() const { return *compositePreview_; }
  // Whether anyone can see the preview (the window is neither minimised nor
  // covered); default true. While not, no preview frame is made and the
  // camera is halved only for the frames hand tracking takes: the virtual
  // camera's frames go on as before. Any thread; showing it again makes a
  // fresh preview at the next tick.
  void setPreviewShown(bool shown);
  bool isPreviewShown() const { return previewShown_.load(std::memory_order_acquire); }
  PinchTransformController& pinchController() const { return *pinchController_; }
  TrackingTelemetry& trackingTelemetry() const { return *trackingTelemetry_; }

  // --- Hand gestures (FramePumpGestures.cpp) ---
  // A recognised peace sign, called on the main executor. Any thread.
  void setOnHandGesture(std::function<void(HandGestureRecognizer::Event)> callback);
  // Every batch of poses' fingertip sample (or none), called on the
  // hand-pose feed's thread whether or not gestures are on. Any thread.
  void setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)> callback);
  // Pinch and peace-sign gestures on or off; any thread, applied on the pump
  // queue. The hand-pose feed runs while gestures are on or Fingerpaint
  // demands poses.
  void setGesturesEnabled(bool enabled);
  void setFingerpaintPoseDemand(bool demand);
  bool gesturesEnabled() const { return gesturesEnabled_.load(std::memory_order_acquire); }
  // The hand-tracking thresholds, filters and pinch feel for the pinch
  // recogniser and the pinch transform controller. Any thread: the record
  // is copied to the hand-pose feed's state queue and applied there,
  // between two batches of poses.
  void setTrackingConfig(const TrackingConfig& config);
  // The 3D-model slide that pinches may go to; null when there is none. Any thread.
  void setGestureModel(std::shared_ptr<GestureModelTarget> model);
  // The pose callback (the feed's thread): fingertip sample, palms, and the
  // recognisers while gestures are on.
  void onPoses(const std::vector<HandPose>& poses);
  // A pinch event from the recogniser (the feed's thread).
  void onPinchEvent(const PinchEvent& event);
  // A pinch event while pinches may go to the model (main executor).
  void routePinchEvent(const PinchEvent& event);
  // Eases the two-hand dots one step and hands them to the compositor (pump
  // queue, once per composited frame).
  void updateTwoHandDots();
  TwoHandLatestPoses latestPalms() const;
  bool pinchSessionRoutedToModel3D() const;

  // --- The live document (any thread; the change runs on the pump queue) ---
  // The live slide. `originTopLeft` is true for a live capture (the window
  // layer's source becomes "live_capture", else "pdf"); our images are
  // always upright, so it never flips the picture. The slide-bound flag
  // changes at once. Null unbinds.
  void setSlideTexture(platform::ImageRef texture, bool originTopLeft);
  void setOnDeckTexture(platform::ImageRef texture, bool originTopLeft);
  // Fades the pane and sets isWindowLayerHidden() on the caller's thread,
  // then records the flag in the window layer and saves.
  void setWindowLayerHidden(bool hidden);
  // The window layer's hidden flag (any thread).
  bool isWindowLayerHidden() const { return windowLayerHidden_.load(std::memory_order_acquire); }
  void setWindowPage(int64_t page, int64_t pageCount);
  void setOnDeck(std::optional<std::string> identity, zeph::WindowSource source);
  void clearOnDeck();
  // The ink layers, whole; camera-locked ink ("#cameralocked") mirrors the
  // virtual camera with the preview. Only the newest set waits for the pump
  // queue: one sent while another waits replaces it. The strokes are
  // shared, not copied: a pointer move of the presenter's pen hands on its
  // own stroke and the same list of every other one.
  void setDrawingLayers(InkLayers layers);
  void setDrawingLayers(const std::vector<zeph::Layer>& layers) { setDrawingLayers(InkLayers::of(layers)); }
  // Compositor inputs: kept and applied again whenever a compositor is made.
  void setTuning(const VisionOSTuning& tuning);
  void setAnnotationTexture(platform::ImageRef texture, bool originTopLeft);
  void setAnnotationOpacity(float opacity);
  void setDrawingOpacity(float opacity);
  void setDrawingWidthScale(float scale);
  // Pump queue only: records the pane at `position`/`scale` as the window
  // layer's placement (anchor, depth and position).
  void updateWindowLayerPlacement(Float2 position, float scale);
  // Pump queue only: the document as it stands.
  const zeph::Layer& windowLayer() const { return currentWindowLayer_; }
  const std::optional<zeph::Layer>& onDeckLayer() const { return currentOnDeckLayer_; }
  std::vector<zeph::Layer> drawingLayers() const { return currentDrawingLayers_.zephLayers(); }

  // --- The deck's session file ---
  // Saves the previous deck's pending changes, then reads `identity`'s file;
  // `answer` (optional) receives what was restored on the main executor, unless
  // a later deck change overtook it.
  void setDeckIdentity(std::optional<std::string> identity, std::function<void(const RestoredDeck&)> answer = {});
  void requestSessionSave();
  // Writes a save still waiting for its 0.5 s at once (any thread; a quit
  // calls it first, since the waiting timer dies with the queue).
  void flushSessionSave();
  // Pump queue only.
  void scheduleSessionSave();
  void saveSession();
  std::optional<OverlayTransform> restoredWindowTransform() const;
  std::optional<int64_t> restoredCurrentPage() const;

  // --- The bridge ---
  // Starts the loopback server (any free port when none) on the calling
  // thread, which must not be the pump queue; blocks up to 5 s. Returns only
  // once the server listens. Throws what the server throws, or
  // BridgeError::startCancelled when stopBridge() ran meanwhile; a running
  // bridge is left as it is. stopBridge() stops listening before it returns,
  // whatever the pump queue is doing.
  void startBridge(std::optional<uint16_t> port);
  void stopBridge();
  // The running bridge's port (any thread).
  std::optional<uint16_t> bridgePort() const;
  // Pump queue only.
  void scheduleWireEmit();
  zeph::Manifest buildLiveManifest() const;

  // Runs `work` on the pump queue while the pump lives (for the pump's other
  // operations and for tests).
  void onQueue(std::function<void(FramePump&)> work);
  // Runs `work` on the pump queue after everything posted before it, without
  // holding the pump: whoever waits for it may release the pump as soon as
  // it runs, and the last reference does not go on the queue's thread.
  void afterQueuedWork(std::function<void()> work) { queue_->post(std::move(work)); }
  // The compositor while running; pump queue only.
  FrameCompositor* compositor() const { return compositor_.get(); }
  // Previews whose camera the preview scaled itself, not taken halved from
  // the output's composite; pump queue only.
  uint64_t previewCameraScalings() const { return previewCameraScalings_; }

  // One step of the per-frame path (pump queue only): composites `buffer`
  // and enqueues it into the bound sink. A stall repeat leaves the live-frame
  // bookkeeping alone.
  void handle(const platform::PixelBufferRef& buffer, bool isStallRepeat);
  // Wraps a composited frame for the sink, stamped with the host clock now;
  // nothing when it is not an output-sized frame.
  std::optional<SampleBuffer> makeSampleBuffer(const platform::PixelBufferRef& image);

  // Timer handlers and sink operations (pump queue only; public for tests).
  void discoveryTick();
  void stallTick();
  void previewTick();
  void noCameraTick(); // FramePumpNoCamera.cpp
  void bindSinkStream();
  void invalidateSinkBinding(std::string_view reason);

private:
  struct PendingFrame;
  static std::shared_ptr<PendingFrame> makePendingFrame();
  explicit FramePump(Environment environment);
  void initialise();

  // Pump queue only.
  void startOnQueue();
  void stopOnQueue();
  bool makeCompositors();
  void wireTracking();
  void unwireTracking();
  void resetRecognizers();
  void handleTwoHandPinch(const TwoHandPinchEvent& event);
  void installDeviceListListener();
  void deviceListChanged();
  void startTimers();
  void takePendingFrame();
  void clearPendingFrame();
  void installFrameCallback();
  void wirePendingFrame();
  void notePinchIndicator();
  CompositionMode compositionMode(const SwapFrameState& swap) const;
  bool virtualCameraMirrored() const;
  void applySnapshot();
  // The preview of lastCameraBuffer_ (which must be set).
  platform::PixelBufferRef compositePreviewFrame(const SwapFrameState& swap);
  void noteShownInk(const CompositeGeometry::InkPlacement& placement);
  // lastCameraBuffer_ becomes `frame` (live, the plain background, or none),
  // a frame of its own to the half-size camera below.
  void setLastCameraBuffer(platform::PixelBufferRef frame);
  // A buffer for the output's composite of `camera` to halve it into on the
  // way (FrameCompositor::CameraHalf), when the preview or hand tracking
  // takes the camera exactly halved; null otherwise. While the preview is
  // hidden the half is made only for a frame hand tracking waits for
  // (`trackingWaits`); `skipped` is set when that alone left it unmade.
  platform::PixelBufferRef lendCameraHalf(const platform::PixelBuffer& camera, bool trackingWaits,
                                          bool& skipped);
  platform::PixelBufferPool& previewCameraPool();
  // The slide as the preview compositor gets it (PreviewSlide.h), kept per
  // slide image.
  platform::ImageRef previewSlide(const platform::ImageRef& slide);
  // The 3D layer's render as the preview compositor gets it (PreviewModel.h),
  // kept per render.
  platform::ImageRef previewModel(const platform::ImageRef& model);
  // The caption at the preview's size, kept per caption image: one of the
  // output's size would be drawn by GL over the preview (a texture draw and
  // a readback of its box on a software renderer every preview), where one
  // of the preview's size is blended on the CPU.
  platform::ImageRef previewCaption(const platform::ImageRef& caption);
  void publishPreview(platform::PixelBufferRef buffer);
  void enqueue(const platform::PixelBufferRef& output);
  // A stall repeat: the held frame sent again, made anew only when an input
  // it shows changed since it was made.
  void repeatHeldFrame(const platform::PixelBuffer& camera, const SwapFrameState& swap);
  // Counts and logs what an enqueue answered; repeated failures drop the binding.
  void noteEnqueueStatus(int status);
  void logDroppedFrames(int64_t nowNs);
  // Logs the frames lost at a full sink, at most once per drop-log interval.
  void logFramesLostAtSink(int64_t nowNs);
  // `paneHidden`: whether the pane of the arrangement entered is hidden.
  void swapBody(bool requested, bool paneHidden);
  struct ForwardedInputs {
    std::optional<VisionOSTuning> tuning;
    LayerTextureBinding annotation;
    std::optional<float> annotationOpacity;
    std::optional<float> drawingOpacity;
    std::optional<float> drawingWidthScale;
    LayerTextureBinding slide;
    LayerTextureBinding onDeck;
  };
  // `marksPreview`: the change asks for a preview of its own even while the
  // camera runs (otherwise it shows with the next camera frame).
  void forwardCompositorFloat(std::optional<float> ForwardedInputs::*field, float value,
                              void (FrameCompositor::*setter)(float), bool marksPreview = true);
  void applyForwardedInputs();
  void sendLayers();
  void setWindowHiddenFlag(bool hidden);
  void restoreSession(std::optional<std::string> identity, std::function<void(const RestoredDeck&)> answer);
  void installRestored(uint64_t generation, bool mayTakeHidden, std::optional<zeph::Manifest> manifest,
                       const std::string& id);
  void answerRestore(uint64_t generation, std::function<void(const RestoredDeck&)> answer);
  void emitLiveManifest();
  // Pump queue: feeds the server started and not stopped, if any.
  void adoptBridge();
  void countStatistic(uint64_t Statistics::*counter);
  void post(std::function<void(FramePump&)> work);
  void postMain(std::function<void()> work);
  int64_t now() const { return clock_.nowNanoseconds(); }

  // Fixed at creation.
  const platform::Logger& log_;
  const platform::Clock& clock_;
  platform::MainExecutor& main_;
  const std::shared_ptr<AppearanceDriver> appearanceDriver_;
  const std::shared_ptr<CompositePreview> compositePreview_;
  std::shared_ptr<platform::SerialQueue> ownQueue_; // when no queue was given
  std::shared_ptr<platform::MainExecutor> queue_;
  std::shared_ptr<platform::CameraBackend> cameraBackend_;
  std::shared_ptr<CameraFeed> cameraFeed_;
  CompositorFactory makeCompositor_;
  std::shared_ptr<platform::SerialQueue> ownSessionQueue_; // when none was given
  std::shared_ptr<platform::MainExecutor> ioQueue_;
  std::function<zeph::Date()> wallClock_;
  std::function<std::shared_ptr<ZEPHBridgeServer>(const std::string&)> makeBridgeServer_;
  std::shared_ptr<VirtualCameraSystem> virtualCamera_;
  std::shared_ptr<HandPoseFeedPort> handPoseFeed_;
  std::shared_ptr<FaceDetectFeedPort> faceDetectFeed_;
  std::shared_ptr<PinchRecognizer> pinchRecognizer_;
  std::shared_ptr<TwoHandPinchRecognizer> twoHandPinchRecognizer_;
  std::shared_ptr<PinchTransformController> pinchController_;
  std::shared_ptr<HandGestureRecognizer> handGestureRecognizer_;
  std::shared_ptr<TrackingTelemetry> trackingTelemetry_;
  std::atomic<bool> gesturesEnabled_{true}; // read on the pose feed's queue
  const std::shared_ptr<FramePumpGestureState> gestures_ = std::make_shared<FramePumpGestureState>();

  // Pump queue only: the running state (timers present exactly while running).
  std::unique_ptr<FrameCompositor> compositor_;
  std::unique_ptr<FrameCompositor> previewCompositor_;
  std::unique_ptr<platform::PixelBufferPool> previewCameraPool_; // the camera at the preview's size
  platform::ImageRef previewSlideSource_; // the output's slide that previewSlide_ was made from
  platform::ImageRef previewSlide_;       // that slide at the preview's size
  // The render previewModel_ was made from (identity, generation): not the
  // render itself, which the renderer would then not draw into again.
  std::pair<uint64_t, uint64_t> previewModelKey_{0, 0};
  platform::ImageRef previewModel_; // that render at the preview's size
  platform::ImageRef previewCaptionSource_; // the output's caption that previewCaption_ was made from
  platform::ImageRef previewCaption_;       // that caption at the preview's size
  PreviewModelCopies previewModelCopies_;
  // The pace of the 3D layer's new images: after a burst (a model turning,
  // or moved frame after frame) the compositors' work spaces for it and
  // the preview's spare copies are cut to the layer shown.
  RenderBurst spatialBurst_;
  std::unique_ptr<LayerRenderer> layerRenderer_;
  platform::CancelToken discoveryTimer_;
  platform::CancelToken stallTimer_;
  platform::CancelToken previewTimer_;
  platform::CancelToken trackingExpiryTimer_;
  platform::CancelToken noCameraTimer_;
  int64_t startedAt_ = 0;                  // when the running state began
  platform::PixelBufferRef noCameraBuffer_; // the plain background while no camera frame comes; freed when they come again
  bool fingerpaintPoseDemand_ = false;
  bool deviceListListenerInstalled_ = false;

  // Pump queue only: the sink binding (present exactly while bound).
  VirtualCameraSystem::ObjectID sinkDeviceID_ = 0;
  VirtualCameraSystem::ObjectID sinkStreamID_ = 0;
  std::unique_ptr<SinkStream> sinkQueue_;
  int64_t lastInventoryLogNanos_ = 0;
  bool inventoryLogged_ = false; // the first inventory is always due
  int consecutiveEnqueueFailures_ = 0;
  std::optional<int64_t> sinkFullSince_;

  // Pump queue only: the frame path.
  platform::PixelBufferRef lastCameraBuffer_;
  // Moves whenever lastCameraBuffer_ is set (setLastCameraBuffer): camera
  // buffers come back from their pool, so the buffer is no identity.
  uint64_t lastCameraSequence_ = 0;
  // lastCameraBuffer_ at the preview's size, made by the output's composite
  // as it copied the frame of sequence cameraHalfSequence_ (see
  // lendCameraHalf); the preview halves the camera itself when it is not of
  // the frame it shows.
  platform::PixelBufferRef cameraHalf_;
  uint64_t cameraHalfSequence_ = 0;
  uint64_t previewCameraScalings_ = 0;
  std::optional<int64_t> lastCameraAt_;
  bool inStallHold_ = false;
  // What the stall hold sends again while nothing it shows changes: the
  // frame made from the held camera frame, and what it was made from.
  struct HeldFrameKey {
    uint64_t inputsRevision = 0;
    bool mirror = false;
    CompositionMode mode = CompositionMode::full();
    float darken = 0;
    bool operator==(const HeldFrameKey&) const = default;
  };
  platform::PixelBufferRef heldOutput_;
  HeldFrameKey heldOutputKey_;
  bool previewSeeded_ = false;
  // Frames made straight into the sink's slots since the compositor last
  // made one into a buffer of its own.
  int framesIntoSlot_ = 0;
  bool previewDirty_ = true; // an input changed since the last preview
  std::atomic<bool> previewShown_{true};
  std::optional<OverlaySnapshot> lastPreviewSnapshot_;
  bool lastPreviewMirror_ = true;
  SwapFrameState lastPreviewSwap_;
  uint64_t lastPreviewRevision_ = 0; // the compositor's inputs the last preview was made from
  // shownInkPlacement() for readers on any thread, held only for a copy.
  mutable std::mutex shownInkLock_;
  std::optional<CompositeGeometry::InkPlacement> shownInk_;
  float pinchIndicatorOpacity_ = 0;
  uint64_t droppedSinceLog_ = 0;
  int64_t lastDropLogNanos_ = 0;
  uint64_t lostAtSinkSinceLog_ = 0;
  int64_t lastSinkLossLogNanos_ = 0;

  // Pump queue only: the document.
  zeph::Layer currentWindowLayer_;
  std::optional<zeph::Layer> currentOnDeckLayer_;
  InkLayers currentDrawingLayers_;
  // The newest ink sent and not yet taken by the pump queue (any thread,
  // under its lock).
  std::mutex pendingDrawingLayersLock_;
  std::optional<InkLayers> pendingDrawingLayers_;
  std::optional<std::string> onDeckIdentity_;
  ForwardedInputs inputs_;
  std::atomic<bool> windowLayerHidden_{false};

  // Pump queue only: the session file.
  std::optional<std::string> deckIdentity_;
  std::optional<zeph::Manifest> restoredManifest_;
  platform::CancelToken saveDebouncer_;
  std::optional<zeph::Date> sessionStartedAt_;
  bool hasConsumedLaunchHidden_ = false;
  uint64_t deckGeneration_ = 0;
  std::atomic<uint64_t> latestDeckGeneration_{0}; // read by the answers on the main thread

  // The bridge: the server the pump queue feeds (bridgeServer_) follows the
  // one started and not stopped (bridgeOwned_, under bridgeLock_, changed at
  // once by start and stop whatever the queue is doing).
  std::shared_ptr<ZEPHBridgeServer> bridgeServer_;
  bool wireEmitScheduled_ = false;
  std::mutex bridgeLock_;
  std::shared_ptr<ZEPHBridgeServer> bridgeOwned_;
  uint64_t bridgeGeneration_ = 0; // moved by every start and stop
  bool bridgeStarting_ = false;
  bool bridgeRunning_ = false;
  std::string bridgeSessionName_ = "lanternfly";
  std::atomic<uint16_t> bridgePort_{0};

  // Swap. The arrangement asked for last and the placement remembered for
  // each arrangement are the caller's, under the lock; the rest is the pump
  // queue's.
  std::mutex swapPlacementLock_;
  bool requestedSwapMode_ = false;
  std::optional<OverlayTransform> stashedSlideCornerTransform_;
  std::optional<OverlayTransform> stashedCameraCornerTransform_;
  bool swapMode_ = false;
  SwapFillMode swapFillMode_ = SwapFillMode::fit;
  std::optional<SwapTransition> swapTransition_;

  // The one camera frame waiting for the pump queue (D1).
  const std::shared_ptr<PendingFrame> pending_;

  // Guarded by their locks; held for a copy only.
  mutable std::mutex mirrorPreviewLock_;
  bool mirrorPreview_ = true;
  bool hasCameraLockedInk_ = false;
  mutable std::mutex sharedContentLock_;
  bool hasSlideTexture_ = false;
  bool hasModel3DBound_ = false;
  // The 3D-model slide: main thread only.
  class Model3DOutput;
  std::shared_ptr<FramePumpModel3D> model3D_;
  Model3DLightingConfig model3DLightingConfigAtStart_;
  SpatialCompositingConfig spatialCompositingConfigAtStart_;

  std::atomic<bool> running_{false};
  std::atomic<bool> sinkBound_{false};
  std::atomic<bool> withoutCamera_{false};
  mutable std::mutex statisticsLock_;
  Statistics statistics_;
};

// The default camera-corner placement of the pane while swapped.
inline constexpr OverlayTransform swapCameraCornerDefault{{-0.3075f, 0.29777777f}, 0.36f, 1.0f};

} // namespace lanternfly
