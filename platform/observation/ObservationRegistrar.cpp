/*
 * Records which fields a function reads and calls back once when one of them is about to change.
 * Reads reach the recorder through a per-thread stack of scopes, which access() fills;
 * trackObservations() then adds one observer to each registrar list that was read.
 */
#include "platform/observation/ObservationRegistrar.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lanternfly::platform {
namespace {

// The fields read so far in each active tracking scope of this thread.
struct TrackingScope {
  std::map<std::shared_ptr<ObservationRegistrar::List>, std::set<std::string, std::less<>>> fields;
};
thread_local std::vector<TrackingScope*> activeScopes;

} // namespace

void ObservationRegistrar::access(std::string_view field) const {
  // Every open scope records the read, so an outer scope also depends on what an inner one reads.
  for (TrackingScope* scope : activeScopes) {
    scope->fields[observers_].emplace(field);
  }
}

Subscription trackObservations(const std::function<void()>& reads, std::function<void()> onChange) {
  TrackingScope scope;
  activeScopes.push_back(&scope);
  try {
    reads();
  } catch (...) {
    // The stack points at a local variable, so it must be popped on a throw too, or later reads
    // would use a dangling pointer.
    activeScopes.pop_back();
    throw;
  }
  activeScopes.pop_back();

  // Shared by the observers of all lists: exchange() returns false to just one caller, even when
  // two threads report changes at once.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto callback = std::make_shared<std::function<void()>>(std::move(onChange));
  auto subscriptions = std::make_shared<std::vector<Subscription>>();
  for (auto& [list, names] : scope.fields) {
    subscriptions->push_back(list->add(
        [fired, callback, names = std::move(names)](ObservationPhase phase, std::string_view field) {
          if (phase == ObservationPhase::WillChange && names.count(field) != 0 && !fired->exchange(true)) {
            (*callback)();
          }
        }));
  }
  return Subscription([subscriptions] { subscriptions->clear(); });
}

} // namespace lanternfly::platform
