#pragma once
// The service that installs, describes and removes the camera extension (the
// lanternfly-camd daemon and the kernel side it publishes through). Requests
// are submitted at once and answered later, on the main executor, to the
// delegate given with the request; every answer names the request it belongs
// to (its token and kind), so the owner can route it and drop answers it no
// longer waits for.
//
// Called on the main thread; answers arrive on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

enum class ExtensionRequestKind { activation, properties, deactivation };

struct ExtensionRequest {
  uint64_t token = 0;
  ExtensionRequestKind kind = ExtensionRequestKind::activation;
  bool operator==(const ExtensionRequest&) const = default;
};

// One installed copy of the extension.
struct ExtensionProperties {
  std::string bundleVersion; // the version text, compared as text or parsed
  bool isEnabled = false;
  bool operator==(const ExtensionProperties&) const = default;
};

// How a request ended without error.
enum class ExtensionRequestResult { completed, willCompleteAfterReboot };

// What to do when an activation finds a copy installed.
enum class ExtensionReplacementAction { cancel, replace };

struct ExtensionServiceError {
  // The service's error domain and its codes that callers tell apart.
  static constexpr std::string_view domainName = "ExtensionServiceErrorDomain";
  static constexpr int extensionNotFound = 4;
  static constexpr int requestCanceled = 11;

  std::string domain{domainName};
  int code = 0;
  std::string localizedDescription;
};

std::string describe(ExtensionRequestResult result);

class ExtensionServiceDelegate {
public:
  virtual ~ExtensionServiceDelegate() = default;
  // Asked during an activation that finds `existing` installed; the answer
  // `cancel` fails the request with requestCanceled.
  virtual ExtensionReplacementAction actionForReplacing(ExtensionRequest request, const ExtensionProperties& existing,
                                                        const ExtensionProperties& replacement) = 0;
  virtual void requestNeedsUserApproval(ExtensionRequest request) = 0;
  virtual void requestDidFinish(ExtensionRequest request, ExtensionRequestResult result) = 0;
  virtual void requestDidFail(ExtensionRequest request, const ExtensionServiceError& error) = 0;
  // The installed copies (empty: none).
  virtual void requestFoundProperties(ExtensionRequest request, const std::vector<ExtensionProperties>& properties) = 0;
  // The administrator step for `request`, an activation waiting for
  // approval, did not make the kernel side ready; the activation keeps
  // waiting (the camera daemon itself is installed and runs).
  virtual void approvalStepFailed(ExtensionRequest request, const ExtensionServiceError& error) = 0;
};

class ExtensionService {
public:
  virtual ~ExtensionService() = default;
  // Submits a request about the extension `identifier`; its answers go to
  // `delegate` while it exists. Never fails at once: failures are answers.
  virtual ExtensionRequest submit(ExtensionRequestKind kind, std::string_view identifier,
                                  std::weak_ptr<ExtensionServiceDelegate> delegate) = 0;
  // Starts the administrator step that makes the kernel side ready; when it
  // succeeds, the activation waiting for approval finishes (when it fails,
  // that activation keeps waiting and its delegate hears why). Returns false
  // when the step cannot be started at all.
  virtual bool runApprovalStep() = 0;
  // The kernel side may have become ready without the administrator step (the
  // module loaded by modprobe, at boot, by its package): if it is, the
  // activation waiting for approval finishes as after the step. Nothing
  // happens while none waits or the kernel side still needs an administrator.
  virtual void kernelSideMayBeReady() = 0;
};

} // namespace lanternfly
