// The program folder every test of the binary runs in: the component reads
// the runtime file and copies the report's static files from there, and
// writes under the data folder given by PYLORA_DATA_DIR; the web server,
// where a test starts one, listens on the runtime file's free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/free_port.h"

namespace pylora::diagtest {

namespace {
uint16_t gServerPort = 0;

using testsupport::FreePort;
}  // namespace

uint16_t ServerPort() { return gServerPort; }

class ProgramFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    gServerPort = FreePort();
    testsupport::WriteText(dir_.Path() / "config/server/runtime.toml",
                           fmt::format("[ServerPort]\n  HttpPort = {}\n[PyloraPath]\n  ProgramName = \"pylora\"\n",
                                       gServerPort));
    ::setenv("PYLORA_DATA_DIR", (dir_.Path() / "data").c_str(), 1);
    std::filesystem::current_path(dir_.Path());
  }

 private:
  testsupport::TempDir dir_;
};

namespace {
[[maybe_unused]] ::testing::Environment* const gFolder = ::testing::AddGlobalTestEnvironment(new ProgramFolder);
}

}  // namespace pylora::diagtest
