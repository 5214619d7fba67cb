/*
 * Records analytics events on disk and sends them in batches. track() and identify() go through
 * submit() to the serial queue work_, where each step draws a sequence number, builds JSON and
 * enqueues it; before the first configure() the steps wait in pendingOps_. flush(), called
 * directly, by the timer or by a task, reads a batch of those stored records, sends it and removes
 * its files on success. Both sides work on a shared snapshot of the installed Components, so
 * configure() can swap them while a flush is running. stop() ends the flushing threads first and
 * work_ last.
 */
#include "analytics/StrideMetrics.h"

#include "analytics/CurlHttpSession.h"
#include "analytics/EventQueue.h"
#include "analytics/FileLock.h"
#include "analytics/IdentityStore.h"
#include "analytics/JsonText.h"
#include "analytics/StrideMetricsRecords.h"
#include "platform/paths/StandardPaths.h"

#include <cmath>

namespace lanternfly {

namespace {
// Operations kept while the facade waits for its first configuration.
constexpr size_t kMaxPendingOps = 200;
} // namespace

// One configuration's components, replaced whole by a successful configure.
struct StrideMetrics::Components {
  StrideMetricsConfiguration configuration;
  std::shared_ptr<IdentityStore> identity;
  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<const Transport> transport;
  std::shared_ptr<FileLock> flushLock; // used only by the flush holding flushing_
};

StrideMetrics::Environment StrideMetrics::Environment::standard() {
  Environment environment;
  environment.applicationSupport = &platform::applicationDataDirectory;
  environment.appVersion = LF_APP_VERSION;
  return environment;
}

StrideMetrics& StrideMetrics::shared() {
  static StrideMetrics* facade = create().release(); // lives as long as the process
  return *facade;
}

std::unique_ptr<StrideMetrics> StrideMetrics::create(Environment environment) {
  // Fills the gaps once, so the rest of the class can use these four without testing for null.
  if (!environment.session) {
    environment.session = CurlHttpSession::shared();
  }
  if (environment.lifecycle == nullptr) {
    environment.lifecycle = &platform::ApplicationLifecycle::shared();
  }
  if (!environment.output) {
    environment.output = standardOutput();
  }
  if (!environment.pause) {
    environment.pause = &Transport::sleepUnlessStopped;
  }
  return std::unique_ptr<StrideMetrics>(new StrideMetrics(std::move(environment)));
}

StrideMetrics::StrideMetrics(Environment environment) : environment_(std::move(environment)) {}

StrideMetrics::~StrideMetrics() { stop(); }

void StrideMetrics::stop() {
  {
    std::lock_guard lock(configLock_);
    stopped_ = true;
    // Waiting for a running observer under configLock_ cannot deadlock: it only calls
    // flushAsync(), which does not take this lock.
    lifecycleToken_.reset();
    periodic_.request_stop();
  }
  tasks_.stopAndJoin();
  std::jthread periodic;
  {
    std::lock_guard lock(configLock_);
    periodic = std::move(periodic_);
  }
  if (periodic.joinable()) {
    periodic.join();
  }
  work_.shutdown(); // runs what was submitted while every member still exists
}

std::shared_ptr<const StrideMetrics::Components> StrideMetrics::components() const {
  std::lock_guard lock(stateMutex_);
  return installed_;
}

bool StrideMetrics::isConfigured() const { return components() != nullptr; }

void StrideMetrics::log(std::string_view message) const {
  if (auto installed = components()) {
    installed->configuration.log(message, environment_.output);
  }
}

void StrideMetrics::configure(const StrideMetricsConfiguration& configuration) {
  std::lock_guard lock(configLock_);
  if (stopped_) {
    return;
  }
  periodic_.request_stop();

  std::filesystem::path support;
  try {
    support = environment_.applicationSupport();
  } catch (const std::exception& e) {
    log(std::string("configure failed: cannot resolve Application Support: ") + e.what());
    return;
  }
  const std::filesystem::path folder = support / "StrideMetrics";
  // Built in locals, so a constructor that throws leaves installed_ as it was.
  std::shared_ptr<IdentityStore> identity;
  std::shared_ptr<EventQueue> queue;
  try {
    identity = std::make_shared<IdentityStore>(folder / "identity");
    queue = std::make_shared<EventQueue>(folder / "events");
  } catch (const std::exception& e) {
    log(std::string("configure failed: ") + e.what());
    return;
  }
  auto transport = std::make_shared<const Transport>(configuration, environment_.session, environment_.output,
                                                     environment_.pause);
  auto flushLock = std::make_shared<FileLock>(folder / "flush.lock");
  {
    std::lock_guard state(stateMutex_);
    installed_ = std::make_shared<const Components>(
        Components{configuration, std::move(identity), std::move(queue), std::move(transport), std::move(flushLock)});
  }
  observeLifecycle();
  startPeriodicFlush(configuration.flushInterval());
  log("configured for app=" + configuration.appName() + " workspace=" + configuration.workspaceID() +
      " endpoint=" + configuration.ingestURL());

  // pendingOps_ belongs to work_, so it is drained there, after the install above. A step that
  // found no configuration just before the install is ahead of this one in the queue, so its
  // operation is picked up too. After later configures the list is empty.
  work_.async([this] {
    auto ops = std::move(pendingOps_);
    pendingOps_.clear();
    for (auto& op : ops) {
      op();
    }
  });
}

// One pair of observers serves every configuration: each notification starts
// one flush task, which reads whatever is installed then.
void StrideMetrics::observeLifecycle() {
  if (lifecycleToken_.active()) {
    return;
  }
  // The destructor drops the token before anything else, and dropping it
  // waits for a running call, so the observer may use `this`.
  lifecycleToken_ = environment_.lifecycle->observe([this](platform::ApplicationEvent) { flushAsync(); });
}

void StrideMetrics::startPeriodicFlush(double interval) {
  if (!std::isfinite(interval) || interval <= 0) {
    return;
  }
  // Assigning stops and joins the earlier loop, whose flush the stop ends.
  periodic_ = std::jthread([this, interval](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Sleeps first, so with an interval of 30 the first flush comes about 30 s after
      // configuring, and each later one about 30 s after the previous flush ended.
      Transport::sleepUnlessStopped(std::chrono::duration<double>(interval), stop);
      // A stop cuts the sleep short; without this test the loop would start one more flush.
      if (stop.stop_requested()) {
        return;
      }
      flush(stop);
    }
  });
}

