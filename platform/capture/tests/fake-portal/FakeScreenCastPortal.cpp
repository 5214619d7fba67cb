// A stand-in for a desktop's ScreenCast portal backend, for the Wayland tier:
// xdg-desktop-portal runs for real and hands its requests to this program,
// which "chooses" at once (no dialog) and publishes a PipeWire video source
// showing a known picture: four coloured quarters (see the tests). The real
// wlroots backend needs a GPU render node to share; this one needs none.
//
//   lanternfly-fake-screencast-portal LOG_FILE
//
// SIGUSR1 ends the share the way a closed window does (the node goes away);
// SIGUSR2 turns the picture half a turn (a change on screen). Each request's
// options are appended to LOG_FILE as "Method key..." lines.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <systemd/sd-bus.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr uint32_t kTopLeft = 0xE01020, kTopRight = 0x20C040, kBottomLeft = 0x3050F0, kBottomRight = 0xF0F0F0;

// One instance is handed to the stream, timer, bus and signal callbacks as their user data. They
// run on the main loop's thread, as the stream does not ask for realtime processing, so the fields
// need no lock.
struct Fake {
  pw_main_loop* loop = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  spa_source* timer = nullptr;
  sd_bus* bus = nullptr;
  std::string logFile;
  std::vector<uint8_t> picture;
  bool turned = false;
  uint32_t nodeID = SPA_ID_INVALID;
  uint64_t sessions = 0;
};

// Fills the whole picture in advance, so that sending a frame is a plain copy. It must run before
// the first frame and again whenever `turned` changes.
void drawPicture(Fake& f) {
  f.picture.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Half a turn mirrors both axes: pixel (0, 0) takes its colour from (1279, 719), so the
      // bottom right colour shows at the top left.
      const int sx = f.turned ? kWidth - 1 - x : x;
      const int sy = f.turned ? kHeight - 1 - y : y;
      const bool right = sx >= kWidth / 2, bottom = sy >= kHeight / 2;
      const uint32_t c = bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
      uint8_t* p = &f.picture[(static_cast<size_t>(y) * kWidth + x) * 4];
      // BGRx puts blue first in memory. 0xE01020 is stored as 20 10 E0 00.
      p[0] = c & 0xff;
      p[1] = (c >> 8) & 0xff;
      p[2] = (c >> 16) & 0xff;
      p[3] = 0; // BGRx: the fourth byte means nothing
    }
  }
}

// The file is opened and closed for each line, so a line is on its way to a reader as soon as the
// call returns, while this program keeps running.
void log(Fake& f, const std::string& line) {
  std::ofstream(f.logFile, std::ios::app) << line << '\n';
}

// The options' keys, for the log.
std::string optionKeys(sd_bus_message* m) {
  std::string keys;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
    return keys;
  }
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    keys += std::string(" ") + (key ? key : "?");
    // The value is stepped over whatever its type. An entry cannot be left before it has been read
    // to its end, so without the skip the loop would not reach the next key.
    sd_bus_message_skip(m, "v");
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return keys;
}

// Runs for each cycle that onTimer triggers. No free buffer means the consumer still holds them,
// and the frame is dropped.
void onProcess(void* data) {
  auto& f = *static_cast<Fake*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(f.stream);
  if (b == nullptr) {
    return;
  }
  spa_data& d = b->buffer->datas[0];
  // A buffer that is unmapped or too small is not written to, but it is still queued below; one
  // that was dequeued and kept would be lost to the stream.
  if (d.data != nullptr && d.maxsize >= f.picture.size()) {
    std::memcpy(d.data, f.picture.data(), f.picture.size());
    d.chunk->offset = 0;
    d.chunk->stride = kWidth * 4;
    d.chunk->size = static_cast<uint32_t>(f.picture.size());
  }
  pw_stream_queue_buffer(f.stream, b);
}

// Once a format is agreed, this answers with the buffers needed for it. A null param means the
// format was cleared, which needs no answer.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto& f = *static_cast<Fake*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) {
    return;
  }
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Asks for 4 buffers, accepting 2 to 8, with one block each. A row is 1280 * 4 = 5120 bytes and
  // a frame 5120 * 720 = 3686400, the same size as the picture that onProcess copies.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(kWidth * kHeight * 4),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kWidth * 4)))};
  pw_stream_update_params(f.stream, params, 1);
}

