#include "support/cabinetpacket/packet_builder.h"

#include <zlib.h>

#include <cstdlib>

#include "cabinetpacket/internal/common/zip_archive.h"
#include "common/json/json.h"

namespace testsupport::cabinet {

namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// Text of an optional raw document, or of the record.
template <class T>
std::optional<std::string> DocumentText(const std::optional<std::string>& raw, const T& record) {
  if (!raw) return pylora::json::Encode(record);
  if (raw->empty()) return std::nullopt;
  return *raw;
}

}  // namespace

cp::PacketSettings TestSettings(cp::ZipLimits limits) {
  cp::PacketSettings s;
  s.outerPassword = cp::Secret(std::string(kOuterPassword));
  s.innerPassword = cp::Secret(std::string(kInnerPassword));
  s.limits = limits;
  return s;
}

std::string MakeZip(const std::vector<ZipItem>& items, std::string_view password) {
  cp::ZipWriter writer(password);
  for (const ZipItem& item : items) {
    cp::ZipEntryOptions options;
    options.encrypt = item.encrypt;
    options.deflate = item.deflate;
    options.unixMode = item.mode;
    if (vyx::Error err = writer.Add(item.name, item.data, options)) std::abort();
  }
  auto bytes = writer.Finish();
  if (!bytes.ok()) std::abort();
  return std::move(bytes.value());
}

std::string MakeRawZip(const std::vector<RawZipItem>& items) {
  std::string out, dir;
  for (const RawZipItem& item : items) {
    bool zip64 = item.declaredSize >= 0xFFFFFFFFull;
    std::string extra;
    if (zip64) {
      Put16(extra, 1);
      Put16(extra, 8);
      Put64(extra, item.declaredSize);
    }
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t size32 = zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(item.declaredSize);
    Put32(out, 0x04034b50);
    Put16(out, zip64 ? 45 : 20);
    Put16(out, 0);
    Put16(out, item.method);
    Put32(out, 0);  // time and date
    Put32(out, item.crc);
    Put32(out, static_cast<uint32_t>(item.compressed.size()));
    Put32(out, size32);
    Put16(out, static_cast<uint16_t>(item.name.size()));
    Put16(out, static_cast<uint16_t>(extra.size()));
    out += item.name;
    out += extra;
    out += item.compressed;

    Put32(dir, 0x02014b50);
    Put16(dir, zip64 ? 45 : 20);
    Put16(dir, zip64 ? 45 : 20);
    Put16(dir, 0);
    Put16(dir, item.method);
    Put32(dir, 0);
    Put32(dir, item.crc);
    Put32(dir, static_cast<uint32_t>(item.compressed.size()));
    Put32(dir, size32);
    Put16(dir, static_cast<uint16_t>(item.name.size()));
    Put16(dir, static_cast<uint16_t>(extra.size()));
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0);
    Put32(dir, offset);
    dir += item.name;
    dir += extra;
  }
  uint32_t dirOffset = static_cast<uint32_t>(out.size());
  out += dir;
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, static_cast<uint16_t>(items.size()));
  Put16(out, static_cast<uint16_t>(items.size()));
  Put32(out, static_cast<uint32_t>(dir.size()));
  Put32(out, dirOffset);
  Put16(out, 0);
  return out;
}

ZeroStream DeflatedZeros(uint64_t size) {
  constexpr size_t kBlock = 1 << 20;
  const std::string zeros(kBlock, '\0');
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  auto run = [&](size_t n, int flush) {
    std::string out(deflateBound(&z, n) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  ZeroStream s;
  uint64_t blocks = size / kBlock;
  // After a full flush a block needs nothing before it, so one block's
  // output can stand for every later one.
  std::string first = blocks > 0 ? run(kBlock, Z_FULL_FLUSH) : std::string();
  std::string repeated = blocks > 1 ? run(kBlock, Z_FULL_FLUSH) : std::string();
  s.compressed.reserve(first.size() + repeated.size() * (blocks > 1 ? blocks - 1 : 0) + 64);
  s.compressed += first;
  for (uint64_t i = 1; i < blocks; ++i) s.compressed += repeated;
  s.compressed += run(static_cast<size_t>(size % kBlock), Z_FINISH);
  deflateEnd(&z);
  uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kBlock);
  uLong crc = 0;
  for (uint64_t i = 0; i < blocks; ++i) crc = crc32_combine(crc, blockCrc, kBlock);
  size_t rest = static_cast<size_t>(size % kBlock);
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(rest)), rest);
  s.crc = static_cast<uint32_t>(crc);
  return s;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

cp::ModeFile MakeMode(uint8_t id, const std::string& name, bool selected, const std::vector<std::string>& frameRates) {
  cp::ModeFile m;
  m.ModeName = name;
  m.ModeID = id;
  m.IsSelect = selected;
  if (!frameRates.empty()) {
    m.FrameRates.emplace();
    for (const auto& rate : frameRates) m.FrameRates->push_back(cp::FrameRate{rate, false});
  }
  m.BrightnessCorrPre = 100;
  m.BrightnessCorrAfter = 90;
  m.BrightnessCorrCur = 95;
  return m;
}

std::string ModeZip::Build() const {
  std::vector<ZipItem> items;
  if (auto text = DocumentText(configText, info)) items.push_back({"config.json", *text});
  items.insert(items.end(), files.begin(), files.end());
  return MakeZip(items);
}

std::string Cfg::Build() const {
  std::vector<ZipItem> items;
  if (auto text = DocumentText(configText, config)) items.push_back({"config.json", *text});
  items.insert(items.end(), files.begin(), files.end());
  if (modeZip) items.push_back({"Mode.zip", *modeZip});
  return MakeZip(items);
}

