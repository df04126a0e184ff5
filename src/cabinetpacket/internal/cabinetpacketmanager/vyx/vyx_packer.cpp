#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"

#include <fmt/format.h>

#include <ctime>
#include <set>
#include <tuple>

#include "cabinetpacket/internal/common/vyx_records.h"
#include "cabinetpacket/internal/common/zip_archive.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char* kPackAuthor = "ZQK";
constexpr const char* kPackFactory = "Orvik";
constexpr const char* kMergeOrganization = "Other";
constexpr const char* kMergeOrganizationId = "0x0109";
constexpr uint32_t kEntryMode = 0666;

// Decodes the document; failing that, once more without a leading UTF-8
// byte-order mark (the first error when there is none).
template <class T>
vyx::Error Unmarshal(std::string_view data, T* out) {
  T first;
  vyx::Error err = json::Decode(data, &first);
  if (!err) {
    *out = std::move(first);
    return {};
  }
  if (data.substr(0, kUtf8Bom.size()) != kUtf8Bom) return err;
  T second;
  if (vyx::Error again = json::Decode(data.substr(kUtf8Bom.size()), &second)) return again;
  *out = std::move(second);
  return {};
}

bool IsCfgName(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".cfg"; }

// A request entry as its field names with their values.
std::string FieldsText(const VyxPackInfo& info) {
  std::string cfgs;
  for (const CabinetFileParam& c : info.Cfgs) {
    if (!cfgs.empty()) cfgs += ' ';
    cfgs += fmt::format("{{ManufacturerName:{} CabinetName:{} CardModel:{} Status:{} Version:{} Issue:{}}}",
                        c.ManufacturerName, c.CabinetName, c.CardModel, c.Status, c.Version, c.Issue);
  }
  return fmt::format("{{Source:{} LocalPath:{} DeviceKey:{} PackName:{} CreateTime:{} Cfgs:[{}]}}", info.Source,
                     info.LocalPath, info.DeviceKey, info.PackName, info.CreateTime, cfgs);
}

// The source's files records by their "file", a later one winning.
std::map<std::string, File> IndexFiles(const ManifestS& manifest) {
  std::map<std::string, File> out;
  for (const File& f : manifest.Package.Files.value_or(std::vector<File>{})) out[f.FileName] = f;
  return out;
}

File RecordOf(const std::map<std::string, File>& index, const std::string& name) {
  auto it = index.find(name);
  return it == index.end() ? File{} : it->second;
}

const Cabinet* FirstCabinetOf(const ManifestS& manifest, const std::string& cfgName) {
  if (!manifest.Package.Cabinets) return nullptr;
  for (const Cabinet& c : *manifest.Package.Cabinets) {
    if (c.CfgName == cfgName) return &c;
  }
  return nullptr;
}

std::vector<File> BaseFileRecords() {
  return {File{"manifest", "manifest.json"}, File{"manufacturer", "manufacturer.json"}};
}

}  // namespace

std::string vyxId(std::string_view packName, std::string_view createTime) {
  std::string time;
  for (char c : createTime) {
    if (c != ':' && c != ' ' && c != '/') time += c;
  }
  return fmt::format("{}@{}", packName, time);
}

