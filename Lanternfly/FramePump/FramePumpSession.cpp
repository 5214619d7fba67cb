// The deck's session file: the window and on-deck layers saved 0.5 s after a
// change and before a deck switch, read back when the deck opens again. The
// snapshot is taken on the pump queue; the file is written and read on the
// session I/O queue, so a slow disk never holds up a frame. That queue is
// serial, so the previous deck's file is written before the next is read.

#include <chrono>
#include <filesystem>
#include <fmt/chrono.h>

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/FramePump/WindowPlacement.h"
#include "document-format/ZEPH.h"
#include "platform/Log.h"
#include "shared/Session/ZEPHSessionStore.h"

namespace lanternfly {

namespace {

// A session file holds two layers; anything much larger is not one of ours.
constexpr std::uintmax_t maxSessionFileBytes = 4 * 1024 * 1024;

// Moves an unreadable file out of the way so the next save cannot destroy
// what might still be recovered by hand.
void keepAside(const std::filesystem::path& file, const platform::Logger& log) {
  auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  std::filesystem::path aside = file;
  aside += ".unreadable-" + stamp;
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec) {
    log.error("session-restore: cannot keep the unreadable file aside: {}", ec.message());
    return;
  }
  log.info("session-restore: kept the unreadable file as {}", platform::Log::pub(aside.filename().string()));
}

} // namespace

void FramePump::setDeckIdentity(std::optional<std::string> identity, std::function<void(const RestoredDeck&)> answer) {
  post([identity = std::move(identity), answer = std::move(answer)](FramePump& pump) mutable {
    pump.restoreSession(std::move(identity), std::move(answer));
  });
}

void FramePump::requestSessionSave() {
  post([](FramePump& pump) { pump.scheduleSessionSave(); });
}

void FramePump::flushSessionSave() {
  post([](FramePump& pump) {
    // The pending timer would be dropped with the queue at teardown.
    if (pump.saveDebouncer_.isValid()) {
      pump.saveDebouncer_.cancel();
      pump.saveDebouncer_ = platform::CancelToken();
      pump.saveSession();
    }
  });
}

void FramePump::restoreSession(std::optional<std::string> identity, std::function<void(const RestoredDeck&)> answer) {
  if (saveDebouncer_.isValid()) {
    saveDebouncer_.cancel();
    saveDebouncer_ = platform::CancelToken();
    if (deckIdentity_) {
      saveSession();
    }
  }
  deckIdentity_ = identity;
  {
    std::lock_guard hold(bridgeLock_);
    bridgeSessionName_ = identity.value_or("lanternfly");
  }
  sessionStartedAt_.reset();
  restoredManifest_.reset();
  if (auto* content = std::get_if<zeph::WindowContent>(&currentWindowLayer_.content)) {
    content->pageCount.reset();
    content->currentPage.reset();
  }
  const bool mayTakeHidden = !hasConsumedLaunchHidden_;
  hasConsumedLaunchHidden_ = true;
  const uint64_t generation = ++deckGeneration_;
  latestDeckGeneration_.store(generation, std::memory_order_release);
  if (!identity) {
    answerRestore(generation, std::move(answer));
    return;
  }
  std::weak_ptr<FramePump> weak = weak_from_this();
  ioQueue_->post([weak, id = *identity, generation, mayTakeHidden, answer = std::move(answer), &log = log_]() mutable {
    std::optional<zeph::Manifest> manifest;
    try {
      std::filesystem::path file = ZEPHSessionStore::defaultURL(id);
      std::error_code ec;
      if (std::filesystem::exists(file, ec)) {
        if (std::filesystem::file_size(file, ec) > maxSessionFileBytes && !ec) {
          log.error("session-restore: read failed for deck={}: {}", platform::Log::pub(id),
                    platform::Log::pub(std::string("the file is too large to be a session")));
          keepAside(file, log);
        } else {
          try {
            manifest = ZEPHSessionStore::read(file);
          } catch (const StoreError& e) {
            log.error("session-restore: read failed for deck={}: {}", platform::Log::pub(id), platform::Log::pub(e.description()));
            keepAside(file, log);
          }
        }
      }
    } catch (const StoreError& e) {
      log.error("session-restore: read failed for deck={}: {}", platform::Log::pub(id), platform::Log::pub(e.description()));
    }
    if (auto self = weak.lock()) {
      self->post([generation, mayTakeHidden, manifest = std::move(manifest), answer = std::move(answer), id](FramePump& pump) mutable {
        pump.installRestored(generation, mayTakeHidden, std::move(manifest), id);
        pump.answerRestore(generation, std::move(answer));
      });
    }
  });
}