// The timer keeps running between shares, so ticks without a stream are normal and do nothing.
void onTimer(void* data, uint64_t) {
  auto& f = *static_cast<Fake*>(data);
  if (f.stream != nullptr) {
    pw_stream_trigger_process(f.stream);
  }
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  return e;
}();

// May be called with no share running, and then does nothing. "Ended" is therefore logged once per
// share, whether a signal, a new share or the exit ended it.
void endShare(Fake& f) {
  if (f.stream != nullptr) {
    pw_stream_destroy(f.stream);
    f.stream = nullptr;
    f.nodeID = SPA_ID_INVALID;
    log(f, "Ended");
  }
}

// A new source node for a share; its id once PipeWire has given it one.
bool publish(Fake& f) {
  // There is a single stream slot, so a share still running is ended first; overwriting the
  // pointer would leave its node published with nothing to destroy it.
  endShare(f);
  f.stream = pw_stream_new(f.core, "fake-screen",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(f.stream, &f.streamListener, &kStreamEvents, &f);
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_rectangle size = SPA_RECTANGLE(kWidth, kHeight);
  const spa_fraction rate = SPA_FRACTION(30, 1);
  // Size, rate and pixel format are single values and not ranges, so a consumer can take this
  // format or none. onProcess relies on that, as it copies the one picture as it is.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)))};
  // As the driver, this stream sets the pace of its graph: a cycle starts when onTimer triggers
  // it. Mapped buffers give onProcess a pointer it can write to.
  pw_stream_connect(f.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                    params, 1);
  // Wait (bounded) for the node's id.
  for (int i = 0; i < 200 && (f.nodeID = pw_stream_get_node_id(f.stream)) == SPA_ID_INVALID; ++i) {
    // The id arrives through the loop, so the loop has to turn here: up to 200 rounds of 10 ms,
    // about 2 s. This happens inside a bus call, and sd-bus refuses nested processing, so requests
    // that come in meanwhile wait for the outer onBus.
    pw_loop_iterate(pw_main_loop_get_loop(f.loop), 10);
  }
  return f.nodeID != SPA_ID_INVALID;
}

int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& f = *static_cast<Fake*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  // The fixed arguments are read for their effect on the position: optionKeys expects to stand at
  // the options that follow them.
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  log(f, "CreateSession" + optionKeys(m));
  ++f.sessions;
  // The reply is the response code 0 for success, then a dictionary with one entry.
  return sd_bus_reply_method_return(m, "ua{sv}", 0, 1, "session_id", "s", "fake");
}

int selectSources(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& f = *static_cast<Fake*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr;
  sd_bus_message_read(m, "oos", &handle, &session, &app);
  log(f, "SelectSources" + optionKeys(m));
  return sd_bus_reply_method_return(m, "ua{sv}", 0, 0);
}

