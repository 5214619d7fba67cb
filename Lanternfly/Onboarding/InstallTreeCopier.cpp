/*
 * Copies an install tree in two passes. copy() takes the sorted relative paths from filesOf(),
 * writes each file to a hidden temporary beside its target, then renames them one by one. The
 * staged list connects the passes and tells the error paths which temporaries to remove.
 */
#include "Lanternfly/Onboarding/InstallTreeCopier.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTopFolders[] = {"bin", "lib", "libexec", "share"};
constexpr int kMaxDepth = 8;
constexpr const char* kTemporaryMarker = ".lf-relocating-";

// Ignores case and looks at the whole relative path, so lanternfly/icons/a.png matches through its
// folder. The unsigned char parameter matters because std::tolower is undefined for negative
// values other than EOF.
bool namesUs(const fs::path& relative) {
  std::string text = relative.string();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("lanternfly") != std::string::npos;
}

struct Staged {
  fs::path temporary;
  fs::path target;
};

void removeAll(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) {
    std::error_code ignored;
    fs::remove(s.temporary, ignored);
  }
}

std::string failure(const fs::path& relative, const fs::path& destination, const std::error_code& ec) {
  return fmt::format("\u201c{}\u201d couldn\u2019t be copied to \u201c{}\u201d: {}", relative.string(),
                     destination.string(), ec.message());
}

bool isDesktopEntry(const fs::path& relative) {
  return relative.parent_path() == fs::path("share/applications") && relative.extension() == ".desktop";
}

// A desktop entry names the executable by its absolute path: the copy names
// the copied executable, so the desktop's launcher starts the install it
// lists.
void copyDesktopEntry(const fs::path& from, const fs::path& to, const fs::path& source, const fs::path& destination,
                      std::error_code& ec) {
  std::ifstream in(from, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit, so it is reported here and not
  // copied as an empty entry.
  if (!in.good() && !in.eof()) {
    ec = std::make_error_code(std::errc::io_error);
    return;
  }
  // The closing slash limits the match to the whole folder name: /opt/a/bin/ does not match
  // /opt/a/bin2/x.
  const std::string oldBin = (source / "bin").string() + "/";
  const std::string newBin = (destination / "bin").string() + "/";
  // Resumes behind the inserted text. With source /usr and destination /home/u/usr the new path
  // contains the old one, and searching from the same place would never end.
  for (size_t at = text.find(oldBin); at != std::string::npos; at = text.find(oldBin, at + newBin.size())) {
    text.replace(at, oldBin.size(), newBin);
  }
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a late write error shows in the stream state tested next.
  out.close();
  if (!out) {
    ec = std::make_error_code(std::errc::io_error);
  }
}

} // namespace

bool InstallTreeCopier::isTemporaryName(const std::string& fileName) {
  return fileName.find(kTemporaryMarker) != std::string::npos;
}

std::vector<fs::path> InstallTreeCopier::filesOf(const fs::path& prefix) {
  std::vector<fs::path> files;
  for (const char* top : kTopFolders) {
    std::error_code ec;
    fs::path folder = prefix / top;
    // symlink_status does not follow links, so a top folder that is itself a link is skipped, as
    // is a missing one.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
      continue;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Depth starts at 0 inside the top folder; an entry at depth 8 is still considered, but a
      // folder there is not entered.
      if (it.depth() >= kMaxDepth) {
        it.disable_recursion_pending();
      }
      fs::file_status st = it->symlink_status(ec);
      if (ec || fs::is_directory(st)) {
        continue;
      }
      fs::path relative = it->path().lexically_relative(prefix);
      if ((fs::is_regular_file(st) || fs::is_symlink(st)) &&
          namesUs(it->path().lexically_relative(folder)) && !isTemporaryName(relative.filename().string())) {
        files.push_back(relative);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::string> InstallTreeCopier::copy(const fs::path& source, const fs::path& destination) {
  std::vector<fs::path> files = filesOf(source);
  // Without this check an empty list would pass through both loops and count as a successful copy.
  if (files.empty()) {
    return fmt::format("No Lanternfly files were found in \u201c{}\u201d.", source.string());
  }
  const std::string suffix = fmt::format("{}{}", kTemporaryMarker, ::getpid());
  std::vector<Staged> staged;
  for (const fs::path& relative : files) {
    fs::path target = destination / relative;
    // With process id 4321, bin/lanternfly is staged as bin/.lanternfly.lf-relocating-4321.
    // Sharing the target's folder lets the later rename replace the name without copying data.
    fs::path temporary = target.parent_path() / ("." + target.filename().string() + suffix);
    std::error_code ec, statusError;
    // A file cannot be renamed over a folder, so this is refused while the targets are still
    // untouched.
    if (fs::is_directory(fs::symlink_status(target, statusError))) {
      ec = std::make_error_code(std::errc::is_a_directory);
    } else {
      fs::create_directories(target.parent_path(), ec);
    }
    if (!ec) {
      // Clears a leftover of the same name, because copy_symlink fails if its target exists. The
      // removal's own error is dropped; the copy below reports what matters.
      fs::remove(temporary, ec);
      ec.clear();
      fs::path from = source / relative;
      // Tested first, so a link stays a link with its stored target unchanged, even when it is
      // named like a desktop entry.
      if (fs::is_symlink(fs::symlink_status(from, statusError))) {
        fs::copy_symlink(from, temporary, ec);
      } else if (isDesktopEntry(relative)) {
        copyDesktopEntry(from, temporary, source, destination, ec);
      } else {
        fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
      }
    }
    if (ec) {
      // The current temporary is not in the staged list yet, so it is removed separately.
      removeAll(staged);
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return failure(relative, destination, ec);
    }
    staged.push_back({temporary, target});
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    std::error_code ec;
    fs::rename(staged[i].temporary, staged[i].target, ec);
    if (ec) {
      // Checked above, so only a change made meanwhile lands here: the files
      // already renamed are the new version, the rest stay old.
      removeAll(std::vector<Staged>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
      return failure(staged[i].target.lexically_relative(destination), destination, ec);
    }
  }
  return std::nullopt;
}

} // namespace lanternfly
