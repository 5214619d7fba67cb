/*
 * Runs the ScreenCast handshake over sd-bus and turns its asynchronous answers into blocking
 * calls. share() goes through CreateSession, SelectSources and Start in that order, each by way of
 * request(), which subscribes to the answer signal, sends the call and processes the bus until
 * onResponse has filled a Response. OpenPipeWireRemote then returns a descriptor directly in its
 * reply. sessionPath_ marks an open session: once it is set, each failure path in share() closes
 * the session, and so does the destructor. onClosed records in closed_ that the portal ended it,
 * which sessionClosed() reports.
 */
#include "platform/capture/PortalScreenCast.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

namespace lanternfly::platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// A method call itself (not the presenter's choice) answers within this.
constexpr uint64_t kCallTimeoutUsec = 10'000'000;
// How long one wait for bus traffic lasts before the deadline is looked at.
constexpr uint64_t kWaitSliceUsec = 100'000;

enum class Persist : uint32_t { UntilRevoked = 2 };

// Takes sd-bus's negative errno in r. The bus error's own text wins over strerror(-r); with
// neither, as when a call worked but gave no usable descriptor, the message stays as passed in.
CaptureError failed(const std::string& what, int r, const sd_bus_error* error = nullptr) {
  std::string message = what;
  if (error != nullptr && sd_bus_error_is_set(error)) {
    message += ": " + std::string(error->message != nullptr ? error->message : error->name);
  } else if (r < 0) {
    message += ": " + std::string(std::strerror(-r));
  }
  return CaptureError{CaptureError::Kind::Failed, message};
}

// Frees what sd-bus hands out when the scope ends.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};
struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
};
// Releasing the slot also cancels the match it stands for, so its lifetime bounds the time in
// which the callback can run.
struct Slot {
  sd_bus_slot* s = nullptr;
  ~Slot() { sd_bus_slot_unref(s); }
};

// The variant's value as a string, or nothing when it holds no string.
std::optional<std::string> readStringVariant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // A handle may come as a plain string or an object path; both are read through the same char
  // pointer. Any other type is skipped whole, so the caller can leave the dictionary entry.
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr ||
      (std::string_view(contents) != "s" && std::string_view(contents) != "o")) {
    sd_bus_message_skip(m, "v");
    return std::nullopt;
  }
  const char* value = nullptr;
  if (sd_bus_message_read(m, "v", contents, &value) < 0 || value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

} // namespace

// Filled by onResponse. The code starts at 2, a failure, so a Response whose code was never read
// cannot pass for success.
struct PortalScreenCast::Response {
  uint32_t code = 2;
  std::string sessionHandle;
  std::string restoreToken;
  struct Stream {
    uint32_t node = 0;
    int width = 0;
    int height = 0;
    uint32_t sourceType = 0;
  };
  std::vector<Stream> streams;
  bool arrived = false;
  bool malformed = false;
};

struct PortalScreenCast::Watch {
  Slot closedSlot;
};

namespace {

int readStreams(sd_bus_message* m, std::vector<PortalScreenCast::Response::Stream>& out);

// Reads the signal's body, a result code and a dictionary, into the Response that request() is
// waiting on. arrived is set before any parsing so that a broken answer ends the wait too;
// malformed then tells request() to report it.
int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* r = static_cast<PortalScreenCast::Response*>(userdata);
  r->arrived = true;
  if (sd_bus_message_read(m, "u", &r->code) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
    r->malformed = true;
    return 0;
  }
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) {
      r->malformed = true;
      return 0;
    }
    const std::string_view k(key);
    if (k == "session_handle") {
      r->sessionHandle = readStringVariant(m).value_or("");
    } else if (k == "restore_token") {
      r->restoreToken = readStringVariant(m).value_or("");
    } else if (k == "streams") {
      if (readStreams(m, r->streams) < 0) {
        r->malformed = true;
        return 0;
      }
    } else {
      // Unknown keys must still be consumed, as sd-bus refuses to leave a container with unread
      // contents.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return 0;
}