int start(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& f = *static_cast<Fake*>(data);
  const char *handle = nullptr, *session = nullptr, *app = nullptr, *parent = nullptr;
  sd_bus_message_read(m, "ooss", &handle, &session, &app, &parent);
  log(f, "Start" + optionKeys(m));
  if (!publish(f)) {
    // Response 2 tells the frontend that the request ended without success, so a client sees a
    // failed share and does not wait for a node.
    return sd_bus_reply_method_return(m, "ua{sv}", 2, 0);
  }
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(m, &reply);
  // The reply is built by hand because its dictionary nests structures inside variants. Each
  // container that is opened must be closed again, the innermost first, or the message cannot be
  // sent.
  sd_bus_message_append(reply, "u", 0);
  sd_bus_message_open_container(reply, 'a', "{sv}");
  sd_bus_message_open_container(reply, 'e', "sv");
  sd_bus_message_append(reply, "s", "streams");
  sd_bus_message_open_container(reply, 'v', "a(ua{sv})");
  // Reads as one stream: its node id, then two properties, the size as a pair of ints and the
  // source type. The node id is what the client connects to, so publish() must have succeeded
  // before this.
  sd_bus_message_append(reply, "a(ua{sv})", 1, f.nodeID, 2, "size", "(ii)", kWidth, kHeight, "source_type", "u", 1);
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  // The frontend keeps this and gives it back on a restore.
  sd_bus_message_append(reply, "{sv}", "persist_mode", "u", 2);
  sd_bus_message_open_container(reply, 'e', "sv");
  sd_bus_message_append(reply, "s", "restore_data");
  sd_bus_message_open_container(reply, 'v', "(suv)");
  sd_bus_message_append(reply, "(suv)", "fake", 1, "s", "HEADLESS-1");
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  // With no bus given, the message goes out on the connection it was made for. A negative result
  // returned from here makes sd-bus answer the call with an error.
  const int r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// One getter serves the three properties and tells them apart by name; a property added to the
// table without a case here would answer 3.
int getU(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string p(property);
  const uint32_t value = p == "version" ? 4 : p == "AvailableSourceTypes" ? 1 : 3; // cursor: hidden, embedded
  return sd_bus_message_append(reply, "u", value);
}

// The signatures must agree with what the handlers read and append: the "oos" and "ooss" they read
// first, then the "a{sv}" that optionKeys walks.
const sd_bus_vtable kScreenCast[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", createSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oosa{sv}", "ua{sv}", selectSources, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", getU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", getU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", getU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

void onBus(void* data, int, uint32_t) {
  auto& f = *static_cast<Fake*>(data);
  // Runs until nothing is left, because sd-bus may take several messages off the socket in one
  // read. Those left in its queue would not make the descriptor readable again.
  while (sd_bus_process(f.bus, nullptr) > 0) {
  }
}

void onSignal(void* data, int signal) {
  auto& f = *static_cast<Fake*>(data);
  if (signal == SIGUSR1) {
    endShare(f);
  } else if (signal == SIGUSR2) {
    f.turned = !f.turned;
    // The new picture goes out with the next timer tick, to the same stream and node.
    drawPicture(f);
    log(f, "Turned");
  } else {
    // SIGTERM and SIGINT leave the loop, so that main goes on to the ordered teardown.
    pw_main_loop_quit(f.loop);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG_FILE\n", argv[0]);
    return 2;
  }
  // Blocked in every thread (before any starts), so they reach the loop's
  // signal descriptors and never a thread's default action.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) {
    sigaddset(&handled, sig);
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  pw_init(&argc, &argv);
  Fake f;
  f.logFile = argv[1];
  // Drawn before the bus name is taken, so the picture is ready whenever the first share starts.
  drawPicture(f);
  f.loop = pw_main_loop_new(nullptr);
  pw_context* context = pw_context_new(pw_main_loop_get_loop(f.loop), nullptr, 0);
  f.core = pw_context_connect(context, nullptr, 0);
  if (f.core == nullptr) {
    std::fprintf(stderr, "fake portal: cannot reach PipeWire\n");
    return 1;
  }
  // The object is added before the name is requested: once the name is owned, calls may arrive at
  // any time and must find the interface in place.
  if (sd_bus_open_user(&f.bus) < 0 ||
      sd_bus_add_object_vtable(f.bus, nullptr, "/org/freedesktop/portal/desktop",
                               "org.freedesktop.impl.portal.ScreenCast", kScreenCast, &f) < 0 ||
      sd_bus_request_name(f.bus, "org.freedesktop.impl.portal.desktop.lanternflytest", 0) < 0) {
    std::fprintf(stderr, "fake portal: cannot serve on the session bus\n");
    return 1;
  }
  pw_loop* loop = pw_main_loop_get_loop(f.loop);
  pw_loop_add_io(loop, sd_bus_get_fd(f.bus), SPA_IO_IN, false, onBus, &f);
  pw_loop_add_signal(loop, SIGUSR1, onSignal, &f);
  pw_loop_add_signal(loop, SIGUSR2, onSignal, &f);
  pw_loop_add_signal(loop, SIGTERM, onSignal, &f);
  pw_loop_add_signal(loop, SIGINT, onSignal, &f);
  f.timer = pw_loop_add_timer(loop, onTimer, &f);
  // 33 ms between ticks is about 30 frames a second, the rate that publish() offers.
  timespec interval{0, 33'000'000};
  pw_loop_update_timer(loop, f.timer, &interval, &interval, false);
  // Setting up the bus may already have pulled messages into its queue, and the descriptor would
  // not report those, so they are handled once before the loop starts.
  onBus(&f, 0, 0);
  // Printed after the bus name, signals and timer are in place, so whoever waits for this line can
  // send requests and signals right away.
  std::fprintf(stderr, "fake portal: ready\n");
  pw_main_loop_run(f.loop);
  // Teardown goes from the inside out: the stream before its core, the core before the context,
  // and the loop that they all use last.
  endShare(f);
  sd_bus_flush_close_unref(f.bus);
  pw_core_disconnect(f.core);
  pw_context_destroy(context);
  pw_main_loop_destroy(f.loop);
  return 0;
}
