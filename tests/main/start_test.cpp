// The built program with its shipped configuration, asked from the moment it
// starts: a request is refused, or it gets the answer of the route it names.
// None gets the empty success of a server whose routes are not all in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "main/shipped_program.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadText;

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httpPort_ = testsupport::FreePort(SOCK_STREAM);
    testsupport::CopyShippedProgram(prog_, httpPort_, testsupport::FreePort(SOCK_DGRAM));
  }

  ChildProcess::Options Options() {
    ChildProcess::Options o;
    o.env = {{"PYLORA_DATA_DIR", (dir_.Path() / "data").string()}};
    o.cwd = dir_.Path().string();
    o.stderrPath = (dir_.Path() / "stderr.txt").string();
    return o;
  }

  testsupport::TempDir dir_;
  fs::path prog_ = dir_.Path() / "prog";
  uint16_t httpPort_ = 0;
};

TEST_F(StartTest, RequestsFromTheFirstMomentNeverGetAnEmptySuccess) {
  struct Answer {
    std::string target;
    int status;
    std::string body;
  };
  // The health route, and routes of a handler component and of the last
  // service in the start order, which answer a request without a body with
  // their own failure.
  const std::string targets[] = {"/health", "/api/v1/pylora/monitor/alarm-config/get",
                                 "/api/v1/pylora/cloud-version-info"};
  constexpr int kWanted = 40;
  std::mutex mu;
  std::vector<Answer> answers;
  std::atomic<int> served{0};
  const auto deadline = std::chrono::steady_clock::now() + 120s;

  ChildProcess program((prog_ / "pylora").string(), Options());
  std::vector<std::thread> askers;
  for (const std::string& target : targets) {
    askers.emplace_back([&, target] {
      // Connection attempts back to back from the start: the first one the
      // port accepts is sent at once.
      while (served.load() < kWanted && std::chrono::steady_clock::now() < deadline) {
        webtest::Response r = webtest::Fetch(httpPort_, "GET", target);
        if (r.status == 0) continue;  // refused: not open yet
        std::lock_guard lock(mu);
        answers.push_back({target, r.status, r.body});
        if (r.status != 503) served.fetch_add(1);
      }
    });
  }
  for (std::thread& t : askers) t.join();
  ASSERT_GE(served.load(), kWanted) << ReadText(dir_.Path() / "stderr.txt");
  for (const Answer& a : answers) {
    EXPECT_FALSE(a.status == 200 && a.body.empty()) << a.target << " answered 200 with an empty body";
  }

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(60s), 0);
}

}  // namespace
