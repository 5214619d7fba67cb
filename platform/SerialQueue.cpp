#include "platform/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

namespace lanternfly::platform {

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
};

void CancelToken::cancel() {
  if (state_) {
    state_->cancelled.store(true);
  }
}

bool CancelToken::isCancelled() const { return state_ && state_->cancelled.load(); }

CancelToken CancelToken::make() { return CancelToken(std::make_shared<State>()); }

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  if (!isCurrent()) {
    shutdown();
    return;
  }
  // Released from its own thread (the last reference to the owner was in work
  // or a timer): run what is left here, then let the thread finish the item it
  // is in and leave without touching this object again.
  shutdown();
  if (released_ != nullptr) {
    *released_ = true;
  }
  if (thread_.joinable()) {
    thread_.detach();
  }
}

void SerialQueue::async(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    ready_.push_back(std::move(work));
  }
  wake_.notify_one();
}

bool SerialQueue::sync(const Work& work) {
  if (isCurrent()) {
    work();
    return true;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return false;
    }
    ready_.push_back([&] {
      work();
      std::lock_guard l(doneMutex);
      done = true;
      doneCv.notify_one();
    });
  }
  wake_.notify_one();
  std::unique_lock l(doneMutex);
  doneCv.wait(l, [&] { return done; });
  return true;
}

CancelToken SerialQueue::asyncAfter(Duration delay, Work work) {
  return addTimer(delay, Duration(0), std::move(work));
}

CancelToken SerialQueue::scheduleRepeating(Duration interval, Work work, Duration firstDelay) {
  if (interval <= Duration(0)) {
    interval = Duration(1);
  }
  return addTimer(firstDelay < Duration(0) ? interval : firstDelay, interval, std::move(work));
}

