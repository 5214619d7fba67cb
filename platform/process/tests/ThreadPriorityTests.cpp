#include "platform/process/ThreadPriority.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lanternfly::platform {
namespace {

int niceOfThisThread() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// The calling thread is lowered by the steps asked for, up to the lowest
// priority, and the threads it starts inherit the value; the thread that
// started it keeps its own.
TEST(ThreadPriority, LowersOnlyTheCallingThreadAndItsLaterThreads) {
  const int before = niceOfThisThread();
  if (before > 12) {
    GTEST_SKIP() << "this test runs at nice " << before << " already";
  }
  int lowered = -100, atTheEnd = -100, child = -100;
  bool ok = false;
  std::thread([&] {
    ok = lowerCurrentThreadPriority(3);
    lowered = niceOfThisThread();
    ok = ok && lowerCurrentThreadPriority(40);
    atTheEnd = niceOfThisThread();
    std::thread([&] { child = niceOfThisThread(); }).join();
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(lowered, before + 3);
  EXPECT_EQ(atTheEnd, 19);
  EXPECT_EQ(child, 19);
  EXPECT_EQ(niceOfThisThread(), before);
}

} // namespace
} // namespace lanternfly::platform
