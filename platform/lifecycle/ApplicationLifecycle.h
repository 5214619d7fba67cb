#pragma once
// Application-wide lifecycle notifications (the application becomes or stops
// being the active one, the application is about to quit). The application shell posts
// them; libraries observe them without depending on the UI toolkit.
//
// Thread-safe: observe, post and the tokens' destruction may happen on any
// thread. Observers run on the posting thread, one after another, and must
// return quickly. Once a token is destroyed its observer is not called again
// (a call already running on another thread finishes first).

#include <functional>
#include <memory>

namespace lanternfly::platform {

enum class ApplicationEvent { DidResignActive, WillTerminate, DidBecomeActive };

class ApplicationLifecycle final {
public:
  using Observer = std::function<void(ApplicationEvent)>;

  // Removes its observer when destroyed.
  class Token final {
  public:
    Token() = default;
    Token(Token&&) noexcept = default;
    Token& operator=(Token&&) noexcept;
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    void reset();
    bool active() const { return entry_ != nullptr; }

  private:
    friend class ApplicationLifecycle;
    struct Entry;
    explicit Token(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  ApplicationLifecycle();
  ~ApplicationLifecycle();
  ApplicationLifecycle(const ApplicationLifecycle&) = delete;
  ApplicationLifecycle& operator=(const ApplicationLifecycle&) = delete;

  // The process's notifier; lives for the process.
  static ApplicationLifecycle& shared();

  [[nodiscard]] Token observe(Observer observer);
  void post(ApplicationEvent event);

private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

} // namespace lanternfly::platform
