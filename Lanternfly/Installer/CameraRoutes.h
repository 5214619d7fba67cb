#pragma once
// The ways call applications can reach the virtual camera, as the running
// daemon reports them in its STATUS answer: the camera device (v4l2loopback,
// what browsers and most call applications read) and the PipeWire camera
// (what PipeWire-aware applications read). The local tap is not one: only
// tests and diagnostics read it. The setup sheet, the status pill and the
// diagnostics all read these, so none of them calls the camera ready while
// no call application can see it.
//
// A value; parsing is thread-safe.

#include <string>
#include <string_view>

namespace lanternfly {

struct CameraRoute {
  bool on = false;
  std::string reason; // why it is off; or, while on, what is wrong with it ("" when all is well)
  std::string detail; // the device node, the PipeWire node
  bool operator==(const CameraRoute&) const = default;
};

struct CameraRoutes {
  bool daemonAnswered = false;
  std::string daemonProblem; // why STATUS got no answer
  CameraRoute device;
  CameraRoute pipeWire;

  bool anyOn() const { return device.on || pipeWire.on; }
  // The daemon's STATUS text; a route it does not list is off.
  static CameraRoutes fromStatus(std::string_view statusJson);
  static CameraRoutes unanswered(std::string why);
  // A route in words: "on (/dev/video0)", "off (why)", "unknown (why)".
  std::string describe(const CameraRoute& route) const;
  // Which routes are on: "camera device and PipeWire camera", "PipeWire
  // camera only", "none", "unknown (why)".
  std::string reach() const;
  // "Camera device: …" and "PipeWire camera: …", for tooltips.
  std::string deviceLine() const { return "Camera device: " + describe(device); }
  std::string pipeWireLine() const { return "PipeWire camera: " + describe(pipeWire); }
  bool operator==(const CameraRoutes&) const = default;

private:
  std::string unknown() const;
};

} // namespace lanternfly
