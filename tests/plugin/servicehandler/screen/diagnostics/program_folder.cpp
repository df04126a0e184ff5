// The program folder every test of the binary runs in: the component reads
// the runtime file and copies the report's static files from there, and
// writes under the data folder given by PYLORA_DATA_DIR.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pylora::diagtest {

class ProgramFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    testsupport::WriteText(dir_.Path() / "config/server/runtime.toml", "[PyloraPath]\n  ProgramName = \"pylora\"\n");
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
