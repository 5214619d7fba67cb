#pragma once
// The answers of the control socket. DESCRIBE: the provider's, the device's
// and both streams' properties (source stream first, sink second), what the
// application's sink discovery matches on. STATUS: the daemon's version,
// whether a sink is bound and feeding, how many readers stream, and every
// publisher with the reason it is off.

#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

class CameraExtensionProviderSource;
struct PublisherStatus;

namespace ControlAnswers {

std::string describe(const CameraExtensionProviderSource& provider, std::string_view version);
std::string status(const CameraExtensionProviderSource& provider, std::string_view version, bool sinkBound,
                   const std::vector<PublisherStatus>& publishers);
// Answers one request; unknown requests get {"error": ...}.
std::string answer(std::string_view request, const CameraExtensionProviderSource& provider,
                   std::string_view version, bool sinkBound, const std::vector<PublisherStatus>& publishers);

} // namespace ControlAnswers
} // namespace lanternfly
