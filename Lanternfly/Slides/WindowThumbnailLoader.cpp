/*
 * Spreads a list of screenshot jobs over a fixed set of serial worker queues. load() builds the
 * list and gives each worker one job; each capture posts its answer to the main thread, which
 * stores the image and hands the same worker the next job. A load so drives itself from its own
 * answers until the list is used up or it is cancelled. Between answers only current_ keeps a load
 * alive, so once it is replaced or the loader is destroyed, late answers find nothing to act on.
 */
#include "Lanternfly/Slides/WindowThumbnailLoader.h"

#include <string>

namespace lanternfly {

using WindowPickerView::RowID;

// One load's state: touched on the main thread only (the workers see only
// their job and hand the answer back through the executor).
struct WindowThumbnailLoader::Load {
  std::vector<Job> jobs;
  size_t next = 0;
  int running = 0;
  bool cancelled = false;
  bool done = false;
  Store store;
  std::function<void()> finished;
};

WindowThumbnailLoader::WindowThumbnailLoader(std::shared_ptr<platform::ScreenCaptureBackend> backend,
                                             platform::MainExecutor& main)
    : backend_(std::move(backend)), main_(main) {
  for (int i = 0; i < maxInFlight; ++i) {
    workers_.push_back(
        std::make_unique<platform::SerialQueue>("studio.quillmere.Lanternfly.windowThumbnails." + std::to_string(i)));
  }
}

WindowThumbnailLoader::~WindowThumbnailLoader() {
  cancel();
  for (auto& w : workers_) {
    w->shutdown();
  }
}

void WindowThumbnailLoader::cancel() {
  if (current_) {
    current_->cancelled = true;
  }
}

void WindowThumbnailLoader::load(const std::vector<WindowPickerView::DisplayEntry>& displays,
                                 const std::vector<WindowPickerView::WindowEntry>& windows, Store store,
                                 std::function<void()> finished) {
  cancel();
  auto load = std::make_shared<Load>();
  load->store = std::move(store);
  load->finished = std::move(finished);
  for (const auto& d : displays) {
    load->jobs.push_back({RowID::display(d.display.displayID),
                          platform::CaptureFilter::display(d.display.displayID, d.excludingApplications)});
  }
  for (const auto& w : windows) {
    load->jobs.push_back({RowID::window(w.window.windowID), platform::CaptureFilter::window(w.window.windowID)});
  }
  current_ = load;
  if (load->jobs.empty()) {
    load->done = true;
    if (load->finished) {
      load->finished();
    }
    return;
  }
  // With six jobs, workers 0 to 3 take jobs 0 to 3, and jobs 4 and 5 wait for the first two
  // answers. With two jobs, two workers stay idle.
  for (size_t worker = 0; worker < workers_.size() && load->next < load->jobs.size(); ++worker) {
    startNext(load, worker);
  }
}

void WindowThumbnailLoader::startNext(const std::shared_ptr<Load>& load, size_t worker) {
  const Job job = load->jobs[load->next++];
  ++load->running;
  // Held weakly so that a capture in progress does not keep a dropped load alive; the answer has
  // to lock it before it touches the loader.
  std::weak_ptr<Load> weak = load;
  workers_[worker]->async([this, job, weak, worker] {
    const platform::CaptureConfiguration config{thumbnailWidth, thumbnailHeight, 0};
    auto shot = backend_->screenshot(job.filter, config);
    platform::ImageRef image = shot.ok() ? shot.value() : nullptr;
    main_.post([this, weak, worker, row = job.row, image = std::move(image)] {
      auto load = weak.lock();
      if (!load || load->done) {
        return; // the loader or its load is gone
      }
      --load->running;
      if (image && load->store) {
        load->store(row, image);
      }
      // Worked out after the store callback, so a cancel() made from inside that callback already
      // prevents the next capture.
      const bool more = !load->cancelled && load->next < load->jobs.size();
      if (more) {
        startNext(load, worker);
      } else if (load->cancelled || load->running == 0) {
        load->done = true;
        if (load->finished) {
          load->finished();
        }
      }
    });
  });
}

} // namespace lanternfly
