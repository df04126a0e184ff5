// The program folder of a test process, made once before its first test:
// the server's configuration file "config/server/runtime.toml" with free
// ports, the data folder (PYLORA_DATA_DIR) inside it, and the working folder
// set there, as the program finds them next to its executable.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/free_port.h"
#include "support/temp_dir.h"

namespace testsupport {

struct ProgramFolderOptions {
  bool discoveryPort = false;  // a UDP port for device discovery
  bool profilingPort = false;  // a TCP port for the profiling listener
  // A death test's child runs SetUp again: with this set, the HTTP port
  // goes to children in the named environment variable and a child takes
  // it from there.
  const char* httpPortVariable = nullptr;
};

class ProgramFolder : public ::testing::Environment {
 public:
  explicit ProgramFolder(ProgramFolderOptions options = {}) : options_(options) {}

  void SetUp() override {
    httpPort = PickHttpPort();
    if (options_.discoveryPort) discoveryPort = FreePort(SOCK_DGRAM);
    if (options_.profilingPort) profilingPort = FreePort(SOCK_STREAM);
    std::string ports = "[ServerPort]\n  HttpPort = " + std::to_string(httpPort) + "\n";
    if (discoveryPort != 0) ports += "  DiscoveryPort = " + std::to_string(discoveryPort) + "\n";
    if (profilingPort != 0) ports += "  ProfilingPort = " + std::to_string(profilingPort) + "\n";
    WriteText(dir.Path() / "config/server/runtime.toml", ports + "[PyloraPath]\n  ProgramName = \"pylora\"\n");
    ::setenv("PYLORA_DATA_DIR", (dir.Path() / "data").c_str(), 1);
    std::filesystem::current_path(dir.Path());
  }

  TempDir dir;
  uint16_t httpPort = 0;
  uint16_t discoveryPort = 0;  // 0: none in the file
  uint16_t profilingPort = 0;  // 0: none in the file

 private:
  uint16_t PickHttpPort() const {
    if (options_.httpPortVariable == nullptr) return FreePort(SOCK_STREAM);
    if (const char* p = std::getenv(options_.httpPortVariable)) return static_cast<uint16_t>(std::stoi(p));
    uint16_t port = FreePort(SOCK_STREAM);
    ::setenv(options_.httpPortVariable, std::to_string(port).c_str(), 1);
    return port;
  }

  ProgramFolderOptions options_;
};

// Registers a program folder with googletest, which owns it.
inline ProgramFolder* AddProgramFolder(ProgramFolderOptions options = {}) {
  return static_cast<ProgramFolder*>(::testing::AddGlobalTestEnvironment(new ProgramFolder(options)));
}

}  // namespace testsupport
