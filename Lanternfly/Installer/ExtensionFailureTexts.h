#pragma once
// The texts a failed activation carries on this system, and the remedy the
// interface shows beside each.
//
// Thread-safe (constants and a pure function).

#include <string>
#include <string_view>

namespace lanternfly::ExtensionFailureTexts {

inline constexpr std::string_view authenticationDismissed = "Authentication was dismissed.";
// pkexec got no authorisation: no authentication agent runs to ask for the
// password, or the system refused it (or pkexec itself could not ask).
inline constexpr std::string_view noAuthenticationAgent =
    "No password prompt could be shown: no authentication agent is running in this session.";
inline constexpr std::string_view notAuthorized = "Lanternfly could not get permission to load the camera module.";
// Which of the two pkexec's output (exit code 127) tells of.
std::string_view notAuthorizedText(std::string_view pkexecOutput);
inline constexpr std::string_view moduleMissing = "The v4l2loopback-dkms package is not installed.";
inline constexpr std::string_view secureBootRejected = "Secure Boot rejected the camera module.";
inline constexpr std::string_view daemonDidNotStart = "The camera daemon did not start"; // ": <why>." follows
inline constexpr std::string_view serviceManagerSilent = "The service manager did not answer.";

// "The camera daemon did not start: <why>." (or without the reason).
std::string daemonDidNotStartBecause(std::string_view why);

inline constexpr std::string_view restartFailed = "The virtual camera stopped and could not be restarted";
// "The virtual camera stopped and could not be restarted: <why>."
std::string restartFailedBecause(std::string_view why);

// What the user can do about the failure `text`; "" for texts not listed here.
std::string_view remedy(std::string_view text);

} // namespace lanternfly::ExtensionFailureTexts
