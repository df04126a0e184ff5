// Generation of vyx files, manifests and upgrade archives.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/packet_generator.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_packer.h"
#include "cabinetpacket/internal/common/packet_files.h"
#include "cabinetpacket/internal/common/vyx_records.h"
#include "common/util/file.h"

namespace pylora::cabinetpacket {

namespace {

constexpr size_t kCutLength = 5;

// A list in its default text form: "[a b c]".
std::string ListText(const std::vector<std::string>& list) { return fmt::format("[{}]", fmt::join(list, " ")); }

// The name without its last n characters (UTF-8 sequences count as one);
// none when it has fewer.
std::optional<std::string> CutCharacters(const std::string& name, size_t n) {
  size_t end = name.size();
  for (size_t cut = 0; cut < n; ++cut) {
    if (end == 0) return std::nullopt;
    --end;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  return name.substr(0, end);
}

std::string WithNewline(std::string text) {
  text += '\n';
  return text;
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

vyx::Result<std::string> ManifestText(VyxInfo info) {
  auto& cabinets = info.Package.Cabinets;
  if (cabinets && !cabinets->empty()) {
    const Description& desc = info.Package.Desc;
    std::vector<File> files{{"manifest", "manifest.json"}, {"manufacturer", "manufacturer.json"}};
    for (Cabinet& cabinet : *cabinets) {
      std::optional<std::string> stem = CutCharacters(cabinet.FirmwareFile, kCutLength);
      if (!stem) return vyx::Error::New(fmt::format("firmwareFile too short: {}", cabinet.FirmwareFile));
      files.push_back({"cabinetConfig", cabinet.CfgName});
      files.push_back({"firmware", *stem + "zip"});
      files.push_back({"ini", *stem + "ini"});
      cabinet.ManufacturerName = desc.Organization;
      cabinet.ManufacturerId = desc.OrganizationID;
      cabinet.Class = "cabinet";
    }
    info.Package.Files = std::move(files);
    info.FactoryName = desc.Organization;
  }
  return WithNewline(IndentJson(json::Encode(info), 2));
}

PacketGenerator::PacketGenerator(const PacketSettings& settings, vyx::ILogger& log, std::string workDir,
                                 std::string tempRoot)
    : settings_(settings), log_(log), workDir_(std::move(workDir)), tempRoot_(std::move(tempRoot)) {
  if (tempRoot_.empty()) {
    std::error_code ec;
    tempRoot_ = std::filesystem::temp_directory_path(ec).string();
    if (ec || tempRoot_.empty()) tempRoot_ = "/tmp";
  }
}

std::string PacketGenerator::Resolve(const std::string& path) const { return ResolvePath(workDir_, path); }

vyx::Error PacketGenerator::GenerateManifest(const VyxInfo& info, const std::string& filename) const {
  vyx::Result<std::string> text = ManifestText(info);
  if (!text.ok()) return text.error();
  return WriteFileAtomic(Resolve(filename), text.value());
}

vyx::Error PacketGenerator::GenerateManufacture(const std::vector<Manufacturer>& info,
                                                const std::string& filename) const {
  ManufacturerFile file;
  file.Manufacturers = info;
  return WriteFileAtomic(Resolve(filename), WithNewline(IndentJson(json::Encode(file), 2)));
}

vyx::Error PacketGenerator::GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                                            const std::vector<std::string>& firmwareSelectPath,
                                            const std::string& vyxSavePath) const {
  // Copies that are the caller's own files (already in the working folder)
  // are never removed.
  std::vector<std::string> cfgCopies;
  std::vector<bool> cfgIsSource;
  for (const auto& path : cfgSelectPath) {
    bool isSource = false;
    vyx::Result<std::string> copy = CopyFile(workDir_, Resolve(path), &isSource);
    if (!copy.ok()) {
      log_.Error("CopyCfgFile failed {}", copy.error());
      return copy.error();
    }
    cfgCopies.push_back(copy.value());
    cfgIsSource.push_back(isSource);
  }
  std::vector<std::pair<std::string, bool>> firmwareCopies;
  for (const auto& path : firmwareSelectPath) {
    bool isSource = false;
    vyx::Result<std::string> copy = CopyFile(workDir_, Resolve(path), &isSource);
    if (!copy.ok()) {
      log_.Error("Copyfirmware failed {}", copy.error());
      return copy.error();
    }
    firmwareCopies.emplace_back(copy.value(), isSource);
  }
  std::vector<ByteFiles> images;
  for (const auto& [copy, isSource] : firmwareCopies) {
    vyx::Result<ByteFiles> entries = UncompressImageFile(copy, settings_.limits);
    if (!entries.ok()) {
      log_.Error("image readImage failed: {}", entries.error());
      return entries.error();
    }
    images.push_back(std::move(entries.value()));
    if (!isSource) RemoveQuietly(copy);
  }

  const std::string manifest = Resolve("manifest.json");
  const std::string manufacturer = Resolve("manufacturer.json");
  std::vector<std::string> files = cfgCopies;
  files.push_back(manifest);
  files.push_back(manufacturer);

  std::string innerZip;
  size_t slash = vyxSavePath.rfind('/');
  if (slash == std::string::npos) {
    log_.Info("get subPath filed");
    innerZip = Resolve("package");
  } else {
    innerZip = Resolve(vyxSavePath.substr(0, slash) + "/package");
  }
  if (vyx::Error err = CreateInnerZip(innerZip, files, images, settings_.innerPassword.View())) {
    log_.Error("CreateInnerZip error: {}", err);
    return err;
  }
  images.clear();
  if (vyx::Error err = CreateOuterZip(Resolve(vyxSavePath), innerZip, settings_.outerPassword.View())) {
    log_.Error("CreateOuterZip error {}", err);
    return err;
  }
  RemoveQuietly(manifest);
  RemoveQuietly(manufacturer);
  RemoveQuietly(innerZip);
  for (size_t i = 0; i < cfgCopies.size(); ++i) {
    if (!cfgIsSource[i]) RemoveQuietly(cfgCopies[i]);
  }
  return {};
}

vyx::Result<std::string> PacketGenerator::GenerateVyxUpgradeFile(const std::string& cfgPath,
                                                                 const std::string& firmwareFilePath) const {
  vyx::Result<std::string> dir = MakeTempDir(tempRoot_, "mytemp");
  if (!dir.ok()) {
    log_.Error("create temp dir failed: {}", dir.error());
    return dir.error();
  }
  vyx::Result<std::vector<std::string>> bins = UnzipTargetFiles(Resolve(cfgPath), ".bin", dir.value(), settings_.limits);
  log_.Info("GenerateVyxUpgradeFile binPath {}", ListText(bins.ok() ? bins.value() : std::vector<std::string>{}));
  log_.Info("GenerateVyxUpgradeFile firmwareFilePath {}", firmwareFilePath);
  if (!bins.ok()) {
    log_.Error("UnzipBinFiles failed {}", bins.error());
    return bins.error();
  }
  vyx::Result<std::string> archive = GenerateCabinetUpgradeFile(bins.value(), firmwareFilePath);
  if (!archive.ok()) {
    log_.Error("GenerateCabinetUpgradeFile failed {}", archive.error());
    return archive.error();
  }
  RemoveTree(dir.value());
  return archive;
}

vyx::Result<std::string> PacketGenerator::GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                                     const std::string& firmwareFilePath) const {
  vyx::Result<std::string> dir = MakeTempDir(tempRoot_, "cabinetTemp");
  if (!dir.ok()) {
    log_.Error("create temp dir failed: {}", dir.error());
    return dir.error();
  }
  // A firmware archive goes in whole; an image gives its ".zip" entries.
  std::string suffix = FileExtension(firmwareFilePath).find(".zip") != std::string_view::npos ? "" : ".zip";
  log_.Info("GenerateCabinetUpgradeFile firmwareFilePath: {},suffix is :{}", firmwareFilePath, suffix);
  vyx::Result<std::vector<std::string>> firmware =
      UnzipTargetFiles(Resolve(firmwareFilePath), suffix, dir.value(), settings_.limits);
  if (!firmware.ok()) {
    log_.Error("{}", firmware.error().Text());
    return firmware.error();
  }
  log_.Info("GenerateCabinetUpgradeFile firmwareZipFilePath: {}", ListText(firmware.value()));
  std::vector<std::string> inputs;
  for (const auto& path : binPath) inputs.push_back(Resolve(path));
  inputs.insert(inputs.end(), firmware.value().begin(), firmware.value().end());
  vyx::Result<std::string> archive = CreateZip(inputs);
  if (!archive.ok()) {
    log_.Error("vyxFile zip faile {}", archive.error());
    return archive.error();
  }
  RemoveTree(dir.value());
  return archive;
}

// ---- the manager's operations ----

vyx::Error VYXManager::GenerateManifest(const VyxInfo& info, const std::string& filename) {
  std::lock_guard lock(generateMu_);
  vyx::LoggerPtr log = Log();
  return PacketGenerator(ctx_.Settings(), *log, ctx_.WorkDir()).GenerateManifest(info, filename);
}

vyx::Error VYXManager::GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename) {
  std::lock_guard lock(generateMu_);
  vyx::LoggerPtr log = Log();
  return PacketGenerator(ctx_.Settings(), *log, ctx_.WorkDir()).GenerateManufacture(info, filename);
}

vyx::Error VYXManager::GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                                       const std::vector<std::string>& firmwareSelectPath,
                                       const std::string& vyxSavePath) {
  std::lock_guard lock(generateMu_);
  vyx::LoggerPtr log = Log();
  return PacketGenerator(ctx_.Settings(), *log, ctx_.WorkDir())
      .GenerateVyxFile(cfgSelectPath, firmwareSelectPath, vyxSavePath);
}

vyx::Result<Bytes> VYXManager::GenerateVyxUpgradeFile(const std::string& cfgPath, const std::string& firmwareFilePath) {
  vyx::LoggerPtr log = Log();
  return PacketGenerator(ctx_.Settings(), *log, ctx_.WorkDir()).GenerateVyxUpgradeFile(cfgPath, firmwareFilePath);
}

vyx::Result<Bytes> VYXManager::GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                          const std::string& firmwareFilePath) {
  vyx::LoggerPtr log = Log();
  return PacketGenerator(ctx_.Settings(), *log, ctx_.WorkDir()).GenerateCabinetUpgradeFile(binPath, firmwareFilePath);
}

}  // namespace pylora::cabinetpacket
