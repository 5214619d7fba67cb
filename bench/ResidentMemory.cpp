/*
 * Turns the text of /proc into byte counts per process, then adds several processes up without
 * counting shared memory twice. of() takes the totals from status and walks smaps line by line,
 * carrying the current mapping's path, file key and resident size from its header to its later
 * fields. beyondSharedLibraries merges the results by the same file key.
 */
#include "bench/ResidentMemory.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace lanternfly::bench {
namespace {

// "Name:   1234 kB" -> bytes.
uint64_t kilobytesField(const std::string& line) {
  // Extraction skips the padding and stops before the unit: "Rss:   12 kB" gives 12288. Without a
  // number the result is 0.
  std::istringstream in(line.substr(line.find(':') + 1));
  uint64_t kb = 0;
  in >> kb;
  return kb * 1024;
}

bool isSharedMemory(const std::string& path) {
  // Prefixes, since the kernel may add a suffix such as " (deleted)" to the path.
  return path.rfind("/memfd:", 0) == 0 || path.rfind("/dev/shm/", 0) == 0 || path.rfind("/SYSV", 0) == 0 ||
         path.rfind("/dev/zero", 0) == 0;
}

bool isLibrary(const std::string& path, const std::string& executable) {
  if (path == executable) {
    return true;
  }
  auto slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // The second test catches versioned names such as libc.so.6.
  return name.size() > 3 && (name.ends_with(".so") || name.find(".so.") != std::string::npos);
}

} // namespace

ResidentMemory ResidentMemory::ofSelf() { return of(::getpid()); }

ResidentMemory ResidentMemory::of(pid_t pid) {
  ResidentMemory m;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      m.rss = kilobytesField(line);
    } else if (line.rfind("RssAnon:", 0) == 0) {
      m.anon = kilobytesField(line);
    } else if (line.rfind("RssShmem:", 0) == 0) {
      m.shmem = kilobytesField(line);
    }
  }
  char exe[4096];
  // readlink adds no terminating null, so the string is built from the returned length. On failure
  // the name stays empty and only the .so tests can match.
  ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
  const std::string executable = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  // Each mapping: a header "start-end perms offset dev inode path", then
  // "Field: N kB" lines.
  std::ifstream smaps(dir + "/smaps");
  std::string path;
  std::pair<uint64_t, uint64_t> file{0, 0};
  uint64_t rss = 0;
  // Books the mapping just read, so it must run before the next header replaces path, file and
  // rss. Anonymous mappings and bracketed ones such as [heap] have no file to book.
  auto finish = [&] {
    if (path.empty() || path[0] == '[') {
      return;
    }
    if (isSharedMemory(path)) {
      auto& bytes = m.shmemFiles[file];
      // A file mapped twice in one process counts by its larger mapping: 8 MB and 4 MB give 8 MB,
      // not 12.
      bytes = std::max(bytes, rss);
    }
  };
  for (std::string line; std::getline(smaps, line);) {
    if (line.empty()) {
      continue;
    }
    // Field names begin with a capital, so anything else is a new mapping's header.
    if (!std::isupper(static_cast<unsigned char>(line[0]))) { // addresses are lower-case hex
      finish();
      std::istringstream in(line);
      std::string range, perms, offset, dev;
      uint64_t inode = 0;
      in >> range >> perms >> offset >> dev >> inode;
      // getline leaves the string untouched when the line is already used up, so the previous
      // mapping's path would otherwise remain.
      path.clear(); // anonymous mappings have none
      std::getline(in >> std::ws, path);
      uint64_t major = 0, minor = 0;
      if (auto colon = dev.find(':'); colon != std::string::npos) {
        major = std::stoull(dev.substr(0, colon), nullptr, 16);
        minor = std::stoull(dev.substr(colon + 1), nullptr, 16);
      }
      // Packs the hexadecimal device into one number: 08:01 becomes 0x800000001. With the inode it
      // names the same file in every process.
      file = {major << 32 | minor, inode};
      rss = 0;
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) {
      rss = kilobytesField(line);
    } else if (line.rfind("Anonymous:", 0) == 0 && !path.empty() && path[0] != '[' && !isSharedMemory(path)) {
      // File pages of this mapping: what is resident less its private copies.
      const uint64_t anonymous = kilobytesField(line);
      // Relies on Rss coming before Anonymous within a mapping: 100 kB resident with 40 kB
      // anonymous leaves 60 kB. The min keeps the unsigned subtraction from wrapping.
      const uint64_t fileBytes = rss - std::min(rss, anonymous);
      const bool library = isLibrary(path, executable);
      (library ? m.fileLibrary : m.fileOther) += fileBytes;
      if (library) {
        m.anonLibrary += anonymous;
      }
    }
  }
  // No header follows the last mapping, so it is booked here.
  finish();
  return m;
}

uint64_t beyondSharedLibraries(const std::vector<ResidentMemory>& processes) {
  uint64_t total = 0;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> shmem;
  for (const ResidentMemory& p : processes) {
    // anonLibrary is already inside anon, and shared memory is added below by file.
    total += p.anon + p.fileOther;
    for (const auto& [file, bytes] : p.shmemFiles) {
      // A slot with 8 MB resident in one process and 6 MB in another adds 8 MB.
      shmem[file] = std::max(shmem[file], bytes);
    }
  }
  for (const auto& [file, bytes] : shmem) {
    total += bytes;
  }
  return total;
}

} // namespace lanternfly::bench
