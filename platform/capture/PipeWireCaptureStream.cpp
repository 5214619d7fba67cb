/*
 * Receives a portal screen share over PipeWire and hands it on as scaled frames. start() builds
 * the connection under the lock of a thread loop; after that, the loop's thread runs the
 * callbacks. A buffer is copied into the newest picture, which is delivered at once or, if the
 * last frame was too recent, by a timer. Connection errors, removal of the shared node, stream
 * failure and a closed portal session lead to one end() call that reports the stop. stop() takes
 * everything down in reverse and joins the thread.
 */
#include "platform/capture/PipeWireCaptureStream.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "platform/Log.h"
#include "platform/capture/CaptureFramePool.h"
#include "platform/capture/FrameScaler.h"

namespace lanternfly::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

const Logger& logger() {
  static const Logger& log = Log::get("studio.quillmere.Lanternfly", "ScreenShare");
  return log;
}

void initPipeWireOnce() {
  // PipeWire is initialised once for the process, however many streams are started and from
  // whichever threads.
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Holds a DMA-BUF's CPU view coherent while it is read.
class DmaBufRead {
public:
  // For other buffer types fd_ is -1, which turns both sync calls into no-ops. The object must
  // exist from before the first pixel is read until after the last.
  explicit DmaBufRead(const spa_data& d) : fd_(d.type == SPA_DATA_DmaBuf ? static_cast<int>(d.fd) : -1) {
    sync(DMA_BUF_SYNC_START);
  }
  ~DmaBufRead() { sync(DMA_BUF_SYNC_END); }
  DmaBufRead(const DmaBufRead&) = delete;
  DmaBufRead& operator=(const DmaBufRead&) = delete;

private:
  void sync(uint64_t flags) {
    if (fd_ >= 0) {
      dma_buf_sync s{flags | DMA_BUF_SYNC_READ};
      ioctl(fd_, DMA_BUF_IOCTL_SYNC, &s);
    }
  }
  int fd_;
};

} // namespace

// Shared by start(), stop() and the callbacks, which receive its address as their data pointer. It
// is therefore kept on the heap, where the address stays the same while ownership moves. Once the
// loop runs, access needs the loop's thread or its lock.
struct PipeWireCaptureStream::State {
  std::unique_ptr<PortalScreenCast> portal;
  PortalShare share;
  CaptureConfiguration config;
  ScreenCaptureBackend::FrameHandler onFrame;
  ScreenCaptureBackend::StopHandler onStop;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};
  spa_source* timer = nullptr;
  spa_source* busWatch = nullptr;

  // On the stream's thread.
  spa_video_info_raw format{};
  std::vector<uint8_t> picture; // the newest picture, upright BGRA at source size
  int pictureWidth = 0;
  int pictureHeight = 0;
  bool pending = false; // a picture not yet handed over
  // Until the first delivery, neither the frame interval nor the comparison with the previous
  // picture applies.
  bool delivered = false;
  SteadyClock::time_point lastFrame{};
  // Set when the source ends the share, whereas `stopped` is set when the owner does. Either one
  // silences further frames and stop reports.
  bool ended = false;
  uint64_t unreadable = 0; // buffers that could not be read, counted and logged
  CaptureFramePool pool;
  bool stopped = false; // under the loop's lock from start() on

  // The first reason wins. A lost connection may also disconnect the stream, but onStop still runs
  // once. The flag is set before the stream is paused, so a state change caused by the pause
  // cannot enter here again.
  void end(CaptureError why) {
    if (ended || stopped) {
      return;
    }
    ended = true;
    if (stream != nullptr) {
      pw_stream_set_active(stream, false);
    }
    if (onStop) {
      onStop(why);
    }
  }

  void onProcess();
  bool read(const spa_buffer& buffer);
  void deliverIfDue();
  void deliver();
};

namespace {

void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
  auto* s = static_cast<PipeWireCaptureStream::State*>(data);
  // Errors on other objects of the connection are ignored here; the stream reports its own through
  // onStreamState().
  if (id == PW_ID_CORE) {
    logger().notice("screen-share connection failed: {} ({})", Log::pub(message != nullptr ? message : ""),
                    Log::pub(spa_strerror(res)));
    s->end(CaptureError{CaptureError::Kind::Failed, "The connection to the screen share was lost"});
  }
}

void onGlobalRemove(void* data, uint32_t id) {
  auto* s = static_cast<PipeWireCaptureStream::State*>(data);
  if (id == s->share.nodeID) {
    s->end(CaptureError{CaptureError::Kind::NotFound, "The shared window or screen was closed"});
  }
}

void onStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* s = static_cast<PipeWireCaptureStream::State*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    logger().notice("screen-share stream failed: {}", Log::pub(error != nullptr ? error : ""));
    s->end(CaptureError{CaptureError::Kind::Failed, "The screen share stopped with an error"});
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    s->end(CaptureError{CaptureError::Kind::NotFound, "The shared window or screen was closed"});
  }
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<PipeWireCaptureStream::State*>(data);
  // A null param means the format was cleared. The last known format stays in place until a new
  // one is parsed.
  if (id != SPA_PARAM_Format || param == nullptr) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) {
    return;
  }
  s->format = info;
  // Buffers we can read from the CPU: shared memory, or a DMA-BUF that maps.
  uint8_t buffer[512];
  // The pods are built inside this stack buffer, so it must stay alive until the update call below
  // returns.
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf))));
  // Asks for crop metadata to be attached to buffers. read() looks it up and takes the full buffer
  // when there is none.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(s->stream, params, 2);
}

void onProcess(void* data) { static_cast<PipeWireCaptureStream::State*>(data)->onProcess(); }

void onTimer(void* data, uint64_t) { static_cast<PipeWireCaptureStream::State*>(data)->deliverIfDue(); }

void onBus(void* data, int, uint32_t) {
  auto* s = static_cast<PipeWireCaptureStream::State*>(data);
  if (s->portal && s->portal->sessionClosed()) {
    s->end(CaptureError{CaptureError::Kind::NotFound, "The screen share was ended by the system"});
  }
}

// Each event table starts zeroed, so callbacks not set here are null and skipped. The tables have
// static lifetime because the listeners keep pointers to them.
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = onCoreError;
  return e;
}();
const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = onGlobalRemove;
  return e;
}();
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStreamState;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  return e;
}();

} // namespace

void PipeWireCaptureStream::State::onProcess() {
  // Only the newest buffer matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
    if (newest != nullptr) {
      pw_stream_queue_buffer(stream, newest);
    }
    newest = b;
  }
  // Buffers are still drained and returned after the share has ended, so none stay dequeued.
  if (newest == nullptr || ended) {
    if (newest != nullptr) {
      pw_stream_queue_buffer(stream, newest);
    }
    return;
  }
  const bool changed = read(*newest->buffer);
  // read() has copied the pixels by now, so the producer gets its buffer back before the slower
  // scaling and the frame handler run.
  pw_stream_queue_buffer(stream, newest);
  // When nothing changed, `pending` is left alone: an earlier picture may still be waiting for the
  // timer.
  if (changed) {
    pending = true;
    deliverIfDue();
  }
}

// Copies the visible part of a buffer into `picture` and returns true if it differs from the one
// held. On false, the held picture and its size are untouched.
bool PipeWireCaptureStream::State::read(const spa_buffer& buffer) {
  if (buffer.n_datas < 1) {
    return false;
  }
  const spa_data& d = buffer.datas[0];
  if (d.chunk == nullptr || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
    return false; // nothing new in this one (no damage)
  }
  const int fullWidth = static_cast<int>(format.size.width);
  const int fullHeight = static_cast<int>(format.size.height);
  const bool swapRB = format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
  // A negative stride stores the picture bottom row first.
  const bool bottomUp = d.chunk->stride < 0;
  // A zero stride is taken as tightly packed rows, 7680 bytes at a width of 1920. Widening before
  // abs() avoids overflow for the most negative 32-bit value.
  const size_t stride = d.chunk->stride != 0 ? static_cast<size_t>(std::abs(static_cast<int64_t>(d.chunk->stride)))
                                             : static_cast<size_t>(fullWidth) * 4;
  // Proves that every row lies inside the mapping before any is read. 1920x1080 at stride 7680
  // needs offset + 8,294,400 bytes within maxsize.
  if (d.data == nullptr || fullWidth <= 0 || fullHeight <= 0 || stride < static_cast<size_t>(fullWidth) * 4 ||
      static_cast<uint64_t>(d.chunk->offset) + stride * static_cast<size_t>(fullHeight) > d.maxsize) {
    // Logs the 1st failure, then the 301st and so on, so a producer that keeps failing doesn't
    // flood the log.
    if (unreadable++ % 300 == 0) {
      logger().warning("screen-share buffer {} of type {} cannot be read", Log::pub(unreadable), Log::pub(d.type));
    }
    return false;
  }
  // The part of the buffer that holds the picture, when the producer says.
  int x = 0, y = 0, w = fullWidth, h = fullHeight;
  if (auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop != nullptr && crop->region.size.width > 0 && crop->region.size.height > 0) {
    // Keeps the crop inside the buffer and at least one pixel in size. In a 1920-wide buffer, a
    // crop at x 1900 with width 100 is cut to 20.
    x = std::clamp(crop->region.position.x, 0, fullWidth - 1);
    y = std::clamp(crop->region.position.y, 0, fullHeight - 1);
    w = std::min(static_cast<int>(crop->region.size.width), fullWidth - x);
    h = std::min(static_cast<int>(crop->region.size.height), fullHeight - y);
  }
  DmaBufRead coherent(d);
  const uint8_t* base = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
  std::vector<uint8_t> next(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int row = 0; row < h; ++row) {
    // Turns an upright row into its stored position. With 1080 rows stored bottom first, row 0 of
    // an uncropped picture is read from stored row 1079.
    const int stored = bottomUp ? fullHeight - 1 - (y + row) : y + row;
    const uint8_t* src = base + stride * static_cast<size_t>(stored) + 4 * static_cast<size_t>(x);
    uint8_t* dst = next.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 4;
    if (swapRB) {
      for (int i = 0; i < w; ++i) {
        dst[4 * i] = src[4 * i + 2];
        dst[4 * i + 1] = src[4 * i + 1];
        dst[4 * i + 2] = src[4 * i];
        dst[4 * i + 3] = 255;
      }
    } else {
      // The fourth byte is copied as it comes; drawScaledToFit() makes the output opaque later.
      std::memcpy(dst, src, static_cast<size_t>(w) * 4);
    }
  }
  // Drops repeated pictures. The comparison is with the newest picture held, even if that one
  // still waits to be delivered.
  if (delivered && w == pictureWidth && h == pictureHeight && next == picture) {
    return false;
  }
  picture = std::move(next);
  pictureWidth = w;
  pictureHeight = h;
  return true;
}