void FramePump::installRestored(uint64_t generation, bool mayTakeHidden, std::optional<zeph::Manifest> manifest,
                                const std::string& id) {
  if (generation != deckGeneration_ || !manifest) {
    return; // a later deck change came first, or there was nothing to read
  }
  // Placements from a file are used only once they are finite and in range.
  for (zeph::Layer& layer : manifest->layers) {
    std::vector<std::string> notes;
    layer.placement = WindowPlacement::sanitised(layer.placement, notes);
    for (const std::string& note : notes) {
      log_.error("session-restore: deck={} layer={}: {}", platform::Log::pub(id), platform::Log::pub(layer.id),
                 platform::Log::pub(note));
    }
  }
  sessionStartedAt_ = manifest->authoringStartedAt;
  if (mayTakeHidden) {
    for (const zeph::Layer& layer : manifest->layers) {
      if (layer.type == zeph::LayerType::window) {
        setWindowHiddenFlag(layer.hidden);
        break;
      }
    }
  }
  log_.info("session-restore: loaded manifest for deck={} layers={}", platform::Log::pub(id), manifest->layers.size());
  restoredManifest_ = std::move(manifest);
}

void FramePump::answerRestore(uint64_t generation, std::function<void(const RestoredDeck&)> answer) {
  if (!answer || generation != deckGeneration_) {
    return; // nothing asked, or a later deck change overtook this one
  }
  RestoredDeck restored{restoredWindowTransform(), restoredCurrentPage(), currentWindowLayer_.hidden, generation};
  std::weak_ptr<FramePump> weak = weak_from_this();
  postMain([weak, restored, answer = std::move(answer)] {
    auto self = weak.lock();
    // An answer overtaken by a later deck change is dropped.
    if (self && self->latestDeckGeneration_.load(std::memory_order_acquire) == restored.generation) {
      answer(restored);
    }
  });
}

void FramePump::scheduleSessionSave() {
  scheduleWireEmit();
  if (!deckIdentity_) {
    return;
  }
  saveDebouncer_.cancel();
  std::weak_ptr<FramePump> weak = weak_from_this();
  saveDebouncer_ = queue_->postAfter(saveDebounce, [weak] {
    if (auto self = weak.lock()) {
      self->saveDebouncer_ = platform::CancelToken(); // nothing pending any more
      self->saveSession();
    }
  });
}

void FramePump::saveSession() {
  if (!deckIdentity_) {
    return;
  }
  if (!sessionStartedAt_) {
    sessionStartedAt_ = wallClock_();
  }
  currentWindowLayer_.placement = WindowPlacement::placement(appearanceDriver_->currentTarget());
  zeph::Manifest manifest;
  manifest.zephVersion = std::string(zeph::protocolVersion);
  manifest.contentID = *deckIdentity_;
  manifest.authoringStartedAt = *sessionStartedAt_;
  manifest.layers.push_back(currentWindowLayer_);
  if (currentOnDeckLayer_) {
    manifest.layers.push_back(*currentOnDeckLayer_);
  }
  countStatistic(&Statistics::sessionSaves);
  ioQueue_->post([manifest = std::move(manifest), &log = log_, &main = main_, saved = onSessionSaved] {
    std::optional<std::string> problem;
    try {
      ZEPHSessionStore::write(manifest, ZEPHSessionStore::defaultURL(manifest.contentID));
    } catch (const StoreError& e) {
      log.error("session-save: write failed for deck={}: {}", platform::Log::pub(manifest.contentID),
                platform::Log::pub(e.description()));
      problem = e.plainDescription();
    }
    if (saved) {
      main.post([saved, problem] { saved(problem); });
    }
  });
}

std::optional<OverlayTransform> FramePump::restoredWindowTransform() const {
  if (!restoredManifest_) {
    return std::nullopt;
  }
  for (const zeph::Layer& layer : restoredManifest_->layers) {
    if (layer.type == zeph::LayerType::window) {
      return WindowPlacement::transform(layer.placement, currentWindowLayer_.hidden);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> FramePump::restoredCurrentPage() const {
  if (!restoredManifest_) {
    return std::nullopt;
  }
  for (const zeph::Layer& layer : restoredManifest_->layers) {
    if (layer.type == zeph::LayerType::window) {
      if (const auto* content = std::get_if<zeph::WindowContent>(&layer.content)) {
        return content->currentPage;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace lanternfly