CancelToken SerialQueue::addTimer(Duration firstDelay, Duration interval, Work work) {
  auto state = std::make_shared<CancelToken::State>();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      state->cancelled = true;
      return CancelToken(state);
    }
    auto due = std::chrono::steady_clock::now() + std::max(firstDelay, Duration(0));
    timers_.emplace(due, Timer{std::move(work), state, interval});
  }
  wake_.notify_one();
  return CancelToken(state);
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::shutdown() {
  const bool own = isCurrent();
  std::multimap<TimePoint, Timer> dropped;
  std::deque<Work> left;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) {
      return;
    }
    stopping_ = true;
    dropped.swap(timers_);
    if (own) {
      left.swap(ready_);
    }
  }
  dropped.clear(); // with no lock held: a timer's captures may release anything
  if (own) {
    // The thread cannot wait for itself: the submitted work runs here, and
    // the thread ends when the item it is running returns.
    while (!left.empty()) {
      Work work = std::move(left.front());
      left.pop_front();
      work();
    }
    return;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SerialQueue::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  currentQueue = this;
  bool released = false;
  released_ = &released;
  std::unique_lock lock(mutex_);
  // Destroys `work` with no lock held (its captures may hold the last
  // reference to this queue's owner); false when that released the queue, and
  // run() must then return without touching it.
  auto discard = [&](Work& work) {
    lock.unlock();
    work = nullptr;
    if (released) {
      return false;
    }
    lock.lock();
    return true;
  };
  // Whether the last item run was a timer's: a due timer and waiting posted
  // work take turns, so neither can hold the other off. A producer that keeps
  // the queue busy (camera frames arriving faster than they are handled)
  // cannot starve the timers, and a repeating timer whose work takes longer
  // than its interval (always due again when it ends) cannot starve the
  // posted work.
  bool lastRanTimer = false;
  for (;;) {
    const bool timerDue =
        !stopping_ && !timers_.empty() && timers_.begin()->first <= std::chrono::steady_clock::now();
    if (!ready_.empty() && (!timerDue || lastRanTimer)) {
      Work work = std::move(ready_.front());
      ready_.pop_front();
      lastRanTimer = false;
      lock.unlock();
      work();
      work = nullptr; // no lock held: its captures may release this queue
      if (released) {
        break;
      }
      lock.lock();
      continue;
    }
    if (stopping_) {
      break;
    }
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto it = timers_.begin();
    if (it->second.token->cancelled.load()) {
      Work dead = std::move(it->second.work);
      timers_.erase(it);
      if (!discard(dead)) {
        break;
      }
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (it->first > now) {
      // A copy: shutdown() or a cancelled timer may free the node while we wait.
      const TimePoint deadline = it->first;
      wake_.wait_until(lock, deadline);
      continue;
    }
    Timer timer = std::move(it->second);
    timers_.erase(it);
    lastRanTimer = true;
    lock.unlock();
    if (!timer.token->cancelled.load()) {
      timer.work();
    }
    if (released) {
      break;
    }
    lock.lock();
    if (timer.interval > Duration(0) && !stopping_ && !timer.token->cancelled.load()) {
      timers_.emplace(std::chrono::steady_clock::now() + timer.interval, std::move(timer));
    } else if (!discard(timer.work)) {
      break;
    }
  }
  if (!released) {
    released_ = nullptr;
  }
  currentQueue = nullptr;
}

ManualExecutor::ManualExecutor() : ownClock_(std::make_unique<FakeClock>()), clock_(ownClock_.get()) {}

ManualExecutor::ManualExecutor(FakeClock& clock) : clock_(&clock) {}

void ManualExecutor::post(Work work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
}

CancelToken ManualExecutor::postAfter(Duration delay, Work work) {
  return addTimer(std::max<int64_t>(0, delay.count()), 0, std::move(work));
}

CancelToken ManualExecutor::postRepeating(Duration interval, Work work, Duration firstDelay) {
  const int64_t intervalNs = std::max<int64_t>(1, interval.count());
  const int64_t firstNs = firstDelay.count() < 0 ? intervalNs : firstDelay.count();
  return addTimer(firstNs, intervalNs, std::move(work));
}

CancelToken ManualExecutor::addTimer(int64_t firstDelayNs, int64_t intervalNs, Work work) {
  CancelToken token = CancelToken::make();
  std::lock_guard lock(mutex_);
  timers_.emplace(clock_->nowNanoseconds() + firstDelayNs, Timer{std::move(work), token, intervalNs});
  return token;
}

bool ManualExecutor::takeDueTimer(int64_t limitNs, int64_t& dueNs, Timer& timer) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end() && it->first <= limitNs;) {
    if (it->second.token.isCancelled()) {
      it = timers_.erase(it);
      continue;
    }
    dueNs = it->first;
    timer = it->second;
    timers_.erase(it);
    if (timer.intervalNs > 0) {
      // Re-armed before it runs so the work may cancel its own token.
      const int64_t next = std::max(dueNs + timer.intervalNs, clock_->nowNanoseconds() + 1);
      timers_.emplace(next, timer);
    }
    return true;
  }
  return false;
}

size_t ManualExecutor::runReadyAndDue() {
  size_t count = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (!work_.empty()) {
        next = std::move(work_.front());
        work_.pop_front();
      }
    }
    if (next) {
      next();
      ++count;
      continue;
    }
    int64_t due = 0;
    Timer timer;
    if (!takeDueTimer(clock_->nowNanoseconds(), due, timer)) {
      return count;
    }
    if (!timer.token.isCancelled()) {
      timer.work();
      ++count;
    }
  }
}

size_t ManualExecutor::runAll() { return runReadyAndDue(); }

size_t ManualExecutor::advance(Duration by) {
  const int64_t target = clock_->nowNanoseconds() + std::max<int64_t>(0, by.count());
  size_t count = runReadyAndDue();
  for (;;) {
    int64_t due = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      while (it != timers_.end() && it->second.token.isCancelled()) {
        it = timers_.erase(it);
      }
      if (it == timers_.end() || it->first > target) {
        break;
      }
      due = it->first;
    }
    if (due > clock_->nowNanoseconds()) {
      clock_->setNanoseconds(due);
    }
    count += runReadyAndDue();
  }
  if (target > clock_->nowNanoseconds()) {
    clock_->setNanoseconds(target);
  }
  return count + runReadyAndDue();
}

size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

size_t ManualExecutor::pendingTimers() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [due, timer] : timers_) {
    n += timer.token.isCancelled() ? 0 : 1;
  }
  return n;
}

} // namespace lanternfly::platform
