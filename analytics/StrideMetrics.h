#pragma once
// The analytics facade: turns tracked events into records (identifiers,
// sequence number, timestamp, device facts), queues them on disk, and sends
// the oldest in batches through the transport. Records leave the disk only
// after the transport reports their batch finished, so they survive quits,
// crashes and network failures. Flushes start on request, when the
// application resigns active or is about to quit, and on a timer.
//
// Thread-safe. track(), identify() and reset() return at once and do their
// work on the serial queue "studio.quillmere.stridemetrics.work", which builds
// and writes every record in order. configure() runs on the caller's thread.
// flush() blocks its caller; flushes requested at overlapping times take
// turns (in this process by a mutex, across processes by the lock file
// "StrideMetrics/flush.lock"; a flush that finds another process flushing
// returns at once), so no two send the same records. Destroying a facade
// stops its timer and flush tasks and waits for them.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/HttpSession.h"
#include "analytics/StrideMetricsConfiguration.h"
#include "analytics/TaskGroup.h"
#include "analytics/Transport.h"
#include "platform/SerialQueue.h"
#include "platform/lifecycle/ApplicationLifecycle.h"

namespace lanternfly {

class EventQueue;
class FileLock;
class IdentityStore;

class StrideMetrics final {
public:
  using Properties = nlohmann::json::object_t;

  // What the facade takes from its surroundings; tests replace parts.
  struct Environment {
    // The application's data directory, created if missing; throws
    // std::exception when it cannot be resolved.
    std::function<std::filesystem::path()> applicationSupport;
    std::shared_ptr<HttpSession> session;         // null: CurlHttpSession::shared()
    platform::ApplicationLifecycle* lifecycle = nullptr; // null: the process's
    DiagnosticOutput output;                      // null: standard output
    Transport::Pause pause;                       // null: real pauses
    std::optional<std::string> appVersion;        // the application version text

    // The process's real surroundings.
    static Environment standard();
  };

  // The process's facade, created on first use and never destroyed.
  static StrideMetrics& shared();
  static std::unique_ptr<StrideMetrics> create(Environment environment = Environment::standard());

  ~StrideMetrics();
  StrideMetrics(const StrideMetrics&) = delete;
  StrideMetrics& operator=(const StrideMetrics&) = delete;

  // Installs `configuration` with an identity store and an event queue under
  // "<data directory>/StrideMetrics", starts the periodic flush and runs the
  // operations tracked before. Failures are only logged; a failed configure
  // leaves the earlier state (its periodic flush stopped).
  void configure(const StrideMetricsConfiguration& configuration);
  bool isConfigured() const;

  // Queues an event. Before configuration, up to 200 operations wait and run
  // (stamped and numbered then) once a configure succeeds; more are dropped.
  void track(std::string eventName, Properties properties = {});
  // Sets the user identifier for later events and queues a traits record.
  void identify(std::string userID, Properties traits = {});
  // Renews the anonymous identifier and clears the user identifier.
  void reset();

  // Sends at most one batch of the oldest records; blocks the caller.
  void flush();
  // The same on a task of the facade; the future is ready when it ends.
  std::shared_future<void> flushAsync();
  // The flush of a process about to exit, on a task: one attempt with no
  // retry and no pause, and a flush already pausing to retry stops pausing
  // (offline, nothing is gained by waiting: the records stay on disk for the
  // next run). Later flushes of this facade also try once.
  std::shared_future<void> flushBeforeExit();

  // Waits until the work queue has run everything submitted so far.
  void waitForPendingWork();

  // Ends the facade's threads for good before the process exits: the timer
  // and the lifecycle observer stop, flushes in flight are cancelled (their
  // records stay queued on disk) and joined, and the work queue writes what
  // was tracked before it stops. Afterwards track() and flushes do nothing.
  // Idempotent; the destructor calls it. Must not be called from a flush.
  void stop();

private:
  struct Components;
  explicit StrideMetrics(Environment environment);

  std::shared_ptr<const Components> components() const;
  void submit(std::function<void()> step);
  void recordEvent(const std::string& name, Properties properties);
  void recordTraits(const std::string& userID, Properties traits);
  void flush(std::stop_token stop);
  void startPeriodicFlush(double interval);
  void observeLifecycle();
  void log(std::string_view message) const;

  const Environment environment_;

  std::mutex configLock_; // held for the whole of configure()
  std::jthread periodic_; // guarded by configLock_
  bool stopped_ = false;  // guarded by configLock_
  platform::ApplicationLifecycle::Token lifecycleToken_; // guarded by configLock_

  mutable std::mutex stateMutex_; // guards the installed components for a copy
  std::shared_ptr<const Components> installed_;

  std::stop_source leaving_; // requested by flushBeforeExit()
  std::mutex flushMutex_;
  std::condition_variable_any flushIdle_;
  bool flushing_ = false; // guarded by flushMutex_

  std::vector<std::function<void()>> pendingOps_; // only on work_
  TaskGroup tasks_;
  platform::SerialQueue work_{"studio.quillmere.stridemetrics.work"};
};

} // namespace lanternfly