std::string IndentJson(std::string_view in, int width) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * static_cast<size_t>(width), ' ');
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '"': {
        size_t start = i++;
        while (i < in.size() && in[i] != '"') i += in[i] == '\\' ? 2 : 1;
        out.append(in.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out += in[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LocalStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string SafePackName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return out;
}

// ---- reading the sources ----

vyx::Result<std::optional<VYXFile>> VyxPacker::parseVYXFile(std::string_view zipData, PackBudget* request) const {
  if (settings_.outerPassword.Empty() || settings_.innerPassword.Empty()) {
    return vyx::Error::New("the packet passwords are not set");
  }
  InflateBudget budget(settings_.limits.maxTotalBytes, request);
  // Once the packet is read only its entries stay held: the outer layer goes
  // back to the request's budget, and all of a packet that was not read.
  struct GiveBack {
    InflateBudget& budget;
    uint64_t outer = 0;
    bool read = false;
    ~GiveBack() { budget.GiveToRequest(read ? outer : budget.TakenOfRequest()); }
  } giveBack{budget};
  auto outer = EncryptZip(zipData, settings_.outerPassword.View(), settings_.limits, budget);
  if (!outer.ok()) {
    log_.Error("parse VYXFile First unzip failed{}", outer.error());
    return outer.error();
  }
  giveBack.outer = budget.TakenOfRequest();
  auto package = outer.value().find("package");
  if (package == outer.value().end()) {
    log_.Error("parse VYXFile First unzip package not found");
    return std::optional<VYXFile>();
  }
  std::string inner = std::move(package->second);
  outer.value().clear();
  auto entries = EncryptZip(inner, settings_.innerPassword.View(), settings_.limits, budget);
  if (!entries.ok()) {
    log_.Error("parse VYXFile Second unzip failed{}", entries.error());
    return entries.error();
  }
  std::map<std::string, std::string>& files = entries.value();
  auto manifest = files.find("manifest.json");
  if (manifest == files.end()) return vyx::Error::New("invalid vyx file");
  VYXFile out;
  if (vyx::Error err = Unmarshal(manifest->second, &out.Manifest)) {
    log_.Error("parse VYXFile unmarshal Manifest failed{}", err);
    return err;
  }
  files.erase(manifest);
  auto manufacturer = std::make_shared<ManufacturerFile>();
  auto found = files.find("manufacturer.json");
  if (found != files.end()) {
    if (vyx::Error err = Unmarshal(found->second, manufacturer.get())) {
      log_.Error("parse VYXFile unmarshal Manufacturer failed{}", err);
      return err;
    }
    files.erase(found);
  } else {
    log_.Warn("parse VYXFile have no manufacturer.Json");
  }
  out.Manufacturer = std::move(manufacturer);
  bool formatOne = out.Manifest.FormatVersion == FirstVyxVersion;
  if (formatOne) {
    std::string& date = out.Manifest.Package.Desc.Date;
    if (std::optional<std::string> time = V1DateToCreationTime(date)) date = *time;
  }
  for (auto& [stored, bytes] : files) {
    std::string name = stored;
    if (formatOne) {
      // Broken GB18030 keeps the name as stored rather than losing it.
      std::string decoded = DecodeEntryName(FirstVyxVersion, stored);
      if (!decoded.empty()) name = std::move(decoded);
    }
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    (IsCfgName(name) ? out.CfgFiles : out.Firmwares)[name] = std::move(shared);
  }
  giveBack.read = true;
  return std::optional<VYXFile>(std::move(out));
}

nerror::Result<std::pair<TargetVYXParam, AllVYXFile>> VyxPacker::parseVYXList(
    const PackVyxReq& packParam, const std::vector<std::string>& files, PackBudget* budget) const {
  TargetVYXParam target;
  for (const VyxPackInfo& info : packParam.VyxInfos) {
    if (info.Cfgs.empty()) {
      std::string text = FieldsText(info);
      log_.Error("Invalid vyx cfgs {}", vyx::Quote(text));
      return nerror::Error(vyx::Error::New("invalid vyx cfgs " + text));
    }
    std::vector<std::string> names;
    for (const CabinetFileParam& c : info.Cfgs) names.push_back(c.CabinetName + ".cfg");
    target[vyxId(info.PackName, info.CreateTime)] = std::move(names);
  }
  AllVYXFile all;
  nerror::Error skipped;
  for (const std::string& bytes : files) {
    vyx::Result<std::optional<VYXFile>> file = parseVYXFile(bytes, budget);
    if (!file.ok() || !file.value()) {
      std::string text = file.ok() ? std::string() : file.error().Text();
      log_.Error("parseVYXFile failed:{}", vyx::Quote(text));
      skipped = nerror::OrvikErr(nerror::AnalysisFailed, "parseVYXFile failed", text);
      // Past the request's budget a split cannot go on without the file.
      if (!file.ok() && file.error().Is(PackBudgetError())) return skipped;
      continue;
    }
    const Description& desc = file.value()->Manifest.Package.Desc;
    std::string id = vyxId(desc.PackName, desc.Date);
    all[id] = std::move(*file.value());
  }
  if (skipped && packParam.PackType == MergeType) return skipped;
  return std::make_pair(std::move(target), std::move(all));
}

// ---- new packets ----

std::pair<std::map<std::string, VYXFile>, vyx::Error> VyxPacker::genSplitVYXs(const TargetVYXParam& target,
                                                                              const AllVYXFile& all) const {
  std::map<std::string, VYXFile> out;
  vyx::Error lastErr;
  const std::string stamp = LocalStamp(clock_());
  for (const auto& [id, cfgNames] : target) {
    auto source = all.find(id);
    if (source == all.end()) {
      lastErr = vyx::Error::New(fmt::format("{} not found", id));
      continue;
    }
    const VYXFile& src = source->second;
    std::map<std::string, File> index = IndexFiles(src.Manifest);
    for (const std::string& cfgName : cfgNames) {
      auto cfg = src.CfgFiles.find(cfgName);
      if (cfg == src.CfgFiles.end()) {
        lastErr = vyx::Error::New(fmt::format("{} not found", cfgName));
        continue;
      }
      VYXFile packet;
      packet.Manifest = src.Manifest;
      ManifestS& m = packet.Manifest;
      m.FormatVersion = kDefaultVYXFormatVersion;
      m.ImportAuthor = kPackAuthor;
      m.FactoryName = kPackFactory;
      m.Package.Desc.Date = LocalStamp(clock_());
      std::vector<File> records = BaseFileRecords();
      for (const auto& [name, bytes] : src.Firmwares) records.push_back(RecordOf(index, name));
      records.push_back(RecordOf(index, cfgName));
      m.Package.Files = std::move(records);
      std::string base = src.Manifest.Package.Desc.PackName;
      if (const Cabinet* cabinet = FirstCabinetOf(src.Manifest, cfgName)) {
        m.Package.Cabinets = std::vector<Cabinet>{*cabinet};
        base = cabinet->ManufacturerName + "_" + cabinet->Name;
      }
      packet.Manufacturer = src.Manufacturer;
      packet.Firmwares = src.Firmwares;
      packet.CfgFiles = {{cfgName, cfg->second}};
      std::string name = SafePackName(base + "_" + stamp);
      m.Package.Desc.PackName = name;
      out[name] = std::move(packet);
    }
  }
  return {std::move(out), lastErr};
}

vyx::Result<VYXFile> VyxPacker::genMergeVYX(const TargetVYXParam& target, const AllVYXFile& all) const {
  VYXFile packet;
  ManifestS& m = packet.Manifest;
  m.FormatVersion = kDefaultVYXFormatVersion;
  m.ImportAuthor = kPackAuthor;
  m.FactoryName = kPackFactory;
  m.Package.Desc.Organization = kMergeOrganization;
  m.Package.Desc.OrganizationID = kMergeOrganizationId;
  m.Package.Desc.Date = LocalStamp(clock_());
  m.Package.Files = BaseFileRecords();
  m.Package.Cabinets = std::vector<Cabinet>{};

  // Every opened file's manufacturers, one per id, in byte order of the ids.
  std::map<std::string, Manufacturer> byId;
  for (const auto& [id, file] : all) {
    if (!file.Manufacturer || !file.Manufacturer->Manufacturers) continue;
    for (const Manufacturer& maker : *file.Manufacturer->Manufacturers) byId[maker.Id] = maker;
  }
  auto manufacturers = std::make_shared<ManufacturerFile>();
  if (!byId.empty()) {
    manufacturers->Manufacturers.emplace();
    for (auto& [id, maker] : byId) manufacturers->Manufacturers->push_back(std::move(maker));
  }
  packet.Manufacturer = std::move(manufacturers);

  std::set<std::string> taken;
  for (const auto& [id, cfgNames] : target) {
    auto source = all.find(id);
    if (source == all.end()) return vyx::Error::New(fmt::format("id {} not found", id));
    const VYXFile& src = source->second;
    std::map<std::string, File> index = IndexFiles(src.Manifest);
    for (const std::string& cfgName : cfgNames) {
      if (!taken.insert(cfgName).second) continue;
      auto cfg = src.CfgFiles.find(cfgName);
      if (cfg == src.CfgFiles.end()) return vyx::Error::New(fmt::format("cfg {} not found", cfgName));
      packet.CfgFiles[cfgName] = cfg->second;
      m.Package.Files->push_back(RecordOf(index, cfgName));
      if (const Cabinet* cabinet = FirstCabinetOf(src.Manifest, cfgName)) m.Package.Cabinets->push_back(*cabinet);
    }
    for (const auto& [name, bytes] : src.Firmwares) {
      packet.Firmwares[name] = bytes;
      m.Package.Files->push_back(RecordOf(index, name));
    }
  }
  return packet;
}

nerror::Result<std::map<std::string, std::string>> VyxPacker::compressVYX(
    const std::map<std::string, VYXFile>& newVYXs, PackBudget* budget) const {
  if (newVYXs.empty()) return nerror::Error(vyx::Error::New("VYX File is empty"));
  if (settings_.outerPassword.Empty() || settings_.innerPassword.Empty()) {
    return nerror::Error(vyx::Error::New("the packet passwords are not set"));
  }
  std::map<std::string, std::string> out;
  ZipEntryOptions options;
  options.unixMode = kEntryMode;
  for (const auto& [name, packet] : newVYXs) {
    std::string manufacturer =
        IndentJson(json::Encode(packet.Manufacturer ? *packet.Manufacturer : ManufacturerFile{}));
    std::string manifest = IndentJson(json::Encode(packet.Manifest));
    size_t total = manufacturer.size() + manifest.size();
    for (const auto& [entry, bytes] : packet.Firmwares) total += bytes->size() + entry.size();
    for (const auto& [entry, bytes] : packet.CfgFiles) total += bytes->size() + entry.size();
    // A split's packets share their source's entries but each is written whole.
    if (budget != nullptr && !budget->Take(total)) {
      return nerror::Error(PackBudgetExceeded(fmt::format("new packet {}", name), budget->Total()));
    }
    std::string inner;
    {
      ZipWriter writer(settings_.innerPassword.View());
      writer.Reserve(total + total / 64 + 4096);
      vyx::Error err = writer.Add("manufacturer.json", manufacturer, options);
      if (!err) err = writer.Add("manifest.json", manifest, options);
      for (auto it = packet.Firmwares.begin(); !err && it != packet.Firmwares.end(); ++it) {
        err = writer.Add(it->first, *it->second, options);
      }
      for (auto it = packet.CfgFiles.begin(); !err && it != packet.CfgFiles.end(); ++it) {
        err = writer.Add(it->first, *it->second, options);
      }
      if (err) return {std::move(out), nerror::Error(err)};
      vyx::Result<std::string> bytes = writer.Finish();
      if (!bytes.ok()) return {std::move(out), nerror::Error(bytes.error())};
      inner = std::move(bytes.value());
    }
    if (budget != nullptr && !budget->Take(inner.size())) {
      return nerror::Error(PackBudgetExceeded(fmt::format("new packet {}", name), budget->Total()));
    }
    ZipWriter writer(settings_.outerPassword.View());
    writer.Reserve(inner.size() + inner.size() / 64 + 4096);
    if (vyx::Error err = writer.Add("package", inner, options)) return {std::move(out), nerror::Error(err)};
    inner = std::string();
    if (budget != nullptr) budget->Give(total);
    vyx::Result<std::string> bytes = writer.Finish();
    if (!bytes.ok()) return {std::move(out), nerror::Error(bytes.error())};
    out[name] = std::move(bytes.value());
  }
  return out;
}

nerror::Result<std::map<std::string, std::string>> VyxPacker::PackVyxFiles(
    const PackVyxReq& packParam, const std::vector<std::string>& vyxFileList, PackBudget* budget) const {
  auto parsed = parseVYXList(packParam, vyxFileList, budget);
  if (!parsed.ok()) return parsed.error();
  const auto& [target, all] = parsed.value();
  std::map<std::string, VYXFile> newVYXs;
  vyx::Error splitErr;
  if (packParam.PackType == SplitType) {
    std::tie(newVYXs, splitErr) = genSplitVYXs(target, all);
  } else if (packParam.PackType == MergeType) {
    vyx::Result<VYXFile> merged = genMergeVYX(target, all);
    if (!merged.ok()) return nerror::Error(merged.error());
    std::string name = SafePackName(packParam.ExportName);
    merged.value().Manifest.Package.Desc.PackName = name;
    newVYXs[name] = std::move(merged.value());
  }
  auto packets = compressVYX(newVYXs, budget);
  if (!packets.ok()) return packets;
  return {std::move(packets.value()), nerror::Error(splitErr)};
}

}  // namespace pylora::cabinetpacket
