// The built program with the configuration shipped beside it, copied into a
// test's folder and set to listen on the test's ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace testsupport {

// Copies the program and config/ to `prog`, with HTTP on `httpPort` and
// device discovery on `udpPort`.
inline void CopyShippedProgram(const std::filesystem::path& prog, uint16_t httpPort, uint16_t udpPort) {
  namespace fs = std::filesystem;
  fs::create_directories(prog);
  fs::copy_file(PYLORA_EXE, prog / "pylora");
  fs::copy(PYLORA_SOURCE_DIR "/config", prog / "config", fs::copy_options::recursive);
  WriteText(prog / "config/server/runtime.toml",
            fmt::format("[Protocol]\n  Version = \"V1.1\"\n[ServerPort]\n  HttpPort = {}\n  FtpPort = 1211\n"
                        "  DiscoveryPort = {}\n  ProfilingPort = 0\n[PyloraPath]\n  ProgramName = \"pylora\"\n",
                        httpPort, udpPort));
  const std::string vyx = ReadText(prog / "config/server/vyx.toml");
  WriteText(prog / "config/server/vyx.toml", std::regex_replace(vyx, std::regex("54622"), std::to_string(udpPort)));
}

}  // namespace testsupport
