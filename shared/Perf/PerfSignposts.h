#pragma once
// Performance intervals of the operations that bound the frame rate (the
// composite pass, the 3D render and the 3D tick), one signpost log per
// category under the subsystem "studio.quillmere.Lanternfly.perf".
//
// Thread-safe: begin, end and interval may be called from any thread at once.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lanternfly::platform {
class SignpostLog;
}

namespace lanternfly {

class PerfSignposts final {
public:
  PerfSignposts() = delete;

  enum class Category { model3DRender, model3DTick, compositorComposite, twoHandProcess };

  // "model3d-render", "model3d-tick", "compositor-composite", "twohand-process".
  static std::string_view rawValue(Category category);
  // Exact, case-sensitive match of a raw value; nothing for any other text.
  static std::optional<Category> category(std::string_view rawValue);

  // Read by every begin and end; nothing in the system turns it off.
  static inline std::atomic<bool> enabled{true};

  static constexpr uint64_t invalidId = 0;

  // Opens an interval named `name` (a compile-time constant). Returns a fresh
  // identifier, or invalidId when signposts are disabled.
  static uint64_t begin(Category category, const char* name);
  // Closes the interval `id`; nothing when disabled or `id` is invalidId.
  static void end(Category category, uint64_t id, const char* name);

  // Runs `work` inside an interval; the interval ends whether `work` returns
  // or throws, and the result or the exception passes through unchanged.
  template <class Work> static auto interval(Category category, const char* name, Work&& work) {
    struct Closer {
      Category category;
      uint64_t id;
      const char* name;
      ~Closer() { end(category, id, name); }
    } closer{category, begin(category, name), name};
    return work();
  }

  // The category's log, made on first use and kept for the process.
  static const platform::SignpostLog& log(Category category);
};

} // namespace lanternfly
