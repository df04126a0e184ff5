#include "cabinetpacket/internal/common/zip_helper.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "common/util/file.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {

namespace {

// The part of an entry name after its last "/", trailing ones removed first.
std::string BaseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return ".";
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

vyx::Result<std::map<std::string, std::string>> EncryptZip(std::string_view fileData, std::string_view password,
                                                           const ZipLimits& limits, InflateBudget& budget) {
  vyx::Result<ZipReader> reader = ZipReader::Open(fileData, limits);
  if (!reader.ok()) return reader.error();
  std::map<std::string, std::string> files;
  const auto& entries = reader.value().Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    vyx::Result<std::string> bytes = reader.value().Read(i, password, budget);
    if (!bytes.ok()) return bytes.error();
    files[entries[i].name] = std::move(bytes.value());
  }
  return files;
}

vyx::Error ZipHelper::Add(const std::string& fName, std::string_view data) {
  if (fName.empty() || data.empty()) return vyx::Error::New("Params nerror, file name or file body is nil");
  filelist[fName] = std::string(data);
  return {};
}

vyx::Result<std::string> ZipHelper::Compress() {
  for (const auto& dir : dirs) (void)enumFiles(dir);
  if (filelist.empty()) return vyx::Error::New("no files for compress");
  size_t total = 0;
  for (const auto& [name, data] : filelist) total += name.size() + data.size() + 128;
  ZipWriter writer;
  writer.Reserve(total + total / 64);
  for (const auto& [name, data] : filelist) {
    if (vyx::Error err = writer.Add(name, data)) return err;
  }
  return writer.Finish();
}

vyx::Error ZipHelper::enumFiles(const std::string& pathname) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(pathname, ec);
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return vyx::Error::New(fmt::format("open {}: {}", pathname, ec.message()));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = pathname + name;
    struct stat st {};
    // A link to a folder counts as a file, so no link can make the walk loop.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      (void)enumFiles(path + dirsplit);
      continue;
    }
    vyx::Result<std::string> bytes = ReadFile2Bytes(path);
    if (!bytes.ok()) {
      vyx::platform::PlainLog(fmt::format("read file nerror:{}", bytes.error()));
      continue;
    }
    filelist[path] = std::move(bytes.value());
  }
  return {};
}

vyx::Result<std::map<std::string, std::string>> ZipHelper::Uncompress(std::string_view data) const {
  if (data.empty()) return vyx::Error::New("uncompress failed, because the data is nil");
  vyx::Result<ZipReader> reader = ZipReader::Open(data, limits_);
  if (!reader.ok()) {
    if (reader.error().Is(ZipLimitError())) return reader.error();
    return vyx::Error::New("zipReader fail.nerror:" + reader.error().Text());
  }
  const auto& entries = reader.value().Entries();
  if (entries.empty()) return vyx::Error::New("no files included in the zip");
  std::optional<InflateBudget> own;
  InflateBudget* budget = budget_;
  if (budget == nullptr) budget = &own.emplace(limits_.maxTotalBytes);
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    vyx::Result<std::string> bytes = reader.value().Read(i, {}, *budget);
    if (!bytes.ok()) {
      if (bytes.error().Is(ZipLimitError())) return bytes.error();
      vyx::platform::PlainLog(fmt::format("read zip file nerror:{}", bytes.error()));
      continue;
    }
    out[BaseName(entries[i].name)] = std::move(bytes.value());
  }
  return out;
}

}  // namespace pylora::cabinetpacket
