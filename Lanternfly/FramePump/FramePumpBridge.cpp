// The bridge: at most one loopback WebSocket server, fed the live manifest
// (the window and drawing layers, never the on-deck layer) after document
// changes, at most once per 1/30 s.

#include <cassert>

#include "Lanternfly/FramePump/FramePump.h"
#include "document-format/ZEPH.h"
#include "platform/Log.h"

namespace lanternfly {

void FramePump::startBridge(std::optional<uint16_t> port) {
  // The start blocks for up to 5 s; on the pump queue that would stall frames.
  assert(!ownQueue_ || !ownQueue_->isCurrent());
  std::string session;
  uint64_t generation = 0;
  {
    std::lock_guard hold(bridgeLock_);
    if (bridgeRunning_ || bridgeStarting_) {
      return;
    }
    bridgeStarting_ = true;
    generation = ++bridgeGeneration_;
    session = bridgeSessionName_;
  }
  auto server = makeBridgeServer_ ? makeBridgeServer_(session) : std::make_shared<ZEPHBridgeServer>(session);
  try {
    server->start(port);
  } catch (...) {
    std::lock_guard hold(bridgeLock_);
    bridgeStarting_ = false;
    throw;
  }
  bool stoppedMeanwhile = false;
  {
    std::lock_guard hold(bridgeLock_);
    bridgeStarting_ = false;
    stoppedMeanwhile = bridgeGeneration_ != generation;
    if (!stoppedMeanwhile) {
      bridgeRunning_ = true;
      bridgeOwned_ = server;
      bridgePort_.store(server->port() ? *server->port() : 0, std::memory_order_release);
    }
  }
  if (stoppedMeanwhile) {
    server->stop();
    throw BridgeError(BridgeError::Code::startCancelled);
  }
  post([](FramePump& pump) { pump.adoptBridge(); });
}

void FramePump::stopBridge() {
  std::shared_ptr<ZEPHBridgeServer> server;
  {
    std::lock_guard hold(bridgeLock_);
    ++bridgeGeneration_;
    server = std::move(bridgeOwned_);
    bridgeRunning_ = false;
    bridgePort_.store(0, std::memory_order_release);
  }
  // Stopped here, not when the pump queue gets to it: a start right after
  // must find the port free and must not be answered by this server.
  if (server) {
    server->stop();
  }
  post([](FramePump& pump) { pump.adoptBridge(); });
}

void FramePump::adoptBridge() {
  std::shared_ptr<ZEPHBridgeServer> current;
  {
    std::lock_guard hold(bridgeLock_);
    current = bridgeOwned_;
  }
  if (current == bridgeServer_) {
    return;
  }
  bridgeServer_ = std::move(current);
  if (bridgeServer_) {
    emitLiveManifest();
  }
}

std::optional<uint16_t> FramePump::bridgePort() const {
  uint16_t port = bridgePort_.load(std::memory_order_acquire);
  return port ? std::optional<uint16_t>(port) : std::nullopt;
}

void FramePump::scheduleWireEmit() {
  if (!bridgeServer_ || wireEmitScheduled_) {
    return;
  }
  wireEmitScheduled_ = true;
  std::weak_ptr<FramePump> weak = weak_from_this();
  queue_->postAfter(wireEmitDelay, [weak] {
    if (auto self = weak.lock()) {
      self->emitLiveManifest();
    }
  });
}

void FramePump::emitLiveManifest() {
  wireEmitScheduled_ = false;
  if (bridgeServer_) {
    bridgeServer_->broadcast(buildLiveManifest());
    countStatistic(&Statistics::liveManifestsSent);
  }
}

zeph::Manifest FramePump::buildLiveManifest() const {
  zeph::Manifest manifest;
  manifest.zephVersion = std::string(zeph::protocolVersion);
  manifest.contentID = deckIdentity_.value_or("lfy_session_live");
  manifest.authoringStartedAt = sessionStartedAt_.value_or(wallClock_());
  manifest.layers.push_back(currentWindowLayer_);
  for (zeph::Layer& layer : currentDrawingLayers_.zephLayers()) manifest.layers.push_back(std::move(layer));
  return manifest;
}

} // namespace lanternfly
