#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWirePublisher.h"

#include <cerrno>
#include <cstring>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/epoll.h>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"

namespace lanternfly {

namespace {
constexpr uint32_t width = FrameChannel::frameWidth;
constexpr uint32_t height = FrameChannel::frameHeight;
} // namespace

struct PipeWirePublisher::Impl {
  EventLoop& loop;
  CameraExtensionStreamSource& stream;
  std::string reason;
  pw_loop* pwLoop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* pwStream = nullptr;
  spa_hook streamListener{};
  spa_hook coreListener{};
  bool lost = false; // the connection or the stream failed; torn down after the loop's turn
  EventLoop::Watch watch;
  uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN; // negotiated
  uint32_t stride = 0;
  bool streaming = false;
  bool havePending = false;
  std::vector<uint8_t> pending; // the next frame in the negotiated format
  int64_t pendingPtsNs = 0;
  uint64_t seq = 0;
  uint64_t published = 0;
  uint64_t skipped = 0;
  uint32_t nodeId = SPA_ID_INVALID;

  Impl(EventLoop& l, CameraExtensionStreamSource& s) : loop(l), stream(s) {}
  ~Impl() { teardown(); }

  bool connect();
  void teardown();
  void setStreaming(bool on);
  void onStateChanged(pw_stream_state state, const char* error);
  void onParamChanged(uint32_t id, const spa_pod* param);
  void onProcess();
};

namespace {

const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = [](void* data, uint32_t id, int, int res, const char* message) {
    auto* impl = static_cast<PipeWirePublisher::Impl*>(data);
    if (id == PW_ID_CORE) {
      impl->reason = std::string("lost the PipeWire daemon: ") + (message ? message : std::strerror(-res));
      impl->lost = true;
    }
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

bool PipeWirePublisher::Impl::connect() {
  pw_init(nullptr, nullptr);
  pwLoop = pw_loop_new(nullptr);
  context = pwLoop ? pw_context_new(pwLoop, nullptr, 0) : nullptr;
  core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (!core) {
    reason = std::string("no PipeWire daemon to publish to: ") + std::strerror(errno);
    return false;
  }
  pw_core_add_listener(core, &coreListener, &coreEvents, this);
  pwStream = pw_stream_new(core, "lanternfly",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                             PW_KEY_NODE_NAME, "lanternfly", PW_KEY_NODE_DESCRIPTION,
                                             std::string(FrameChannel::deviceLocalizedName).c_str(), nullptr));
  if (!pwStream) {
    reason = "cannot create the PipeWire stream";
    return false;
  }
  pw_stream_add_listener(pwStream, &streamListener, &streamEvents, this);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size = SPA_RECTANGLE(width, height);
  spa_fraction rate = SPA_FRACTION(0, 1);
  spa_fraction maxRate = SPA_FRACTION(static_cast<uint32_t>(FrameChannel::frameRate), 1);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&maxRate)));
  int r = pw_stream_connect(pwStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                            1);
  if (r < 0) {
    reason = std::string("cannot connect the PipeWire stream: ") + std::strerror(-r);
    return false;
  }
  watch = loop.watch(pw_loop_get_fd(pwLoop), EPOLLIN, [this](uint32_t) {
    pw_loop_enter(pwLoop);
    pw_loop_iterate(pwLoop, 0);
    pw_loop_leave(pwLoop);
    if (lost) {
      cameraLog().error("pipewire publisher stopped: {}", reason);
      teardown();
    }
  });
  return true;
}

void PipeWirePublisher::Impl::teardown() {
  watch.reset();
  setStreaming(false);
  if (pwStream) {
    spa_hook_remove(&streamListener);
    pw_stream_destroy(pwStream);
    pwStream = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  if (context) {
    pw_context_destroy(context);
    context = nullptr;
  }
  if (pwLoop) {
    pw_loop_destroy(pwLoop);
    pwLoop = nullptr;
  }
}

void PipeWirePublisher::Impl::setStreaming(bool on) {
  if (on == streaming) {
    return;
  }
  streaming = on;
  if (on) {
    stream.startStream();
  } else {
    stream.stopStream();
  }
}

void PipeWirePublisher::Impl::onStateChanged(pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR) {
    reason = std::string("PipeWire stream failed: ") + (error ? error : "unknown error");
    lost = true;
  }
  if (pwStream && nodeId == SPA_ID_INVALID) {
    nodeId = pw_stream_get_node_id(pwStream);
  }
  setStreaming(state == PW_STREAM_STATE_STREAMING);
}

void PipeWirePublisher::Impl::onParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) {
    return;
  }
  format = info.format;
  stride = format == SPA_VIDEO_FORMAT_BGRA ? width * 4 : width * 2;
  pending.assign(static_cast<size_t>(stride) * height, 0);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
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
  if (!havePending) {
    return;
  }
  pw_buffer* b = pw_stream_dequeue_buffer(pwStream);
  if (!b) {
    ++skipped; // no free buffer: the reader is behind, the frame is skipped
    return;
  }
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  if (!d.data || d.maxsize < pending.size()) {
    pw_stream_queue_buffer(pwStream, b);
    return;
  }
  std::memcpy(d.data, pending.data(), pending.size());
  d.chunk->offset = 0;
  d.chunk->size = static_cast<uint32_t>(pending.size());
  d.chunk->stride = static_cast<int32_t>(stride);
  if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->pts = pendingPtsNs;
    h->flags = 0;
    h->seq = seq++;
    h->dts_offset = 0;
  }
  pw_stream_queue_buffer(pwStream, b);
  havePending = false;
  ++published;
}

PipeWirePublisher::PipeWirePublisher(EventLoop& loop, CameraExtensionStreamSource& stream)
    : impl_(std::make_unique<Impl>(loop, stream)) {
  if (!impl_->connect()) {
    impl_->teardown();
  }
}

PipeWirePublisher::~PipeWirePublisher() = default;

bool PipeWirePublisher::enabled() const { return impl_->pwStream != nullptr; }

void PipeWirePublisher::publish(const VideoFrameView& frame, int64_t hostTimeNs) {
  Impl& p = *impl_;
  if (!p.streaming || p.pending.empty()) {
    return;
  }
  if (p.format == SPA_VIDEO_FORMAT_YUY2) {
    convertBgraToYuyv(frame.pixels, frame.stride, p.pending.data(), p.stride, frame.width, frame.height);
  } else {
    for (int y = 0; y < frame.height; ++y) {
      std::memcpy(p.pending.data() + static_cast<size_t>(y) * p.stride,
                  frame.pixels + static_cast<size_t>(y) * frame.stride, p.stride);
    }
  }
  if (p.havePending) {
    ++p.skipped; // the previous frame never went out; the newer one replaces it
  }
  p.havePending = true;
  p.pendingPtsNs = hostTimeNs;
  pw_stream_trigger_process(p.pwStream);
}

PublisherStatus PipeWirePublisher::status() const {
  const Impl& p = *impl_;
  return {.name = "pipewire",
          .enabled = enabled(),
          .reason = enabled() ? "" : p.reason,
          .readers = p.streaming ? 1u : 0u,
          .framesPublished = p.published,
          .framesSkipped = p.skipped,
          .detail = p.nodeId == SPA_ID_INVALID ? "node lanternfly" : "node lanternfly id " + std::to_string(p.nodeId)};
}

} // namespace lanternfly
