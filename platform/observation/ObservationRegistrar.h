#pragma once
// Field-level change tracking for observable model objects (the tuning
// holders): a model reports each read of a field with access(), and brackets
// each store that changes a field with willChange() and didChange().
//
// Two ways to observe:
//   - observe(): every will-change and did-change of every field, in order;
//   - trackObservations(reads, onChange): runs `reads`, remembers the fields
//     of every registrar read during it (on this thread), and calls onChange
//     once, at the first will-change of any of them. This is how a view
//     learns that what it last read is stale without naming the fields.
//
// Thread-safe: any member may be called from any thread; callbacks run on the
// thread that reports the change, after no lock of the registrar is held.
// The models themselves decide their own threading (the tuning holders are
// used on the main thread only).

#include <functional>
#include <memory>
#include <string_view>

#include "platform/observation/ObserverList.h"

namespace lanternfly::platform {

enum class ObservationPhase { WillChange, DidChange };

class ObservationRegistrar final {
public:
  // `field` names are expected to be string literals (they are passed on as
  // views, never copied).
  using Callback = std::function<void(ObservationPhase, std::string_view field)>;
  using List = ObserverList<ObservationPhase, std::string_view>;

  ObservationRegistrar() : observers_(std::make_shared<List>()) {}
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  void access(std::string_view field) const;
  void willChange(std::string_view field) const { observers_->notify(ObservationPhase::WillChange, field); }
  void didChange(std::string_view field) const { observers_->notify(ObservationPhase::DidChange, field); }

  [[nodiscard]] Subscription observe(Callback callback) const { return observers_->add(std::move(callback)); }

private:
  const std::shared_ptr<List> observers_;
};

// Runs `reads`; then calls `onChange` once, at the first will-change of any
// field read during `reads`, unless the returned subscription has ended.
// Tracking scopes nest; an inner scope's reads count for the outer one too.
[[nodiscard]] Subscription trackObservations(const std::function<void()>& reads, std::function<void()> onChange);

} // namespace lanternfly::platform
