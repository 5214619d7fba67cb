// The daemon looks for the v4l2loopback device again when video nodes appear
// (the module was loaded after the daemon started) and when asked with PROBE,
// so STATUS tells the truth without a restart. Runs the real CameraDaemon in
// this process against a fake sysfs and /dev.

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraDaemon.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;

void writeText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

class V4l2ReprobeTest : public ::testing::Test {
protected:
  void SetUp() override {
    writeText(sys() / "class/video4linux/video0/name", "Integrated Camera");
    std::filesystem::create_directories(dev());
    CameraDaemonOptions options{.publishers = {"v4l2"}, .sysRoot = sys(), .devRoot = dev()};
    std::promise<CameraDaemon*> started;
    thread_ = std::thread([&started, options] {
      try {
        CameraDaemon daemon(options);
        started.set_value(&daemon);
        daemon.run();
      } catch (...) {
        started.set_exception(std::current_exception());
      }
    });
    daemon_ = started.get_future().get();
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->loop().stop();
    }
    thread_.join();
  }
  std::filesystem::path sys() const { return runtime.root() / "sys"; }
  std::filesystem::path dev() const { return runtime.root() / "dev"; }
  std::string v4l2Reason(const char* request = "STATUS") {
    auto s = nlohmann::json::parse(ControlClient::request(runtime.camera() / wire::controlSocketName, request));
    for (const auto& p : s.at("publishers")) {
      if (p.at("name") == "v4l2loopback") {
        return p.at("reason");
      }
    }
    return "not listed";
  }
  // The module is loaded with our device as video5 (no node yet).
  void loadModule() {
    std::filesystem::create_directories(sys() / "module/v4l2loopback");
    writeText(sys() / "class/video4linux/video5/name", "Lanternfly");
  }

  test::TempRuntimeDir runtime;
  std::thread thread_;
  CameraDaemon* daemon_ = nullptr;
};

TEST_F(V4l2ReprobeTest, AVideoNodeAppearingMakesTheDaemonLookAgain) {
  EXPECT_NE(v4l2Reason().find("not loaded"), std::string::npos);
  loadModule();
  writeText(dev() / "video5", ""); // not a device: the daemon now says so
  std::string reason;
  for (int i = 0; i < 500; ++i) {
    reason = v4l2Reason();
    if (reason.find("not loaded") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(reason.find((dev() / "video5").string()), std::string::npos) << reason;
}

TEST_F(V4l2ReprobeTest, PROBELooksAgainAndAnswersWithTheStatus) {
  EXPECT_NE(v4l2Reason().find("not loaded"), std::string::npos);
  loadModule(); // no node appears: only the request makes the daemon look
  std::string reason = v4l2Reason("PROBE");
  EXPECT_NE(reason.find("cannot open " + (dev() / "video5").string()), std::string::npos) << reason;
  EXPECT_EQ(v4l2Reason(), reason);
}

} // namespace
} // namespace lanternfly