// Unpacks a variant holding an array of (node, properties) structures, adding each stream after
// its properties are read. A negative result makes onResponse mark the whole answer malformed.
int readStreams(sd_bus_message* m, std::vector<PortalScreenCast::Response::Stream>& out) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r < 0) {
    return r;
  }
  if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) {
    return r;
  }
  while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
    PortalScreenCast::Response::Stream stream;
    if ((r = sd_bus_message_read(m, "u", &stream.node)) < 0 ||
        (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
      return r;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
        return r;
      }
      const std::string_view k(key != nullptr ? key : "");
      int32_t w = 0, h = 0;
      if (k == "size" && sd_bus_message_read(m, "v", "(ii)", &w, &h) >= 0) {
        // Negative sizes become 0, which PortalShare takes as unknown: (-1, 1080) is stored as 0
        // by 1080.
        stream.width = std::max(0, w);
        stream.height = std::max(0, h);
      } else if (k == "source_type" && sd_bus_message_read(m, "v", "u", &stream.sourceType) >= 0) {
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m); // a{sv}
    sd_bus_message_exit_container(m); // (ua{sv})
    out.push_back(stream);
  }
  sd_bus_message_exit_container(m); // a(...)
  sd_bus_message_exit_container(m); // v
  return 0;
}

int onClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

} // namespace

CaptureResult<std::unique_ptr<PortalScreenCast>> PortalScreenCast::connect() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) {
    return CaptureError{CaptureError::Kind::PermissionDenied,
                        "Screen sharing needs the desktop's session bus, and it cannot be reached (" +
                            std::string(std::strerror(-r)) + ")"};
  }
  // The object owns the bus from here, so the early return below also closes the connection.
  std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast(bus));
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) {
    return CaptureError{CaptureError::Kind::Failed, "The session bus gave this connection no name"};
  }
  // ":1.42" is spelled "1_42" in the paths of this sender's requests.
  std::string sender(unique[0] == ':' ? unique + 1 : unique);
  std::replace(sender.begin(), sender.end(), '.', '_');
  cast->sender_ = std::move(sender);
  return cast;
}

PortalScreenCast::PortalScreenCast(sd_bus* bus) : bus_(bus), watch_(std::make_unique<Watch>()) {}

PortalScreenCast::~PortalScreenCast() {
  close();
  // Members are destroyed only after this body, so the match is dropped by hand while the bus is
  // still open. The session is closed before that because its Close call needs the bus as well.
  watch_.reset();
  sd_bus_flush_close_unref(bus_);
}

int PortalScreenCast::fd() const { return sd_bus_get_fd(bus_); }

CaptureResult<PortalScreenCastInfo> PortalScreenCast::info() {
  PortalScreenCastInfo info;
  struct Property {
    const char* name;
    uint32_t* out;
  };
  for (const Property& p : {Property{"version", &info.version}, Property{"AvailableSourceTypes", &info.sourceTypes},
                            Property{"AvailableCursorModes", &info.cursorModes}}) {
    Error error;
    const int r = sd_bus_get_property_trivial(bus_, kPortal, kPortalPath, kScreenCast, p.name, &error.e, 'u', p.out);
    if (r < 0) {
      return CaptureError{CaptureError::Kind::PermissionDenied,
                          "The desktop portal (xdg-desktop-portal with a backend for this desktop) offers no screen "
                          "sharing in this session" +
                              std::string(sd_bus_error_is_set(&error.e) && error.e.message != nullptr
                                              ? " (" + std::string(error.e.message) + ")"
                                              : "")};
    }
  }
  return info;
}

