/*
 * Answers which vector loops may run by combining what the processor offers with one process-wide
 * flag. The processor is probed once and remembered, while the flag is read on every call, so a
 * change to it shows in the next answer.
 */
#include "platform/cpu/VectorPaths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lanternfly::platform::vectorpaths {

namespace {

bool forcedAtStart() {
#if defined(LF_PLAIN_LOOPS)
  return true;
#else
  // Unset, empty and "0" leave the vector loops on; any other value, even "false", forces the
  // plain ones.
  const char* value = std::getenv("LANTERNFLY_PLAIN_LOOPS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
#endif
}

std::atomic<bool>& forced() {
  static std::atomic<bool> flag{forcedAtStart()};
  return flag;
}

struct Processor {
  bool avx2 = false;
  bool fma = false;
};

const Processor& processor() {
  static const Processor p = [] {
    Processor found;
#if defined(__x86_64__)
    found.avx2 = __builtin_cpu_supports("avx2");
    found.fma = __builtin_cpu_supports("fma");
#endif
    return found;
  }();
  return p;
}

} // namespace

bool plainLoopsForced() {
  return forced().load(std::memory_order_relaxed);
}

bool avx2() {
  return processor().avx2 && !plainLoopsForced();
}

bool avx2Fma() {
  return processor().avx2 && processor().fma && !plainLoopsForced();
}

bool sse2() {
#if defined(__SSE2__)
  return !plainLoopsForced();
#else
  return false;
#endif
}

// exchange() sets the flag and yields its old value in one step, so a nested scope saves true and
// its end leaves the outer one in force.
ScopedPlainLoops::ScopedPlainLoops() : previous_(forced().exchange(true)) {}

ScopedPlainLoops::~ScopedPlainLoops() {
  forced().store(previous_);
}

} // namespace lanternfly::platform::vectorpaths
