// The built program with its shipped configuration and simulated devices
// that hold a site's project: as they come online the program's project
// index files them, so a request for a whole screen reaches every device
// that carries the screen; the file log holds no debug lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "main/shipped_program.h"
#include "support/child_process.h"
#include "support/devicesim/project_api.h"
#include "support/devicesim/sim_device.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::ReadText;
using testsupport::WaitFor;

constexpr const char* kScreenPath = "/api/v1/screen/info";

size_t Arrived(const devicesim::SimDevice& device) {
  std::vector<devicesim::RecordedRequest> seen = device.Requests();
  return static_cast<size_t>(
      std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.method == "GET" && r.path == kScreenPath; }));
}

TEST(SiteProjectTest, TheDevicesOfAScreenAreIndexedAndTheFileLogHasNoDebugLines) {
  testsupport::TempDir dir;
  const fs::path prog = dir.Path() / "prog";
  const fs::path data = dir.Path() / "data";
  const uint16_t httpPort = testsupport::FreePort(SOCK_STREAM);
  const uint16_t udpPort = testsupport::FreePort(SOCK_DGRAM);
  testsupport::CopyShippedProgram(prog, httpPort, udpPort);
  ChildProcess::Options options;
  options.env = {{"PYLORA_DATA_DIR", data.string()}};
  options.cwd = dir.Path().string();
  options.stderrPath = (dir.Path() / "stderr.txt").string();
  ChildProcess server((prog / "pylora").string(), options);
  ASSERT_TRUE(WaitFor([&] { return webtest::Fetch(httpPort, "GET", "/health").status == 200; }, 90s))
      << ReadText(dir.Path() / "stderr.txt");

  // Three controllers of one large screen; the first has the lowest serial.
  const devicesim::ProjectLayout site = devicesim::SiteProject(7);
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  for (int i = 1; i <= 3; ++i) {
    auto& d = devices.emplace_back(std::make_unique<devicesim::SimDevice>(
        devicesim::SimDevice::Options{fmt::format("127.0.4.{}", i), 0}));
    ASSERT_FALSE(d->Start());
    devicesim::Identity id;
    id.sn = fmt::format("SN-SITE-{}", i);
    id.mac = fmt::format("02:00:00:00:74:{:02x}", i);
    d->ServeDiscovery(id);
    devicesim::ServeProject(*d, site);
    d->On("GET", kScreenPath, devicesim::Answer::Envelope(0, "ok", fmt::format("\"{}\"", i)));
  }
  const auto call = [&] {
    return webtest::Fetch(httpPort, "GET", kScreenPath,
                          {{"Device-Key", devices[0]->Key()}, {"Check-Minsn-Screenid-Key", site.screens[0].id}});
  };
  // Devices announce themselves again and again until they are online; a
  // copy of a whole screen's request reaches the devices the index lists
  // for the screen.
  auto last = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (std::chrono::steady_clock::now() - last < 200ms) return false;
        last = std::chrono::steady_clock::now();
        for (auto& d : devices) (void)d->Announce(udpPort);
        (void)call();
        return std::all_of(devices.begin(), devices.end(), [](const auto& d) { return Arrived(*d) > 0; });
      },
      60s));
  std::vector<size_t> before;
  for (auto& d : devices) before.push_back(Arrived(*d));
  webtest::Response r = call();
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, R"({"code":0,"message":"ok","data":"3"})");
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(Arrived(*devices[i]), before[i] + 1) << i;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(60s), 0);
  const std::string log = ReadText(data / "pylora/log/pylora.log");
  for (auto& d : devices) EXPECT_THAT(log, HasSubstr(fmt::format("Project handle {} online", d->Key())));
  EXPECT_THAT(log, HasSubstr("] [INFO] "));
  EXPECT_THAT(log, Not(HasSubstr("] [DEBUG] ")));
  EXPECT_THAT(log, Not(HasSubstr("getProjectInfo request failed")));
}

}  // namespace