// Called for each new picture and by the timer. If a picture has meanwhile gone out directly, a
// late timer finds nothing pending and does nothing.
void PipeWireCaptureStream::State::deliverIfDue() {
  if (!pending || ended || stopped) {
    return;
  }
  const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(std::max(0.0, config.minimumFrameInterval)));
  const auto now = SteadyClock::now();
  if (!delivered || now - lastFrame >= interval) {
    // Taken before deliver(), so the time spent scaling and in the handler doesn't stretch the
    // interval.
    lastFrame = now;
    deliver();
    return;
  }
  // Too soon: the newest picture goes out when the interval is over.
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(lastFrame + interval - now).count();
  // One-shot and relative to now. With a 0.1 s interval, pictures 30 ms and 60 ms after the last
  // frame set the timer to 70 ms and then 40 ms. Both aim at the same moment, when the newer
  // picture goes out.
  timespec value{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, false);
}

void PipeWireCaptureStream::State::deliver() {
  pending = false;
  delivered = true;
  const PixelSpan src{picture.data(), pictureWidth, pictureHeight, static_cast<size_t>(pictureWidth) * 4};
  // A configured size of zero or less follows the picture, so the frame size then changes when the
  // shared window is resized.
  const int w = config.width > 0 ? config.width : pictureWidth;
  const int h = config.height > 0 ? config.height : pictureHeight;
  std::shared_ptr<Image> frame = pool.make(w, h);
  drawScaledToFit(src, *frame);
  if (onFrame) {
    // Runs on the loop's thread with its lock held, so a slow handler delays later buffers and
    // makes stop() wait.
    onFrame(std::move(frame));
  }
}

