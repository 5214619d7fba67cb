#pragma once
// What a process holds resident, read from /proc/<pid>/status and
// /proc/<pid>/smaps, split so that "beyond the shared libraries" has one
// meaning in every benchmark:
//   anon          RssAnon: private memory (heaps, stacks, driver buffers, the
//                 relocated data of libraries) that no other process shares;
//                 counted whole, though anonLibrary of it is libraries' own
//                 relocated data (not counted apart from anon)
//   fileLibrary   file pages of shared objects and the executable: shared with
//                 every process that loads them, not counted
//   fileOther     file pages of other mapped files (fonts, documents, caches)
//   shmem         RssShmem: memfd frame slots and other shared memory; listed
//                 by file so that a slot mapped by the application and the
//                 daemon is counted once over both
// Figures are bytes.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace lanternfly::bench {

struct ResidentMemory {
  uint64_t rss = 0;
  uint64_t anon = 0;
  uint64_t anonLibrary = 0; // private copies inside library mappings (part of anon)
  uint64_t fileLibrary = 0;
  uint64_t fileOther = 0;
  uint64_t shmem = 0;
  // Resident bytes of each shared-memory file, by (device, inode).
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> shmemFiles;

  // Reads `pid`'s figures; all zero when the process cannot be read.
  static ResidentMemory of(pid_t pid);
  static ResidentMemory ofSelf();
};

// Bytes beyond the shared libraries over several processes: their anonymous
// memory and other file pages, plus each shared-memory file once.
uint64_t beyondSharedLibraries(const std::vector<ResidentMemory>& processes);

constexpr double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace lanternfly::bench