Cfg MakeCfg(const std::string& name, const std::vector<cp::ModeFile>& modes) {
  Cfg cfg;
  cp::BaseInfo& b = cfg.config.Base;
  b.Manufacture = "Maker";
  b.AmendmentNum = 1;
  b.Name = name;
  b.Status = "Release";
  b.CardModel = "RC-1";
  b.ModuleID = "1A";
  b.FirmwareVersion = "1.2";
  b.MaxFrameRate = "120";
  b.FreVersionEnum = 2;
  b.Type = "RV";
  b.PhysicalProperties.Dimensions.Width = 500;
  b.PhysicalProperties.Dimensions.Height = 250;
  b.PhysicalProperties.Dimensions.PointInterval = "2.5";
  cfg.config.ConfigFiles = std::vector<cp::ConfigFile>{{name + ".rcfgx2", name, "", "TQ", "AM_COG", "V1.0.0"},
                                                       {name + ".bin", name, "", "TQ", "AM_COG", "V1.0.0"}};
  cfg.files = {{name + ".rcfgx2", "<rcfgx2 name=\"" + name + "\"/>"}, {name + ".bin", NoiseBytes(256, 7)}};
  if (!modes.empty()) {
    cfg.config.ConfigFiles->push_back({"Mode.zip", "", "", "", "", ""});
    ModeZip zip;
    zip.info.ModeFiles = modes;
    zip.info.Version = "1";
    for (const auto& m : modes) zip.files.push_back({m.ModeName + ".bin", NoiseBytes(64, m.ModeID)});
    cfg.modeZip = zip.Build();
  }
  return cfg;
}

std::string Packet::Inner(std::string_view innerPassword) const {
  std::vector<ZipItem> items;
  if (auto text = DocumentText(manifestText, manifest)) items.push_back({"manifest.json", *text});
  if (manufacturerText) items.push_back({"manufacturer.json", *manufacturerText});
  items.insert(items.end(), inner.begin(), inner.end());
  return MakeZip(items, innerPassword);
}

std::string Packet::Build(std::string_view outerPassword, std::string_view innerPassword) const {
  std::vector<ZipItem> items{{outerName, Inner(innerPassword)}};
  items.insert(items.end(), extraOuter.begin(), extraOuter.end());
  return MakeZip(items, outerPassword);
}

cp::VyxInfo MakeManifest(const std::string& packName, const std::string& date, const std::vector<Cfg>& cfgs,
                         int64_t formatVersion) {
  cp::VyxInfo m;
  m.CogToolVersion = "2.0.1";
  m.FormatVersion = formatVersion;
  m.ImportAuthor = "tester";
  m.FactoryName = "Maker";
  cp::Description& d = m.Package.Desc;
  d.PackName = packName;
  d.Version = "2.3";
  d.Status = "Release";
  d.Organization = "Maker";
  d.OrganizationID = "0x01";
  d.Date = date;
  m.Package.Files = std::vector<cp::File>{{"manifest", "manifest.json"}, {"manufacturer", "manufacturer.json"}};
  m.Package.Cabinets.emplace();
  for (const Cfg& cfg : cfgs) {
    cp::Cabinet c;
    c.ManufacturerName = "Maker";
    c.ManufacturerId = "0x01";
    c.Class = "cabinet";
    c.Name = cfg.Name();
    c.CfgName = cfg.Name() + ".cfg";
    c.FirmwareFile = cfg.Name() + "_fw.zip";
    m.Package.Cabinets->push_back(c);
    m.Package.Files->push_back({"cabinetConfig", c.CfgName});
    m.Package.Files->push_back({"firmware", c.FirmwareFile});
    m.Package.Files->push_back({"ini", cfg.Name() + "_fw.ini"});
  }
  return m;
}

Packet MakePacket(const std::string& packName, const std::vector<Cfg>& cfgs, const std::string& date) {
  Packet p;
  p.manifest = MakeManifest(packName, date, cfgs);
  p.manufacturerText = R"({"manufacturers":[{"id":"0x01","name":"Maker","zh_name":"Maker","Visible":1}]})";
  for (const Cfg& cfg : cfgs) {
    p.AddCfg(cfg);
    p.inner.push_back({cfg.Name() + "_fw.zip", "firmware of " + cfg.Name()});
    p.inner.push_back({cfg.Name() + "_fw.ini", "[card]\nname=" + cfg.Name() + "\n"});
  }
  return p;
}

std::string RcfgxDoc::Xml() const {
  return declaration + "<" + root + ">" + extra + "<Width>" + width + "</Width><Height>" + height +
         "</Height><CabinetInfo><Weight>" + weight + "</Weight><Power>" + power +
         "</Power></CabinetInfo><StandardLedModuleProp><DriverChipType>" + driverChipText + "<ChipCode>" + chipCode +
         "</ChipCode></DriverChipType><ModulePixelCols>" + pixCols + "</ModulePixelCols><ModulePixelRows>" + pixRows +
         "</ModulePixelRows><DecType>" + decType + "</DecType><DataGroup>" + dataGroup +
         "</DataGroup><DataDirectType>" + dataDirect + "</DataDirectType><OEPolarity>" + oePolarity +
         "</OEPolarity><ScanType>" + scanType +
         "</ScanType></StandardLedModuleProp><ConfigFileVersion><HWProgramVersionList><ScanBoardVersionInfo>"
         "<ProgramVersion>" +
         version + "</ProgramVersion></ScanBoardVersionInfo></HWProgramVersionList></ConfigFileVersion></" + root + ">";
}

std::string MakeRcfgx(const std::string& xml, const std::string& entry) {
  return MakeZip({{entry, xml, false}});
}

}  // namespace testsupport::cabinet
