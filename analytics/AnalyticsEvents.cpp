/*
 * Builds analytics records as a fixed event name plus a JSON object of properties, leaving sending
 * to the caller. The builders share no state and can be called in any order. Arguments go into the
 * object as given, with their JSON types kept, so counts and durations stay integers and flags
 * stay booleans; the file extension is the exception, being normalised first.
 */
#include "analytics/AnalyticsEvents.h"

#include <algorithm>
#include <cctype>

namespace lanternfly::AnalyticsEvents {

AnalyticsEvent appLaunched(bool isFirstLaunch, const std::string& osVersion) {
  return {"app_launched", {{"is_first_launch", isFirstLaunch}, {"os_version", osVersion}}};
}

AnalyticsEvent virtualCameraSelected(const std::string& sessionID) {
  return {"virtual_camera_selected", {{"session_id", sessionID}}};
}

AnalyticsEvent virtualCameraReleased(const std::string& sessionID, int64_t durationMS) {
  return {"virtual_camera_released", {{"session_id", sessionID}, {"session_duration_ms", durationMS}}};
}

AnalyticsEvent extensionAuthorized(bool isFirstTime) {
  return {"extension_authorized", {{"is_first_time", isFirstTime}}};
}

AnalyticsEvent gestureFired() { return {"gesture_fired", {{"gesture_type", "pinch"}}}; }

AnalyticsEvent sourceAdded(const std::string& sourceType, int64_t slideCount, bool isWelcomeDeck,
                           const std::string& fileExtension) {
  std::string extension = fileExtension;
  // Works on a copy because the parameter is const: "PDF" becomes "pdf", and an empty extension
  // stays empty. The lambda takes unsigned char because std::tolower is undefined for negative
  // values, which a plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {"source_added",
          {{"source_type", sourceType},
           {"slide_count", slideCount},
           {"is_welcome_deck", isWelcomeDeck},
           {"source_file_extension", extension}}};
}

AnalyticsEvent slideAdvanced(const std::string& trigger, const std::string& sourceType, int64_t currentSlideIndex,
                             int64_t totalSlides) {
  return {"slide_advanced",
          {{"trigger", trigger},
           {"source_type", sourceType},
           {"current_slide_index", currentSlideIndex},
           {"total_slides", totalSlides}}};
}

} // namespace lanternfly::AnalyticsEvents
