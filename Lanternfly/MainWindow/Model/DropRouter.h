#pragma once
// Where a drop on the main view goes: of the local files in one drop, the
// first PDF (anywhere in the list) wins, else the first image, else the first
// USD model; a model in another 3D format is refused with an alert naming the
// file. PDFs and images land on deck, or live with Shift held; a USD model
// goes to the 3D-model load flow either way. At most one file of a drop is
// taken. A drop with nothing of these kinds is refused with a notice naming
// its first file.
//
// Thread contract: main thread only.

#include <filesystem>
#include <string>
#include <vector>

namespace lanternfly {

// The receivers of a routed drop (main thread).
class DropRoutes {
public:
  virtual ~DropRoutes() = default;
  virtual void loadOnDeckPDF(const std::filesystem::path& file) = 0;
  virtual void loadLivePDF(const std::filesystem::path& file) = 0;
  virtual void loadOnDeckImage(const std::filesystem::path& file) = 0;
  virtual void loadLiveImage(const std::filesystem::path& file) = 0;
  virtual void requestModel3DLoad(const std::filesystem::path& file) = 0;
  // A modal alert; returns once it is closed.
  virtual void showAlert(const std::string& message, const std::string& informativeText) = 0;
  // The window's notice that `file` was not taken; `reason` in plain words.
  virtual void refuse(const std::filesystem::path& file, const std::string& reason) = 0;
};

class DropRouter final {
public:
  static constexpr const char* rejectedModelMessage = "Lanternfly only accepts USD files";
  static constexpr const char* rejectedModelInformativeSuffix =
      " is in a 3D format Lanternfly doesn't currently support. Export your model to USD (.usdz, .usda, .usdc, or "
      ".usd) in your modeling tool and try again.";
  static constexpr const char* unsupportedFileReason = "Lanternfly opens PDF documents, pictures and USD models";

  explicit DropRouter(DropRoutes& routes) : routes_(routes) {}

  // `files` in the order the drop delivered them (local files only);
  // `shiftHeld` is read once, at the drop, for the whole drop. True when a
  // file was taken.
  bool handleDrop(const std::vector<std::filesystem::path>& files, bool shiftHeld);

  // The extension after the last dot of the file name, lower-cased ("" for
  // none): "archive.tar.gz" -> "gz", "Deck.PDF" -> "pdf".
  static std::string lowerCasedExtension(const std::filesystem::path& file);

private:
  DropRoutes& routes_;
};

} // namespace lanternfly
