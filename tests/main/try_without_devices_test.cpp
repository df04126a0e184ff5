// The README's "Try it without devices": its simulator command, as written
// there, against the built program with its shipped configuration; the
// devices it starts come online in the device list the README names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "main/shipped_program.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadText;

// The lines of the README's section `heading`, up to the next heading.
std::vector<std::string> Section(const std::string& readme, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(readme);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inside = line == "## " + heading;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The device records among the list's answer, wherever they stand in it.
void CollectDevices(const nlohmann::json& j, std::vector<nlohmann::json>* out) {
  if (j.is_object() && j.contains("ip") && j.contains("onlineStatus")) {
    out->push_back(j);
    return;
  }
  if (j.is_structured()) {
    for (const auto& item : j) CollectDevices(item, out);
  }
}

TEST(TryWithoutDevicesTest, TheReadmesSimulatedDevicesComeOnlineInTheDeviceList) {
  const std::vector<std::string> section =
      Section(ReadText(fs::path(PYLORA_SOURCE_DIR) / "README.md"), "Try it without devices");
  ASSERT_FALSE(section.empty()) << "README.md has no section \"Try it without devices\"";
  // The command: the indented line that runs scripts/sim-devices. The
  // script builds the program and runs it with its arguments; here the
  // built program runs with the same arguments, announcing to this test's
  // server (the README's server listens on the default port).
  std::vector<std::string> args;
  std::string listPath;
  for (const std::string& line : section) {
    std::vector<std::string> words = Words(line);
    if (line.rfind("    ", 0) == 0 && !words.empty() && words[0] == "scripts/sim-devices") {
      ASSERT_TRUE(args.empty()) << "two simulator commands";
      args.assign(words.begin() + 1, words.end());
    }
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:19000(/\S*device-list))"))) listPath = m[1];
  }
  ASSERT_FALSE(args.empty()) << "no scripts/sim-devices command in the section";
  ASSERT_FALSE(listPath.empty()) << "no device list address in the section";
  int count = 10;  // the program's default
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--count") count = std::stoi(args[i + 1]);
  }

  // The program with its shipped configuration, on ports of this test.
  testsupport::TempDir dir;
  const fs::path prog = dir.Path() / "prog";
  const uint16_t httpPort = testsupport::FreePort(SOCK_STREAM);
  const uint16_t udpPort = testsupport::FreePort(SOCK_DGRAM);
  testsupport::CopyShippedProgram(prog, httpPort, udpPort);
  ChildProcess::Options serverOptions;
  serverOptions.env = {{"PYLORA_DATA_DIR", (dir.Path() / "data").string()}};
  serverOptions.cwd = dir.Path().string();
  serverOptions.stderrPath = (dir.Path() / "server-stderr.txt").string();
  ChildProcess server((prog / "pylora").string(), serverOptions);
  ASSERT_TRUE(testsupport::WaitFor([&] { return webtest::Fetch(httpPort, "GET", "/health").status == 200; }, 60s))
      << ReadText(dir.Path() / "server-stderr.txt");

  ChildProcess::Options simOptions;
  simOptions.args = args;
  simOptions.args.insert(simOptions.args.end(), {"--port", std::to_string(udpPort)});
  simOptions.stdoutPath = (dir.Path() / "sim-stdout.txt").string();
  simOptions.stderrPath = (dir.Path() / "sim-stderr.txt").string();
  ChildProcess sim(PYLORA_SIM_DEVICES_EXE, simOptions);
  const std::string greeted = fmt::format("{0} of {0} devices have a channel from the server", count);
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return ReadText(dir.Path() / "sim-stdout.txt").find(greeted) != std::string::npos; }, 60s))
      << ReadText(dir.Path() / "sim-stdout.txt") << ReadText(dir.Path() / "sim-stderr.txt");

  // A device has its channel before its last probes and its entry in the
  // table: the list is asked again until every one is there, as a user
  // would run the README's curl again.
  webtest::Response list;
  std::vector<std::string> missing;
  const auto allOnline = [&] {
    list = webtest::Fetch(httpPort, "GET", listPath);
    if (list.status != 200) return false;
    std::vector<nlohmann::json> devices;
    CollectDevices(nlohmann::json::parse(list.body, nullptr, false), &devices);
    missing.clear();
    for (int i = 1; i <= count; ++i) {
      const std::string ip = fmt::format("127.0.1.{}", i);
      if (!std::any_of(devices.begin(), devices.end(),
                       [&](const nlohmann::json& d) { return d["ip"] == ip && d["onlineStatus"] == 1; })) {
        missing.push_back(ip);
      }
    }
    return missing.empty();
  };
  EXPECT_TRUE(testsupport::WaitFor(allOnline, 30s))
      << "not online: " << fmt::format("{}", fmt::join(missing, ", ")) << " in " << list.status << " " << list.body;

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(30s), 0);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(60s), 0);
}

}  // namespace
