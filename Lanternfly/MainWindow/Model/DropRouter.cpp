/*
 * Picks one file from a drop by running up to four searches over the whole list, one per kind in
 * order of priority, and hands the first match to the routes. Extensions are worked out once up
 * front and share their index with the files. Only the extension is looked at, not the content.
 */
#include "Lanternfly/MainWindow/Model/DropRouter.h"

#include <algorithm>
#include <functional>

#include "Lanternfly/Slides/ImageSlideSource.h"
#include "shared/Documents/LanternflySpatialFormat.h"

namespace lanternfly {

std::string DropRouter::lowerCasedExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // Only A to Z are changed, so the result does not depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return extension;
}

bool DropRouter::handleDrop(const std::vector<std::filesystem::path>& files, bool shiftHeld) {
  if (files.empty()) return false;
  std::vector<std::string> extensions;
  extensions.reserve(files.size());
  for (const auto& file : files) extensions.push_back(lowerCasedExtension(file));
  // Each pass walks the whole list before the next one starts.
  const auto first = [&](const std::function<bool(const std::string&)>& matches) -> const std::filesystem::path* {
    for (size_t i = 0; i < files.size(); ++i) {
      if (matches(extensions[i])) return &files[i];
    }
    return nullptr;
  };
  // Priority beats position: for "a.png", "b.pdf" the PDF is taken and the picture is ignored.
  if (const auto* pdf = first([](const std::string& e) { return e == "pdf"; })) {
    shiftHeld ? routes_.loadLivePDF(*pdf) : routes_.loadOnDeckPDF(*pdf);
    return true;
  }
  const auto& images = ImageSlideSource::supportedExtensions();
  if (const auto* image = first([&](const std::string& e) { return images.count(e) > 0; })) {
    shiftHeld ? routes_.loadLiveImage(*image) : routes_.loadOnDeckImage(*image);
    return true;
  }
  if (const auto* model = first([](const std::string& e) { return LanternflySpatialFormat::isAccepted(e); })) {
    routes_.requestModel3DLoad(*model);
    return true;
  }
  // Reached only when nothing usable was found, so a rejected model beside a PDF raises no alert.
  if (const auto* rejected = first([](const std::string& e) { return LanternflySpatialFormat::isRejected(e); })) {
    routes_.showAlert(rejectedModelMessage, rejected->filename().string() + rejectedModelInformativeSuffix);
    return false;
  }
  routes_.refuse(files.front(), unsupportedFileReason);
  return false;
}

} // namespace lanternfly
