/*
 * Lets a test decide when and how a request to the extension service is answered. submit() stores
 * the request with its weak delegate and calls nothing back; approve(), finish(), fail(),
 * approvalFailed() and found() later look that entry up by its request and call the delegate
 * directly, before they return. Entries stay after an answer, so a request can be answered twice
 * and the counts only grow. The delegate must still be alive when the answer is given, and a
 * request that was not submitted here throws.
 */
#pragma once
// A scripted ExtensionService: records each submitted request; the test
// answers them by hand through the delegate that came with the request.

#include <algorithm>
#include <string>
#include <vector>

#include "Lanternfly/Installer/ExtensionService.h"

namespace lanternfly::test {

class FakeExtensionService final : public ExtensionService {
public:
  struct Submitted {
    ExtensionRequest request;
    std::string identifier;
    std::weak_ptr<ExtensionServiceDelegate> delegate;
  };

  ExtensionRequest submit(ExtensionRequestKind kind, std::string_view identifier,
                          std::weak_ptr<ExtensionServiceDelegate> delegate) override {
    // Tokens start at 1 and rise over the life of the fake, so two installers made in turn over it
    // do not share a request.
    ExtensionRequest request{++lastToken_, kind};
    submitted.push_back({request, std::string(identifier), std::move(delegate)});
    return request;
  }
  bool runApprovalStep() override {
    ++approvalSteps;
    return approvalStepStarts;
  }
  void kernelSideMayBeReady() override { ++kernelLooks; }

  size_t count(ExtensionRequestKind kind) const {
    return static_cast<size_t>(std::count_if(submitted.begin(), submitted.end(),
                                             [kind](const Submitted& s) { return s.request.kind == kind; }));
  }
  // The latest request of `kind` (the test must know there is one).
  const Submitted& last(ExtensionRequestKind kind) const {
    for (auto it = submitted.rbegin(); it != submitted.rend(); ++it) {
      if (it->request.kind == kind) {
        return *it;
      }
    }
    throw std::logic_error("no request of that kind");
  }
  ExtensionRequest lastRequest(ExtensionRequestKind kind) const { return last(kind).request; }

  void approve(ExtensionRequest r) { delegateOf(r)->requestNeedsUserApproval(r); }
  void finish(ExtensionRequest r, ExtensionRequestResult result = ExtensionRequestResult::completed) {
    delegateOf(r)->requestDidFinish(r, result);
  }
  void fail(ExtensionRequest r, int code, std::string text = "boom") {
    delegateOf(r)->requestDidFail(r, {std::string(ExtensionServiceError::domainName), code, std::move(text)});
  }
  // Takes the same path as fail() but under a foreign domain, so a test can send a known code,
  // such as requestCanceled, that does not come from the service.
  void failOtherDomain(ExtensionRequest r, int code, std::string text) {
    delegateOf(r)->requestDidFail(r, {"OtherDomain", code, std::move(text)});
  }
  void approvalFailed(ExtensionRequest r, std::string text) {
    delegateOf(r)->approvalStepFailed(r, {std::string(ExtensionServiceError::domainName), 1, std::move(text)});
  }
  void found(ExtensionRequest r, std::vector<ExtensionProperties> properties) {
    delegateOf(r)->requestFoundProperties(r, properties);
  }

  std::vector<Submitted> submitted;
  int approvalSteps = 0;
  int kernelLooks = 0; // kernelSideMayBeReady() calls
  bool approvalStepStarts = true;

private:
  std::shared_ptr<ExtensionServiceDelegate> delegateOf(ExtensionRequest r) const {
    for (const auto& s : submitted) {
      if (s.request == r) {
        return s.delegate.lock();
      }
    }
    throw std::logic_error("unknown request");
  }
  uint64_t lastToken_ = 0;
};

} // namespace lanternfly::test