// Work on work_ may use `this`: the destructor drains the queue before any
// member goes.
void StrideMetrics::submit(std::function<void()> step) {
  work_.async([this, step = std::move(step)]() mutable {
    if (isConfigured()) {
      step();
    } else if (pendingOps_.size() < kMaxPendingOps) {
      pendingOps_.push_back(std::move(step));
    } else {
      log("dropping op: pending buffer full before configure()");
    }
  });
}

void StrideMetrics::track(std::string eventName, Properties properties) {
  submit([this, name = std::move(eventName), properties = std::move(properties)]() mutable {
    recordEvent(name, std::move(properties));
  });
}

void StrideMetrics::identify(std::string userID, Properties traits) {
  submit([this, userID = std::move(userID), traits = std::move(traits)]() mutable {
    recordTraits(userID, std::move(traits));
  });
}

void StrideMetrics::reset() {
  // Goes to work_ directly instead of through submit(): it keeps its place among the steps queued
  // there, but before configuration it does nothing and is not held for later.
  work_.async([this] {
    if (auto installed = components()) {
      installed->identity->reset();
    }
  });
}

void StrideMetrics::recordEvent(const std::string& name, Properties properties) {
  auto installed = components();
  if (!installed) {
    log("dropping event '" + name + "': SDK not configured");
    return;
  }
  // Drawn before the record is built, so an event dropped below leaves a gap in the numbers
  // instead of having its number reused.
  const int64_t sequence = installed->identity->nextSequence();
  // These reads lock separately yet agree with each other, because the facade changes its identity
  // store only in steps on work_, and this is one of them.
  StrideMetricsRecords::Identity identity{installed->identity->clientID(), installed->identity->anonymousID(),
                                          installed->identity->userID()};
  StrideMetricsRecords::Context context{installed->configuration.appName(), environment_.appVersion,
                                        DeviceInfo::current(), std::chrono::system_clock::now()};
  auto bytes = JsonText::compactObject(
      StrideMetricsRecords::event(name, std::move(properties), sequence, identity, context));
  if (!bytes) {
    log("dropping event '" + name + "': non-serializable properties");
    return;
  }
  try {
    installed->queue->enqueue(*bytes, sequence);
  } catch (const std::exception& e) {
    log(std::string("enqueue failed: ") + e.what());
  }
}

