// Writes the seed archives of the upgradearchive fuzz harness into the
// folder given as argument (fuzz/corpus/upgradearchive).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/cabinetpacket/packet_builder.h"

int main(int argc, char** argv) {
  using namespace testsupport::cabinet;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  write("cfg.zip", MakeZip({{"Panel.bin", "bin"}, {"config.json", "{}"}, {"sub/Extra.bin", "extra"}}));
  write("image.zip", MakeZip({{"fw/", "", false, false}, {"fw/x.zip", "zip"}, {"x.ini", "ini", true, false}}));
  write("climb.zip", MakeZip({{"a.bin", "a"}, {"../x.bin", "x"}}));
  write("name", "a/../../x.bin");
  return 0;
}
