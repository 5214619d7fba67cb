#pragma once
// A queue for feed tests that runs posted work one item at a time, so a test
// can finish one detection while the next still waits. Timers are not used
// by the feeds and are refused.

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <utility>

#include "platform/SerialQueue.h"

namespace lanternfly::test {

class StepQueue final : public platform::MainExecutor {
public:
  void post(Work work) override { work_.push_back(std::move(work)); }
  platform::CancelToken postAfter(Duration, Work) override { throw std::logic_error("no timers"); }
  platform::CancelToken postRepeating(Duration, Work, Duration) override { throw std::logic_error("no timers"); }

  bool runOne() {
    if (work_.empty()) {
      return false;
    }
    Work work = std::move(work_.front());
    work_.pop_front();
    work();
    return true;
  }
  size_t runAll() {
    size_t count = 0;
    while (runOne()) {
      ++count;
    }
    return count;
  }
  size_t pending() const { return work_.size(); }

private:
  std::deque<Work> work_;
};

} // namespace lanternfly::test
