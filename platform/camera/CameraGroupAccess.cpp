/*
 * Compares the groups this process runs with to those its account is listed in. ofThisProcess()
 * gathers both lists, and classifyCameraDenial() judges them without system calls of its own. A
 * failed lookup leaves a list short or empty instead of reporting an error.
 */
#include "platform/camera/CameraGroupAccess.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace lanternfly::platform {

namespace {

bool contains(const std::vector<gid_t>& groups, gid_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

CameraGroupFacts CameraGroupFacts::ofThisProcess() {
  CameraGroupFacts facts;
  // getgroups() may leave out the effective group, so it is added separately; a duplicate does not
  // matter to a membership search.
  facts.processGroups.push_back(::getegid());
  int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    if (count > 0) {
      groups.resize(static_cast<size_t>(count));
      facts.processGroups.insert(facts.processGroups.end(), groups.begin(), groups.end());
    }
  }

  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // A negative result means the array was too small and n now holds the count needed: for 80
    // groups n goes from 64 to 80, and the second call fills the enlarged array.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0 && n > 0) {
      groups.resize(static_cast<size_t>(n));
      ::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n);
    }
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    facts.accountGroups = std::move(groups);
  }
  return facts;
}

CameraDenial classifyCameraDenial(const std::vector<gid_t>& nodeGroups, const CameraGroupFacts& facts) {
  // An empty account list means the lookup gave nothing, which must not pass for "not in the
  // group".
  if (nodeGroups.empty() || facts.accountGroups.empty()) {
    return CameraDenial::unknown;
  }
  bool accountHasAny = false;
  for (gid_t group : nodeGroups) {
    if (contains(facts.accountGroups, group)) {
      accountHasAny = true;
      if (!contains(facts.processGroups, group)) {
        return CameraDenial::needsNewLogin;
      }
    }
  }
  // In the group in this login as well: something else (an ACL, a mode)
  // keeps the nodes closed, which no group change fixes.
  return accountHasAny ? CameraDenial::unknown : CameraDenial::notInVideoGroup;
}

} // namespace lanternfly::platform
