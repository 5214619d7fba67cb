#pragma once
// Opening a dropped or chosen file as slides, with the reason when it cannot
// be, and the line the window shows for that: the file's name and, in plain
// words, why ("Could not open notes.pdf: the file is empty.").
//
// Main thread (opening reads the file there); the texts are pure.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Lanternfly/Slides/ImageSlideSource.h"
#include "platform/SerialQueue.h"
#include "shared/Slides/PDFSlideSource.h"

namespace lanternfly {

// Nothing, with `whyNot` set, when the file is not a PDF with pages.
std::unique_ptr<PDFSlideSource> openPdfSlides(const std::filesystem::path& file, platform::MainExecutor& completions,
                                              std::string& whyNot);
// Nothing, with `whyNot` set, when the file does not decode to a picture.
std::unique_ptr<ImageSlideSource> openImageSlide(const std::filesystem::path& file,
                                                 platform::MainExecutor& completions, std::string& whyNot);

// A reason as the opening layers give it (written for the log) in plain words.
std::string plainLoadFailureReason(std::string_view reason);
// "Could not open <file name>: <plain reason>."
std::string loadFailureText(const std::filesystem::path& file, std::string_view reason);

} // namespace lanternfly
