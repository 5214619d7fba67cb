/*
 * Reduces the daemon's STATUS JSON to the state of two camera routes and puts that state into
 * words. Text that is not a status object takes the same path as no answer at all: both routes
 * stay off and the wording becomes "unknown". The wording functions therefore test daemonAnswered
 * before they look at a route.
 */
#include "Lanternfly/Installer/CameraRoutes.h"

#include <nlohmann/json.hpp>

namespace lanternfly {

namespace {

constexpr const char* notListed = "the camera daemon does not list it";

CameraRoute routeOf(const nlohmann::json& publishers, std::string_view name) {
  if (!publishers.is_array()) {
    return {false, notListed, {}};
  }
  for (const auto& p : publishers) {
    // value() falls back only when the key is absent; a field of another type throws, which
    // CameraRouteMonitor::look() catches and reports as an unanswered look.
    if (!p.is_object() || p.value("name", std::string()) != name) {
      continue;
    }
    CameraRoute route{p.value("enabled", false), p.value("reason", std::string()), p.value("detail", std::string())};
    if (!route.on && route.reason.empty()) {
      route.reason = "off";
    }
    return route;
  }
  return {false, notListed, {}};
}

} // namespace

CameraRoutes CameraRoutes::fromStatus(std::string_view statusJson) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which is_object()
  // rejects. The contains() test must come before the [] below, which on a const object requires
  // the key to exist.
  const auto status = nlohmann::json::parse(statusJson, nullptr, false);
  if (!status.is_object() || !status.contains("publishers")) {
    return unanswered("the camera daemon answered something that is not a status");
  }
  const auto& publishers = status["publishers"];
  CameraRoutes routes;
  routes.daemonAnswered = true;
  routes.device = routeOf(publishers, "v4l2loopback");
  routes.pipeWire = routeOf(publishers, "pipewire");
  return routes;
}

std::string CameraRoutes::unknown() const {
  return daemonProblem.empty() ? "unknown" : "unknown (" + daemonProblem + ")";
}

CameraRoutes CameraRoutes::unanswered(std::string why) {
  CameraRoutes routes;
  routes.daemonProblem = std::move(why);
  routes.device.reason = routes.pipeWire.reason = "the camera daemon did not answer";
  return routes;
}

std::string CameraRoutes::describe(const CameraRoute& route) const {
  if (!daemonAnswered) {
    return unknown();
  }
  std::string text = route.on ? "on" : "off";
  if (route.on && !route.detail.empty()) {
    text += " (" + route.detail + ")";
  }
  // While on, the reason is a complaint added after the detail, as in "on (/dev/video0); no
  // reader"; while off it is the explanation, "off (no reader)".
  if (!route.reason.empty()) {
    text += route.on ? "; " + route.reason : " (" + route.reason + ")";
  }
  return text;
}

std::string CameraRoutes::reach() const {
  if (!daemonAnswered) {
    return unknown();
  }
  if (device.on && pipeWire.on) {
    return "camera device and PipeWire camera";
  }
  if (device.on) {
    return "camera device only";
  }
  return pipeWire.on ? "PipeWire camera only" : "none";
}

} // namespace lanternfly
