#pragma once
// Ends a page render early from another thread.
//
// Thread-safe. The owner of a render hands one to PdfDocument::renderPage and
// may call cancel() from any thread at any time: a render already running
// stops at its next read of the file, one not yet started returns at once.
// A document attaches what wakes its render for as long as the render runs;
// detach() returns only once no cancel() is inside that hook any more.

#include <functional>
#include <mutex>

namespace lanternfly::platform {

class PdfRenderCancel {
public:
  void cancel();
  bool cancelled() const;

  // For documents: runs `wake` on the cancelling thread when cancel() comes
  // while attached. False (and nothing attached) when already cancelled.
  bool attach(std::function<void()> wake);
  void detach();

private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

} // namespace lanternfly::platform