void StrideMetrics::recordTraits(const std::string& userID, Properties traits) {
  auto installed = components();
  if (!installed) {
    return;
  }
  // Set first, so later events carry the user identifier even when the traits record cannot be
  // built or stored.
  installed->identity->setUserID(userID);
  nlohmann::json record =
      StrideMetricsRecords::traits(userID, std::move(traits), installed->identity->anonymousID(),
                                   installed->configuration.appName(), environment_.appVersion);
  const int64_t sequence = installed->identity->nextSequence();
  // Traits and events share one counter: after event 4, identify() takes 5 and the next event 6.
  record["sequence"] = sequence;
  if (auto bytes = JsonText::compactObject(record)) {
    try {
      installed->queue->enqueue(*bytes, sequence);
    } catch (const std::exception&) {
      // Traits are best effort; this path reports nothing.
    }
  }
}

void StrideMetrics::flush() { flush(std::stop_token{}); }

std::shared_future<void> StrideMetrics::flushAsync() {
  return tasks_.spawn([this](std::stop_token stop) { flush(stop); });
}

std::shared_future<void> StrideMetrics::flushBeforeExit() {
  leaving_.request_stop();
  return flushAsync();
}

void StrideMetrics::flush(std::stop_token stop) {
  {
    std::unique_lock lock(flushMutex_);
    // False means a stop came while another flush had the turn; nothing was claimed, so there is
    // nothing to release. The empty token of the public flush() never stops, so that call waits as
    // long as it takes.
    if (!flushIdle_.wait(lock, stop, [this] { return !flushing_; })) {
      return;
    }
    flushing_ = true;
  }
  // Gives the turn back on every way out, exceptions included. Declared before claim, so the file
  // lock is released first; the other way round, the next flush could find the lock still held and
  // return without sending.
  struct Done {
    StrideMetrics& self;
    ~Done() {
      std::lock_guard lock(self.flushMutex_);
      self.flushing_ = false;
      self.flushIdle_.notify_all();
    }
  } done{*this};

  auto installed = components();
  if (!installed) {
    return;
  }
  FileLock::Guard claim(*installed->flushLock, FileLock::Guard::Mode::Try);
  if (!claim.locked()) {
    return; // another process is sending; its batch is not ours to read
  }
  auto batch = installed->queue->readBatch(installed->configuration.maxBatchSize());
  if (batch.empty()) {
    return;
  }
  nlohmann::json body = StrideMetricsRecords::batchBody(installed->configuration.workspaceID(), batch);
  // On false the files stay and a later flush can read them again. The same holds if the process
  // ends between send() and remove(), so a batch can be sent twice.
  if (installed->transport->send(body, stop, leaving_.get_token())) {
    std::vector<std::filesystem::path> files;
    files.reserve(batch.size());
    for (const auto& entry : batch) {
      files.push_back(entry.url);
    }
    installed->queue->remove(files);
  }
}

void StrideMetrics::waitForPendingWork() {
  // An empty step returns only after those queued before it. Before configuration that means
  // operations have reached pendingOps_, not that their records are written.
  work_.sync([] {});
}

} // namespace lanternfly
