/*
 * Offers the camera's frames as one PipeWire stream and brings it back after PipeWire restarts.
 * publish converts a due frame into a buffer of its own and triggers a cycle; onProcess then
 * copies that buffer into one of PipeWire's. Trouble travels the other way: callbacks set a flag,
 * and the loop watch tears the connection down after the turn and hands over to the reconnect
 * schedule, which runs connect again. Streaming state and announced links together give a reader
 * count, passed to the source stream as starts and stops.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWirePublisher.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/epoll.h>

#include "platform/Clock.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/DirectoryWatch.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FrameRatePacer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWireReaders.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"

namespace lanternfly {

namespace {
constexpr uint32_t width = FrameChannel::frameWidth;
constexpr uint32_t height = FrameChannel::frameHeight;

// Where libpipewire connects: $PIPEWIRE_REMOTE (a name, or a path) in
// $PIPEWIRE_RUNTIME_DIR or else $XDG_RUNTIME_DIR, "pipewire-0" by default.
struct SocketPlace {
  std::filesystem::path directory;
  std::string name;
};

// Splits the place into a directory to watch and a file name to look for there. An absolute remote
// wins over both directory variables: /run/x/cam-0 gives /run/x and cam-0. Empty variables count
// as unset.
std::optional<SocketPlace> pipewireSocket() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::filesystem::path name = remote && *remote ? remote : "pipewire-0";
  if (name.is_absolute()) {
    return SocketPlace{name.parent_path(), name.filename().string()};
  }
  for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    if (const char* dir = std::getenv(variable); dir && *dir) {
      return SocketPlace{dir, name.string()};
    }
  }
  return std::nullopt;
}

// One EnumFormat: YUY2 with the colorimetry the conversion writes (see
// YuyvConversion.h), or BGRA as the daemon has it.
const spa_pod* enumFormat(spa_pod_builder& b, spa_video_format format) {
  // The result points into the builder's buffer, so that buffer has to outlive its use. Two
  // formats can share one builder because each object is appended after the last.
  spa_rectangle size = SPA_RECTANGLE(width, height);
  const auto rate = static_cast<uint32_t>(FrameChannel::frameRate);
  // 30/1 unless asked for less; 0/1 (variable) stays acceptable for readers
  // that asked for it before a rate was offered.
  spa_fraction defaultRate = SPA_FRACTION(rate, 1);
  spa_fraction minRate = SPA_FRACTION(0, 1);
  spa_fraction maxRate = SPA_FRACTION(rate, 1);
  spa_pod_frame f;
  spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate),
                      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&maxRate), 0);
  if (format == SPA_VIDEO_FORMAT_YUY2) {
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601),
                        SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                        SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_SRGB),
                        SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_BT709), 0);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
}

} // namespace

// State grouped by lifetime: disconnect ends the connection and the format, while the context and
// the counters stay, so the published and skipped totals run on across reconnections. The source
// stream must outlive this object, whose destructor may still call stopStream.
struct PipeWirePublisher::Impl {
  EventLoop& loop;
  CameraExtensionStreamSource& stream;
  std::string reason = "connecting to PipeWire";

  // For the daemon's life.
  pw_loop* pwLoop = nullptr;
  pw_context* context = nullptr;
  EventLoop::Watch loopWatch;
  PeriodicTimer retry; // started once at a time, with the next delay
  ReconnectSchedule reconnect;
  std::optional<SocketPlace> socket = pipewireSocket();
  std::unique_ptr<DirectoryWatch> socketWatch; // on the socket's directory
  uint64_t connections = 0; // made since start: more than one means PipeWire came back
  bool waitingLogged = false; // "off, trying again" said since the last connection
  bool announced = false;     // "connected" said, "stopped" not yet

  // Per connection.
  pw_core* core = nullptr;
  pw_stream* pwStream = nullptr;
  pw_registry* registry = nullptr; // announces the links, which tell the readers
  spa_hook streamListener{};
  spa_hook coreListener{};
  spa_hook registryListener{};
  PipeWireReaders readers;
  // Equals the startStream calls not yet matched by a stopStream; syncReaders alone changes it.
  uint32_t countedReaders = 0; // started on the source stream
  bool lost = false; // the connection or the stream failed; torn down after the loop's turn
  uint32_t nodeId = SPA_ID_INVALID;

  // Per negotiated format.
  uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;
  uint32_t stride = 0;
  spa_fraction rate = SPA_FRACTION(0, 1);
  std::optional<FrameRatePacer> pacer;
  PeriodicTimer repeatTick;
  bool streaming = false; // one reader or more streams
  std::vector<uint8_t> frame; // the last frame taken, in the negotiated format
  bool haveFrame = false;
  bool frameQueued = false; // taken and not yet handed to PipeWire
  int64_t framePtsNs = 0;
  uint64_t seq = 0;
  uint64_t published = 0;
  uint64_t skipped = 0;

  // Ties the schedule to its timer: arm starts retry with the schedule's delay, retry calls
  // tryNow, and connect is the attempt the schedule runs. Nothing connects here; start does that
  // later.
  Impl(EventLoop& l, CameraExtensionStreamSource& s, ReconnectSchedule::Delays retryDelays)
      : loop(l), stream(s), retry(l, [this] { reconnect.tryNow(); }),
        reconnect(retryDelays,
                  {.arm = [this](int64_t delayNs) { retry.startOnce(delayNs); }, .disarm = [this] { retry.cancel(); }},
                  [this] { return connect(); }),
        repeatTick(l, [this] { repeatIfDue(); }) {}
  ~Impl() {
    // Order matters: the connection was made from the context, the watch uses the loop's
    // descriptor, and the context runs on the loop. The null checks below cover a start that threw
    // halfway.
    disconnect();
    socketWatch.reset();
    loopWatch.reset();
    if (context) {
      pw_context_destroy(context);
    }
    if (pwLoop) {
      pw_loop_destroy(pwLoop);
    }
  }

  void start();
  // One attempt: true when connected with the node offered.
  bool connect();
  void disconnect();
  void noteWaiting();
  void watchSocket();
  void setStreaming(bool on);
  void syncReaders();
  void onStateChanged(pw_stream_state state, const char* error);
  void onParamChanged(uint32_t id, const spa_pod* param);
  void onProcess();
  void repeatIfDue();
  bool connected() const { return pwStream != nullptr && !lost; }
};

namespace {

// The event tables are static because libpipewire keeps a pointer to them while a listener is
// attached.
const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = [](void* data, uint32_t id, int, int res, const char* message) {
    auto* impl = static_cast<PipeWirePublisher::Impl*>(data);
    // Errors on other ids concern a single object and leave the connection up. A core error just
    // sets the flag, since destroying the core here would pull it from under the library code that
    // is calling.
    if (id == PW_ID_CORE) {
      impl->reason = std::string("the connection to PipeWire broke: ") + (message ? message : std::strerror(-res));
      impl->lost = true;
    }
  };
  return e;
}();

const pw_registry_events registryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || !props) {
      return;
    }
    const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    if (!output || !input) {
      return;
    }
    auto* impl = static_cast<PipeWirePublisher::Impl*>(data);
    // Links between other nodes are recorded too, because a link can be announced before our node
    // id is known; count picks out those that start at our node.
    impl->readers.linkAdded(id, static_cast<uint32_t>(std::strtoul(output, nullptr, 10)),
                            static_cast<uint32_t>(std::strtoul(input, nullptr, 10)));
    impl->syncReaders();
  };
  e.global_remove = [](void* data, uint32_t id) {
    auto* impl = static_cast<PipeWirePublisher::Impl*>(data);
    // Removals arrive for other kinds of object as well; an id not recorded as a link changes
    // nothing.
    impl->readers.linkRemoved(id);
    impl->syncReaders();
  };
  return e;
}();

const pw_stream_events streamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWirePublisher::Impl*>(data)->onStateChanged(state, error);
  };
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    static_cast<PipeWirePublisher::Impl*>(data)->onParamChanged(id, param);
  };
  e.process = [](void* data) { static_cast<PipeWirePublisher::Impl*>(data)->onProcess(); };
  return e;
}();

} // namespace

// Sets up the parts that last, then makes the first attempt. A failed connection is not an error
// here, as the schedule carries on; a missing loop or context throws.
void PipeWirePublisher::Impl::start() {
  pw_init(nullptr, nullptr);
  pwLoop = pw_loop_new(nullptr);
  // One context for the daemon's life: making it loads PipeWire's
  // configuration and modules, far more work than a connection attempt.
  context = pwLoop ? pw_context_new(pwLoop, nullptr, 0) : nullptr;
  if (!context) {
    throw platform::IpcError::fromErrno("cannot set up PipeWire's client library", errno);
  }
  // PipeWire's loop has one descriptor that turns readable when there is work. A timeout of 0
  // handles what is ready and returns, so the daemon's loop does not wait here.
  loopWatch = loop.watch(pw_loop_get_fd(pwLoop), EPOLLIN, [this](uint32_t) {
    pw_loop_enter(pwLoop);
    pw_loop_iterate(pwLoop, 0);
    pw_loop_leave(pwLoop);
    // Checked after the iteration, when no PipeWire callback is on the stack and the objects can
    // be destroyed.
    if (lost) {
      if (std::exchange(announced, false)) {
        cameraLog().error("pipewire publisher stopped: {}; waiting for PipeWire to come back", reason);
        // The error line above stands in for the notice, so the failed retries that follow stay
        // quiet.
        waitingLogged = true;
      }
      disconnect();
      reconnect.lost();
    }
  });
  // Watching starts before the first attempt, so a socket that appears between the two is still
  // noticed.
  watchSocket();
  reconnect.tryNow();
}

bool PipeWirePublisher::Impl::connect() {
  // An attempt made while a connection exists must not open a second one over it.
  if (core) {
    return true;
  }
  // Still set from the connection that broke; left so, it would tear down the new one on the
  // loop's next turn.
  lost = false;
  core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    reason = PipeWireReaders::connectFailure(errno);
    noteWaiting();
    return false;
  }
  pw_core_add_listener(core, &coreListener, &coreEvents, this);
  registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  // Without a registry the node still works, but no links are seen and the count stays at one
  // while streaming.
  if (registry) {
    pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
  }
  pwStream = pw_stream_new(core, "lanternfly",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                             PW_KEY_NODE_NAME, "lanternfly", PW_KEY_NODE_DESCRIPTION,
                                             std::string(FrameChannel::deviceLocalizedName).c_str(), nullptr));
  if (!pwStream) {
    reason = "cannot create the PipeWire stream";
    disconnect();
    noteWaiting();
    return false;
  }
  pw_stream_add_listener(pwStream, &streamListener, &streamEvents, this);
  uint8_t buffer[2048];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2] = {enumFormat(b, SPA_VIDEO_FORMAT_YUY2), enumFormat(b, SPA_VIDEO_FORMAT_BGRA)};
  // As the driver, this node starts a cycle when it triggers one, so frames go out when they are
  // ready. Mapped buffers give onProcess a pointer to copy to. The real-time flag is not set, so
  // onProcess runs on the main loop and shares frame with publish without a lock.
  int r = pw_stream_connect(pwStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                            2);
  if (r < 0) {
    reason = std::string("cannot connect the PipeWire stream: ") + std::strerror(-r);
    disconnect();
    noteWaiting();
    return false;
  }
  ++connections;
  waitingLogged = false;
  announced = true;
  reason.clear();
  cameraLog().info("pipewire publisher connected{}", connections > 1 ? " again" : "");
  return true;
}

// Works on a half-built connection and when called twice, because each handle is checked and then
// nulled. With the pacer gone, publish and repeatIfDue do nothing until a new format arrives.
void PipeWirePublisher::Impl::disconnect() {
  readers.clear();
  // Brings the count to zero, which gives the source stream one stop for each reader still
  // counted.
  setStreaming(false);
  repeatTick.cancel();
  if (registry) {
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
  }
  if (pwStream) {
    // The hook goes first so that destroying the stream cannot call back into this object during
    // the teardown.
    spa_hook_remove(&streamListener);
    pw_stream_destroy(pwStream);
    pwStream = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  // The next connection gets its own id; an old one could match somebody else's links.
  nodeId = SPA_ID_INVALID;
  format = SPA_VIDEO_FORMAT_UNKNOWN;
  pacer.reset();
  frame = {};
  haveFrame = frameQueued = false;
}

void PipeWirePublisher::Impl::noteWaiting() {
  // One notice per outage: a successful connect clears the flag.
  if (!waitingLogged) {
    cameraLog().notice("publisher pipewire is off: {}; trying again when PipeWire starts", reason);
    waitingLogged = true;
  }
}

void PipeWirePublisher::Impl::watchSocket() {
  if (!socket) {
    return; // no directory to watch: the back-off alone finds PipeWire
  }
  try {
    socketWatch = std::make_unique<DirectoryWatch>(loop, socket->directory, [this](const std::vector<std::string>& names) {
      // Other files change in this directory too; the socket's own name is what cuts the back-off
      // short.
      if (std::find(names.begin(), names.end(), socket->name) != names.end()) {
        reconnect.serverAppeared();
      }
    });
  } catch (const platform::IpcError& e) {
    cameraLog().notice("{}: looking for PipeWire on a timer only", e.what());
  }
}

void PipeWirePublisher::Impl::setStreaming(bool on) {
  streaming = on;
  syncReaders();
}

// The source stream counts each reader: one start per reader that came, one
// stop per reader that left.
void PipeWirePublisher::Impl::syncReaders() {
  // While streaming with no link announced the count is 1; links to two nodes make it 2 and send
  // one more start; a pause makes it 0 and sends two stops. Equal counts do nothing, so extra
  // calls are harmless.
  const uint32_t now = readers.count(nodeId, streaming);
  for (; countedReaders < now; ++countedReaders) {
    stream.startStream();
  }
  for (; countedReaders > now; --countedReaders) {
    stream.stopStream();
  }
}

void PipeWirePublisher::Impl::onStateChanged(pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR) {
    reason = std::string("PipeWire stream failed: ") + (error ? error : "unknown error");
    lost = true;
  }
  // The id is not known at creation, so each state change asks until there is one. It must be set
  // before setStreaming, which counts links by it.
  if (pwStream && nodeId == SPA_ID_INVALID) {
    nodeId = pw_stream_get_node_id(pwStream);
  }
  setStreaming(state == PW_STREAM_STATE_STREAMING);
  // State and format can arrive in either order, so this and onParamChanged both start the timer.
  // A variable rate has period 0 and gets no repeats.
  if (streaming && pacer && pacer->periodNs() > 0) {
    repeatTick.start(pacer->periodNs());
  } else {
    repeatTick.cancel();
  }
}

void PipeWirePublisher::Impl::onParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) {
    return;
  }
  spa_video_info_raw info{};
  // A null format means the negotiation was undone. Without a pacer nothing more is taken or
  // repeated in the old layout.
  if (!param || spa_format_video_raw_parse(param, &info) < 0) {
    format = SPA_VIDEO_FORMAT_UNKNOWN;
    pacer.reset();
    return;
  }
  format = info.format;
  // At 1920 wide a row is 7680 bytes in BGRA and 3840 in YUY2. connect offers just these two, so
  // what is not BGRA is YUY2.
  stride = format == SPA_VIDEO_FORMAT_BGRA ? width * 4 : width * 2;
  rate = info.framerate;
  // Nanoseconds per frame: 30/1 gives 33,333,333 and 15/1 gives 66,666,666. Multiplying first
  // keeps rates such as 30000/1001 precise; a numerator of 0 would divide by zero and gives 0
  // instead.
  const int64_t periodNs =
      rate.num > 0 ? static_cast<int64_t>(rate.denom) * 1'000'000'000 / static_cast<int64_t>(rate.num) : 0;
  pacer.emplace(periodNs, FrameChannel::frameDurationNanoseconds);
  // A frame kept from before has the old layout and cannot be sent. These zeros never reach a
  // reader, as both flags stay clear until publish has filled the buffer.
  frame.assign(static_cast<size_t>(stride) * height, 0);
  haveFrame = frameQueued = false;
  if (streaming && periodNs > 0) {
    repeatTick.start(periodNs);
  }
  cameraLog().info("pipewire reader negotiated {} at {}/{}", format == SPA_VIDEO_FORMAT_BGRA ? "BGRA" : "YUY2",
                   rate.num, rate.denom);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  // Asks for 4 buffers, with 2 to 8 acceptable, each a single block holding a whole frame: 3840 *
  // 1080 = 4,147,200 bytes for YUY2 at 1920x1080.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(stride * height)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(stride)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(pwStream, params, 2);
}

void PipeWirePublisher::Impl::onProcess() {
  // A cycle can run with nothing new to send; no buffer is taken then.
  if (!frameQueued) {
    return;
  }
  pw_buffer* b = pw_stream_dequeue_buffer(pwStream);
  if (!b) {
    ++skipped; // no free buffer: the reader is behind, the frame is skipped
    // haveFrame stays set, so a later repeat can still send this picture.
    frameQueued = false;
    return;
  }
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  if (!d.data || d.maxsize < frame.size()) {
    pw_stream_queue_buffer(pwStream, b);
    return;
  }
  std::memcpy(d.data, frame.data(), frame.size());
  d.chunk->offset = 0;
  d.chunk->size = static_cast<uint32_t>(frame.size());
  d.chunk->stride = static_cast<int32_t>(stride);
  // A buffer may come without the header and is then sent without a timestamp. seq advances just
  // when there is a header to hold it.
  if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->pts = framePtsNs;
    h->flags = 0;
    h->seq = seq++;
    h->dts_offset = 0;
  }
  pw_stream_queue_buffer(pwStream, b);
  frameQueued = false;
  ++published;
}

void PipeWirePublisher::Impl::repeatIfDue() {
  const int64_t now = platform::Clock::system().nowNanoseconds();
  if (!streaming || !haveFrame || !pacer || !pacer->repeatDue(now)) {
    return;
  }
  // The reader asked for this rate: nothing new came, so the last frame
  // counts again.
  pacer->repeated(now);
  // A fresh timestamp keeps time moving for the reader, which would otherwise see the same instant
  // twice.
  framePtsNs = now;
  frameQueued = true;
  pw_stream_trigger_process(pwStream);
}

PipeWirePublisher::PipeWirePublisher(EventLoop& loop, CameraExtensionStreamSource& stream,
                                     ReconnectSchedule::Delays retryDelays)
    : impl_(std::make_unique<Impl>(loop, stream, retryDelays)) {
  // impl_ already owns the object, so if start throws, the destructor still cleans up what was
  // made.
  impl_->start();
}

PipeWirePublisher::~PipeWirePublisher() = default;

bool PipeWirePublisher::enabled() const { return impl_->connected(); }

void PipeWirePublisher::publish(const VideoFrameView& view, int64_t hostTimeNs) {
  Impl& p = *impl_;
  // takeNew comes last, so the pacer is not told of frames refused for another reason. Pixels are
  // then copied at once, because the view ends with this call.
  if (!p.streaming || !p.pacer || p.frame.empty() || !p.pacer->takeNew(hostTimeNs)) {
    return; // nobody reads, or this frame is not due at the reader's rate
  }
  if (p.format == SPA_VIDEO_FORMAT_YUY2) {
    convertBgraToYuyv(view.pixels, view.stride, p.frame.data(), p.stride, view.width, view.height);
  } else {
    // Row by row, because source rows may be padded. The view must have the fixed frame size, from
    // which frame was sized.
    for (int y = 0; y < view.height; ++y) {
      std::memcpy(p.frame.data() + static_cast<size_t>(y) * p.stride,
                  view.pixels + static_cast<size_t>(y) * view.stride, p.stride);
    }
  }
  if (p.frameQueued) {
    ++p.skipped; // the previous frame never went out; the newer one replaces it
  }
  p.haveFrame = p.frameQueued = true;
  p.framePtsNs = hostTimeNs;
  pw_stream_trigger_process(p.pwStream);
}

PublisherStatus PipeWirePublisher::status() const {
  const Impl& p = *impl_;
  std::string detail = "node lanternfly";
  if (p.nodeId != SPA_ID_INVALID) {
    detail += " id " + std::to_string(p.nodeId);
  }
  // Gives text such as "node lanternfly id 52, read at 15/1"; a variable rate has numerator 0 and
  // is left out.
  if (p.streaming && p.rate.num > 0) {
    detail += ", read at " + std::to_string(p.rate.num) + "/" + std::to_string(p.rate.denom);
  }
  return {.name = "pipewire",
          .enabled = enabled(),
          .reason = enabled() ? "" : p.reason,
          .readers = p.countedReaders,
          .framesPublished = p.published,
          .framesSkipped = p.skipped,
          .detail = detail};
}

} // namespace lanternfly