CaptureResult<PortalScreenCast::Response> PortalScreenCast::request(const char* method, const Append& append,
                                                                    std::chrono::milliseconds timeout) {
  // The portal answers on an object path built from the caller's bus name and token, so the path
  // is known beforehand. With sender_ 1_42, process 900 and the counter at 1, it ends in
  // /request/1_42/lanternfly900_1; the counter keeps later requests on this connection apart.
  const std::string token = "lanternfly" + std::to_string(::getpid()) + "_" + std::to_string(++tokenCounter_);
  const std::string requestPath = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
  // Declared before the slot: locals are destroyed in reverse, so the match is gone before the
  // Response its callback writes to.
  Response response;
  // Subscribed before the call, so an answer that comes at once is not missed.
  Slot slot;
  int r = sd_bus_match_signal(bus_, &slot.s, nullptr, requestPath.c_str(), "org.freedesktop.portal.Request",
                              "Response", onResponse, &response);
  if (r < 0) {
    return failed("Cannot watch the portal's answer", r);
  }
  Message call;
  if ((r = sd_bus_message_new_method_call(bus_, &call.m, kPortal, kPortalPath, kScreenCast, method)) < 0 ||
      (r = append(call.m, token)) < 0) {
    return failed("Cannot ask the portal", r);
  }
  Error error;
  Message reply;
  // This reply only confirms that the portal took the call; the result arrives in the Response
  // signal awaited below.
  if ((r = sd_bus_call(bus_, call.m, kCallTimeoutUsec, &error.e, &reply.m)) < 0) {
    return failed(std::string("The portal refused ") + method, r, &error.e);
  }
  // The clock starts after the call has returned, so a request may last the call's 10 seconds plus
  // timeout. The deadline is looked at only when no message is left to process, so an answer
  // already queued is still handled.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!response.arrived) {
    if ((r = sd_bus_process(bus_, nullptr)) < 0) {
      return failed("The session bus connection was lost", r);
    }
    if (r > 0) {
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return CaptureError{CaptureError::Kind::Failed, std::string("The portal did not answer ") + method + " in time"};
    }
    sd_bus_wait(bus_, kWaitSliceUsec);
  }
  if (response.malformed) {
    return CaptureError{CaptureError::Kind::Failed, std::string("The portal's answer to ") + method + " is malformed"};
  }
  return response;
}

