// Makes vyx packets, cabinet configurations (".cfg") and mode archives
// ("Mode.zip") in code, for tests, seeds and benchmarks: no binary fixtures.
//
//   Packet p = MakePacket("Demo", {MakeCfg("Panel")});
//   std::string vyx = p.Build();            // both layers, the test passwords
//   PacketSettings s = TestSettings();      // the settings that read it
//
// Each part can be bent for a failure case: raw JSON texts in place of the
// records, plain entries among encrypted ones, extra or renamed entries, and
// entries with hand-made headers (RawZip).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/common/packet_settings.h"

namespace testsupport::cabinet {

namespace cp = pylora::cabinetpacket;

// The passwords of the packets tests make.
inline constexpr std::string_view kOuterPassword = "test-Outer#1";
inline constexpr std::string_view kInnerPassword = "test-Inner%2";
cp::PacketSettings TestSettings(cp::ZipLimits limits = {});

// One entry of an archive.
struct ZipItem {
  ZipItem(std::string name, std::string data, bool encrypt = true, bool deflate = true,
          std::optional<uint32_t> mode = std::nullopt)
      : name(std::move(name)), data(std::move(data)), encrypt(encrypt), deflate(deflate), mode(mode) {}
  std::string name;
  std::string data;
  bool encrypt;  // under the archive's password, when it has one
  bool deflate;
  std::optional<uint32_t> mode;
};
std::string MakeZip(const std::vector<ZipItem>& items, std::string_view password = {});

// An entry written by hand: its header's sizes and CRC as given, its data
// already compressed (method 8) or stored (method 0). Sizes of 4 GiB and
// more get a zip64 record.
struct RawZipItem {
  std::string name;
  uint16_t method = 8;
  uint32_t crc = 0;
  uint64_t declaredSize = 0;
  std::string compressed;
};
std::string MakeRawZip(const std::vector<RawZipItem>& items);

// Raw deflate data that inflates to `size` zero bytes, made quickly from
// one repeated block (a few KiB per GiB), with its CRC-32.
struct ZeroStream {
  std::string compressed;
  uint32_t crc = 0;
};
ZeroStream DeflatedZeros(uint64_t size);

// Deterministic bytes that do not compress.
std::string NoiseBytes(size_t size, uint32_t seed = 1);

// A mode description.
cp::ModeFile MakeMode(uint8_t id, const std::string& name, bool selected = false,
                      const std::vector<std::string>& frameRates = {});

// "Mode.zip": its config.json and mode data files.
struct ModeZip {
  cp::ModeFileInfo info;
  std::optional<std::string> configText;  // raw config.json in place of info; "" leaves it out
  std::vector<ZipItem> files;
  std::string Build() const;
};

// A ".cfg" archive: its config.json, binaries and "Mode.zip".
struct Cfg {
  cp::CabinetConfig config;
  std::optional<std::string> configText;  // raw config.json in place of config; "" leaves it out
  std::vector<ZipItem> files;
  std::optional<std::string> modeZip;
  std::string Build() const;
  const std::string& Name() const { return config.Base.Name; }
};

// A configuration named `name`: files "<name>.rcfgx2" and "<name>.bin"
// listed and present, and with modes also "Mode.zip".
Cfg MakeCfg(const std::string& name, const std::vector<cp::ModeFile>& modes = {});

// A packet: the manifest, "manufacturer.json", the configurations and
// firmware entries of the inner layer, wrapped as "package".
struct Packet {
  cp::VyxInfo manifest;
  std::optional<std::string> manifestText;  // raw manifest.json in place of manifest; "" leaves it out
  std::optional<std::string> manufacturerText;  // none leaves manufacturer.json out
  std::vector<ZipItem> inner;  // ".cfg" and firmware entries
  std::string outerName = "package";
  std::vector<ZipItem> extraOuter;  // more entries of the outer layer

  void AddCfg(const Cfg& cfg) { inner.push_back({cfg.Name() + ".cfg", cfg.Build()}); }
  std::string Inner(std::string_view innerPassword = kInnerPassword) const;
  std::string Build(std::string_view outerPassword = kOuterPassword,
                    std::string_view innerPassword = kInnerPassword) const;
};

// A format 3 manifest of the name and date with one cabinet per
// configuration (its firmware "<name>_fw.zip"), and the packet holding them
// with a one-entry manufacturer list.
cp::VyxInfo MakeManifest(const std::string& packName, const std::string& date, const std::vector<Cfg>& cfgs,
                         int64_t formatVersion = 3);
Packet MakePacket(const std::string& packName, const std::vector<Cfg>& cfgs,
                  const std::string& date = "20240102030405");

// The XML document of an rcfgx file. Texts are put in as they are (no
// escaping), so a test can place markup of its own.
struct RcfgxDoc {
  std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  std::string root = "RcfgxFile";
  std::string chipCode = "33";
  // Text directly inside DriverChipType, as older files name the chip.
  std::string driverChipText;
  std::string pixCols = "96";
  std::string pixRows = "48";
  std::string decType = "Decode138";
  std::string dataGroup = "2";
  std::string dataDirect = "1";
  std::string oePolarity = "0";
  std::string scanType = "Scan_16";
  std::string width = "192";
  std::string height = "384";
  std::string weight = "8kg";
  std::string power = "100W";
  std::string version = "V1.2.3";
  std::string extra;  // more markup inside the root
  std::string Xml() const;
};

// An rcfgx file: a plain archive holding the document under `entry`.
std::string MakeRcfgx(const std::string& xml, const std::string& entry = "Cabinet.xml");

}  // namespace testsupport::cabinet
