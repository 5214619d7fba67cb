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
  {
    std::lock_guard hold(bridgeLock_);
    if (bridgeRunning_ || bridgeStarting_) {
      return;
    }
    bridgeStarting_ = true;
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
  {
    std::lock_guard hold(bridgeLock_);
    bridgeStarting_ = false;
    bridgeRunning_ = true;
  }
  bridgePort_.store(server->port() ? *server->port() : 0, std::memory_order_release);
  post([server](FramePump& pump) {
    pump.bridgeServer_ = server;
    pump.emitLiveManifest();
  });
}

void FramePump::stopBridge() {
  post([](FramePump& pump) {
    if (!pump.bridgeServer_) {
      return;
    }
    pump.bridgeServer_->stop();
    pump.bridgeServer_.reset();
    pump.bridgePort_.store(0, std::memory_order_release);
    std::lock_guard hold(pump.bridgeLock_);
    pump.bridgeRunning_ = false;
  });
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
  manifest.layers.insert(manifest.layers.end(), currentDrawingLayers_.begin(), currentDrawingLayers_.end());
  return manifest;
}

} // namespace lanternfly
