#pragma once
// Stands in for a publisher that could not start, so STATUS still lists it
// with the reason. Drops every frame.

#include <string>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"

namespace lanternfly {

class UnavailablePublisher final : public FramePublisher {
public:
  UnavailablePublisher(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
  std::string_view name() const override { return name_; }
  void publish(const VideoFrameView&, int64_t) override {}
  PublisherStatus status() const override { return {.name = name_, .enabled = false, .reason = reason_}; }

private:
  const std::string name_;
  const std::string reason_;
};

} // namespace lanternfly