// On success the session stays open, as the stream depends on it; close(), the destructor or the
// next share() ends it.
CaptureResult<PortalShare> PortalScreenCast::share(const Options& options) {
  auto offered = info();
  if (!offered.ok()) {
    return offered.error();
  }
  const PortalScreenCastInfo& in = offered.value();
  const uint32_t types = in.sourceTypes & (Monitor | Window);
  if (types == 0) {
    return CaptureError{CaptureError::Kind::PermissionDenied, "The desktop portal shares neither screens nor windows"};
  }
  close();
  closed_ = false;

  auto created = request(
      "CreateSession",
      [](sd_bus_message* m, const std::string& token) {
        const std::string session = token + "_session";
        return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                                     session.c_str());
      },
      std::chrono::milliseconds(kCallTimeoutUsec / 1000));
  if (!created.ok()) {
    return created.error();
  }
  if (created.value().code != 0 || created.value().sessionHandle.empty()) {
    return CaptureError{CaptureError::Kind::Failed, "The desktop portal did not open a screen-sharing session"};
  }
  // From here close() has a session to end; the failures above return without it because
  // sessionPath_ is still empty.
  sessionPath_ = created.value().sessionHandle;
  // sd_bus_match_signal overwrites the slot pointer, so an earlier share's match is released
  // first.
  watch_->closedSlot.s = sd_bus_slot_unref(watch_->closedSlot.s);
  sd_bus_match_signal(bus_, &watch_->closedSlot.s, nullptr, sessionPath_.c_str(), "org.freedesktop.portal.Session",
                      "Closed", onClosed, &closed_);

  const uint32_t wanted = options.showCursor ? Embedded : Hidden;
  // A mode the portal does not list is left out rather than sent: with cursorModes at 1 and
  // showCursor set, 1 & 2 is 0 and the portal's default applies.
  const bool setCursor = (in.cursorModes & wanted) != 0;
  // Restore tokens came with version 4 of the interface.
  const bool persist = in.version >= 4;
  auto selected = request(
      "SelectSources",
      [&](sd_bus_message* m, const std::string& token) {
        // The dictionary is built entry by entry because some entries are optional. Each step runs
        // only if the one before succeeded, and r carries the first error back to request(). Below
        // version 4 a restore token given in the options is not sent.
        int r = sd_bus_message_append(m, "o", sessionPath_.c_str());
        if (r >= 0) {
          r = sd_bus_message_open_container(m, 'a', "{sv}");
        }
        if (r >= 0) {
          r = sd_bus_message_append(m, "{sv}{sv}{sv}", "handle_token", "s", token.c_str(), "types", "u", types,
                                    "multiple", "b", 0);
        }
        if (r >= 0 && setCursor) {
          r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", wanted);
        }
        if (r >= 0 && persist) {
          r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", static_cast<uint32_t>(Persist::UntilRevoked));
        }
        if (r >= 0 && persist && !options.restoreToken.empty()) {
          r = sd_bus_message_append(m, "{sv}", "restore_token", "s", options.restoreToken.c_str());
        }
        if (r >= 0) {
          r = sd_bus_message_close_container(m);
        }
        return r;
      },
      std::chrono::milliseconds(kCallTimeoutUsec / 1000));
  if (!selected.ok()) {
    close();
    return selected.error();
  }
  if (selected.value().code != 0) {
    close();
    return CaptureError{CaptureError::Kind::Failed, "The desktop portal refused the choice of sources"};
  }

  // The presenter chooses here, in the portal's dialog.
  auto started = request(
      "Start",
      [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "osa{sv}", sessionPath_.c_str(), "", 1, "handle_token", "s", token.c_str());
      },
      options.choiceTimeout);
  if (!started.ok()) {
    close();
    return started.error();
  }
  const Response& answer = started.value();
  // Code 1 means the presenter dismissed the dialog; it is kept apart from other failures so
  // callers can tell a refusal from an error.
  if (answer.code == 1) {
    close();
    return CaptureError{CaptureError::Kind::PermissionDenied, "Screen sharing was cancelled"};
  }
  if (answer.code != 0 || answer.streams.empty()) {
    close();
    return CaptureError{CaptureError::Kind::Failed, "The desktop portal did not start the share (answer " +
                                                        std::to_string(answer.code) + ", " +
                                                        std::to_string(answer.streams.size()) + " streams)"};
  }

  Error error;
  Message reply;
  // Unlike the three calls before, this one answers in its method reply and needs no request
  // object, so it is called directly.
  int r = sd_bus_call_method(bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote", &error.e, &reply.m, "oa{sv}",
                             sessionPath_.c_str(), 0);
  int fd = -1;
  if (r >= 0) {
    r = sd_bus_message_read(reply.m, "h", &fd);
  }
  if (r < 0 || fd < 0) {
    close();
    return failed("The desktop portal did not hand over the stream", r, &error.e);
  }
  PortalShare share;
  // The reply owns its descriptor: keep a copy of our own.
  share.pipewire = ScopedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!share.pipewire) {
    close();
    return failed("Cannot keep the stream's connection", -errno);
  }
  // SelectSources asked for a single source, so the first stream is the share.
  const Response::Stream& s = answer.streams.front();
  share.nodeID = s.node;
  share.width = s.width;
  share.height = s.height;
  share.sourceType = s.sourceType;
  share.restoreToken = answer.restoreToken;
  return share;
}

bool PortalScreenCast::sessionClosed() {
  // sd_bus_process handles at most one message per call, so it is repeated until none is left;
  // onClosed runs inside it and sets closed_.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  return closed_;
}

// Clearing sessionPath_ makes a second call do nothing. The result of Close is ignored, so a
// session the portal has already ended is no obstacle, and closed_ is not set here.
void PortalScreenCast::close() {
  if (sessionPath_.empty() || bus_ == nullptr) {
    return;
  }
  sd_bus_call_method(bus_, kPortal, sessionPath_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                     "");
  sessionPath_.clear();
  sd_bus_flush(bus_);
}

} // namespace lanternfly::platform