CaptureResult<std::unique_ptr<CaptureStream>> PipeWireCaptureStream::start(std::unique_ptr<PortalScreenCast> portal,
                                                                          PortalShare share,
                                                                          const CaptureConfiguration& config,
                                                                          ScreenCaptureBackend::FrameHandler onFrame,
                                                                          ScreenCaptureBackend::StopHandler onStop) {
  initPipeWireOnce();
  auto state = std::make_unique<State>();
  state->portal = std::move(portal);
  state->share = std::move(share);
  state->config = config;
  state->onFrame = std::move(onFrame);
  state->onStop = std::move(onStop);
  State* s = state.get();
  // From here on the destructor tears down whatever was made.
  std::unique_ptr<PipeWireCaptureStream> stream(new PipeWireCaptureStream(std::move(state)));

  s->loop = pw_thread_loop_new("windowCapture", nullptr);
  if (s->loop == nullptr) {
    return CaptureError{CaptureError::Kind::Failed, "Cannot start the screen share's thread"};
  }
  // Made before the thread starts, so no lock is needed yet.
  s->context = pw_context_new(pw_thread_loop_get_loop(s->loop), nullptr, 0);
  if (s->context == nullptr || pw_thread_loop_start(s->loop) < 0) {
    return CaptureError{CaptureError::Kind::Failed, "Cannot start the screen share's thread"};
  }
  pw_thread_loop_lock(s->loop);
  // Declared after `stream` so that it is destroyed first. On an early return the lock is released
  // before the stream's destructor calls stop(), which joins the loop's thread and would hang if
  // that thread were waiting for the lock.
  struct Unlock {
    pw_thread_loop* l;
    ~Unlock() { pw_thread_loop_unlock(l); }
  } unlock{s->loop};

  // PipeWire takes over the descriptor, and closes it on disconnect or failure, hence release().
  s->core = pw_context_connect_fd(s->context, s->share.pipewire.release(), nullptr, 0);
  if (s->core == nullptr) {
    return CaptureError{CaptureError::Kind::Failed, "Cannot connect to the screen share"};
  }
  pw_core_add_listener(s->core, &s->coreListener, &kCoreEvents, s);
  s->registry = pw_core_get_registry(s->core, PW_VERSION_REGISTRY, 0);
  // Without a registry the share still works; a closed window is then noticed through the stream's
  // state alone.
  if (s->registry != nullptr) {
    pw_registry_add_listener(s->registry, &s->registryListener, &kRegistryEvents, s);
  }
  s->timer = pw_loop_add_timer(pw_thread_loop_get_loop(s->loop), onTimer, s);
  if (s->portal) {
    // The `false` leaves the descriptor open when the watch is destroyed, since it belongs to the
    // portal.
    s->busWatch = pw_loop_add_io(pw_thread_loop_get_loop(s->loop), s->portal->fd(), SPA_IO_IN, false, onBus, s);
  }

  s->stream = pw_stream_new(s->core, "lanternfly-screen-share",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (s->stream == nullptr || s->timer == nullptr) {
    return CaptureError{CaptureError::Kind::Failed, "Cannot open the screen share's stream"};
  }
  pw_stream_add_listener(s->stream, &s->streamListener, &kStreamEvents, s);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // The size is a preference within the range below, with 1920x1080 used when the portal gave
  // none. The size actually agreed on arrives in onParamChanged().
  const spa_rectangle defaultSize = SPA_RECTANGLE(s->share.width > 0 ? static_cast<uint32_t>(s->share.width) : 1920u,
                                                  s->share.height > 0 ? static_cast<uint32_t>(s->share.height) : 1080u);
  const spa_rectangle minSize = SPA_RECTANGLE(1, 1);
  const spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
  const spa_fraction defaultRate = SPA_FRACTION(30, 1);
  // A minimum of 0 admits producers with a variable rate. The configured frame interval is
  // enforced in deliverIfDue(), not negotiated here.
  const spa_fraction minRate = SPA_FRACTION(0, 1);
  const spa_fraction maxRate = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  // The first of the five format ids is the default and the other four are the choices, which is
  // why BGRx appears twice. All of them use 4 bytes per pixel, as read() requires.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
  // Mapping the buffers is what fills the data pointer that read() checks. Success here means the
  // request was accepted; later failures arrive through onStreamState().
  const int r = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, s->share.nodeID,
                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                  params, 1);
  if (r < 0) {
    return CaptureError{CaptureError::Kind::Failed,
                        std::string("Cannot connect to the screen share's stream: ") + spa_strerror(r)};
  }
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

PipeWireCaptureStream::PipeWireCaptureStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireCaptureStream::~PipeWireCaptureStream() { stop(); }

// Must not be called from a frame or stop handler, because it joins the thread those run on. After
// it returns, no handler runs any more. A second call finds no loop and returns.
void PipeWireCaptureStream::stop() {
  State* s = state_.get();
  if (s == nullptr || s->loop == nullptr) {
    return;
  }
  // Waits for a callback in progress to finish. The sources and proxies below may be touched only
  // under this lock while the thread runs.
  pw_thread_loop_lock(s->loop);
  s->stopped = true;
  if (s->stream != nullptr) {
    spa_hook_remove(&s->streamListener);
    pw_stream_destroy(s->stream);
    s->stream = nullptr;
  }
  if (s->timer != nullptr) {
    pw_loop_destroy_source(pw_thread_loop_get_loop(s->loop), s->timer);
    s->timer = nullptr;
  }
  // Removed before the portal is closed at the end, so the loop never polls a descriptor that its
  // owner has closed.
  if (s->busWatch != nullptr) {
    pw_loop_destroy_source(pw_thread_loop_get_loop(s->loop), s->busWatch);
    s->busWatch = nullptr;
  }
  if (s->registry != nullptr) {
    spa_hook_remove(&s->registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s->registry));
    s->registry = nullptr;
  }
  if (s->core != nullptr) {
    spa_hook_remove(&s->coreListener);
    pw_core_disconnect(s->core);
    s->core = nullptr;
  }
  // Released before the join, since the thread may need the lock to leave its loop.
  pw_thread_loop_unlock(s->loop);
  pw_thread_loop_stop(s->loop);
  // The context uses the loop, so it goes after the thread has ended but before the loop itself.
  if (s->context != nullptr) {
    pw_context_destroy(s->context);
    s->context = nullptr;
  }
  pw_thread_loop_destroy(s->loop);
  s->loop = nullptr;
  if (s->portal) {
    s->portal->close();
  }
}

} // namespace lanternfly::platform
