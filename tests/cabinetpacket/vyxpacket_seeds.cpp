// Writes the seed packets of the vyxpacket fuzz harness into the folder
// given as first argument (fuzz/corpus/vyxpacket), and with a second folder
// the seed mode archives of the modearchive harness (fuzz/corpus/modearchive).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/cabinetpacket/packet_builder.h"

int main(int argc, char** argv) {
  using namespace testsupport::cabinet;
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<mode archive folder>]\n", argv[0]);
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
  if (argc == 3) {
    std::filesystem::path modeDir(argv[2]);
    std::filesystem::create_directories(modeDir);
    auto writeMode = [&](const std::string& name, const ModeZip& zip) {
      std::ofstream(modeDir / name, std::ios::binary) << zip.Build();
    };
    ModeZip rates;
    rates.info.ModeFiles = {MakeMode(1, "Day", true, {"50", "60", "120"}), MakeMode(2, "Night"),
                            MakeMode(3, "Odd", false, {"fifty"})};
    rates.files = {{"Day\\50.bin", "day 50"}, {"Day\\120.tlvBin", "day 120"}, {"modes/Night.bin", "night"},
                   {"Day/60.bin", "slash"}};
    writeMode("rates.zip", rates);
    ModeZip gb;
    gb.info.ModeFiles = {MakeMode(1, "\xE4\xB9\x97", false, {"60"}), MakeMode(2, "\xE5\xB1\x8F")};
    gb.files = {{"\x81\x5C\\60.bin", "trail"}, {"\xC6\xC1.bin", "screen"}};
    writeMode("gb18030.zip", gb);
  }
  return 0;
}
