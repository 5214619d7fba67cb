// A pointer for the Wayland tier's headless compositor, which has no input
// devices: clicks at a place on its output through wlroots' virtual pointer
// protocol, the way a mouse would.
//
//   lanternfly-wayland-test-pointer X Y OUTPUT_WIDTH OUTPUT_HEIGHT [CLICKS]
//
// Moves the pointer to (X, Y) of the output and clicks the left button
// CLICKS times (1 or 2; 0 only moves). The compositor gives its clients a
// pointer only while one exists, and a client binds it only after it
// appears: the pointer waits a second before it moves, and a moment after
// the last click before it goes. Exits 1 when the compositor has no virtual
// pointer manager.
//
// The protocol's two interfaces are written out here as wayland-scanner
// would write them (only the requests this uses are called), so no protocol
// file is needed at build time.

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

extern const wl_interface virtualPointerInterface;

// zwlr_virtual_pointer_v1, requests in protocol order.
const wl_interface* pointerTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &virtualPointerInterface,
                                      &wl_seat_interface, &wl_output_interface, &virtualPointerInterface};
const wl_message pointerRequests[] = {
    {"motion", "uff", pointerTypes},
    {"motion_absolute", "uuuuu", pointerTypes},
    {"button", "uuu", pointerTypes},
    {"axis", "uuf", pointerTypes},
    {"frame", "", pointerTypes},
    {"axis_source", "u", pointerTypes},
    {"axis_stop", "uu", pointerTypes},
    {"axis_discrete", "uufi", pointerTypes},
    {"destroy", "", pointerTypes},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 2, 9, pointerRequests, 0, nullptr};

// zwlr_virtual_pointer_manager_v1.
const wl_interface* managerCreateTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", managerCreateTypes},
    {"destroy", "", pointerTypes},
};
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

enum PointerRequest : uint32_t { motionAbsolute = 1, button = 2, frame = 4, destroy = 8 };

wl_proxy* manager = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, managerInterface.name) == 0) {
    manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

uint32_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s X Y OUTPUT_WIDTH OUTPUT_HEIGHT [CLICKS]\n", argv[0]);
    return 2;
  }
  const auto x = static_cast<uint32_t>(std::atoi(argv[1]));
  const auto y = static_cast<uint32_t>(std::atoi(argv[2]));
  const auto width = static_cast<uint32_t>(std::atoi(argv[3]));
  const auto height = static_cast<uint32_t>(std::atoi(argv[4]));
  const int clicks = argc > 5 ? std::atoi(argv[5]) : 1;

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (manager == nullptr) {
    std::fprintf(stderr, "the compositor offers no virtual pointer\n");
    wl_display_disconnect(display);
    return 1;
  }
  auto* pointer = wl_proxy_marshal_constructor(manager, 0, &virtualPointerInterface, nullptr, nullptr);
  wl_display_roundtrip(display);
  ::usleep(1000 * 1000);

  wl_proxy_marshal(pointer, motionAbsolute, nowMs(), x, y, width, height);
  wl_proxy_marshal(pointer, frame);
  wl_display_roundtrip(display);
  ::usleep(200 * 1000);
  for (int i = 0; i < clicks; ++i) {
    wl_proxy_marshal(pointer, button, nowMs(), static_cast<uint32_t>(BTN_LEFT), 1u);
    wl_proxy_marshal(pointer, frame);
    wl_display_roundtrip(display);
    ::usleep(40 * 1000);
    wl_proxy_marshal(pointer, button, nowMs(), static_cast<uint32_t>(BTN_LEFT), 0u);
    wl_proxy_marshal(pointer, frame);
    wl_display_roundtrip(display);
    ::usleep(80 * 1000);
  }
  ::usleep(300 * 1000);
  wl_proxy_marshal(pointer, destroy);
  wl_proxy_destroy(pointer);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
