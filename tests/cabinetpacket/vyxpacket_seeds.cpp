// Writes the seed packets of the vyxpacket fuzz harness into the folder
// given as argument (fuzz/corpus/vyxpacket).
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
  write("full.vyx",
        MakePacket("Seed", {MakeCfg("Panel", {MakeMode(1, "Normal", true, {"60", "120"})}), MakeCfg("Side")}).Build());
  Packet old = MakePacket("Old", {MakeCfg("Panel")});
  old.manifest.FormatVersion = 1;
  old.manifest.Package.Desc.Date = "2021/3/5 9:07:3";
  old.manufacturerText.reset();
  write("format1.vyx", old.Build());
  Packet bare = MakePacket("Bare", {});
  bare.inner.push_back({"Broken.cfg", "not a zip"});
  write("brokencfg.vyx", bare.Build());
  return 0;
}
