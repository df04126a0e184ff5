// Writes the seeds of the rcfgx fuzz harness into the folder given as
// argument (fuzz/corpus/rcfgx): archives and bare documents.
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
  RcfgxDoc doc;
  write("cabinet.rcfgx", MakeRcfgx(doc.Xml()));
  RcfgxDoc older;
  older.chipCode = "";
  older.driverChipText = "MBI5754";
  write("older.rcfgx", MakeRcfgx(older.Xml()));
  write("noxml.rcfgx", MakeRcfgx(doc.Xml(), "Cabinet.XML"));
  RcfgxDoc odd;
  odd.declaration = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
  odd.width = " <![CDATA[1]]>&amp;&#65; ";
  odd.extra = "<Other><Width>2</Width></Other>";
  write("odd.xml", odd.Xml());
  write("plain.xml", doc.Xml());
  return 0;
}
