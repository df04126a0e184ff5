#include "cabinetpacket/internal/common/packet_settings.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/json/toml.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {

namespace {

// The file's form; its texts are wiped once read.
struct SettingsFile {
  std::string outerPassword;
  std::string innerPassword;
  uint64_t maxEntries = ZipLimits{}.maxEntries;
  uint64_t maxEntryBytes = ZipLimits{}.maxEntryBytes;
  uint64_t maxPacketBytes = ZipLimits{}.maxTotalBytes;
  uint64_t maxXmlBytes = PacketSettings{}.maxXmlBytes;

  ~SettingsFile() {
    explicit_bzero(outerPassword.data(), outerPassword.size());
    explicit_bzero(innerPassword.data(), innerPassword.size());
  }
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("outerPassword", &SettingsFile::outerPassword),
                        json::Field("innerPassword", &SettingsFile::innerPassword),
                        json::Field("maxEntries", &SettingsFile::maxEntries),
                        json::Field("maxEntryBytes", &SettingsFile::maxEntryBytes),
                        json::Field("maxPacketBytes", &SettingsFile::maxPacketBytes),
                        json::Field("maxXmlBytes", &SettingsFile::maxXmlBytes));
  }
};

struct PacketSection {
  SettingsFile packet;
  static constexpr auto JsonFields() { return json::Fields(json::Field("packet", &PacketSection::packet)); }
};

vyx::Error Failed(const std::string& path, std::string_view why) {
  return vyx::Error::New(fmt::format("cabinet packet settings file {}: {}", path, why));
}

}  // namespace

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
  }
  return *this;
}

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    value_ = std::move(other.value_);
    other.Wipe();
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

void Secret::Wipe() {
  explicit_bzero(value_.data(), value_.size());
  value_.clear();
}

std::string DefaultPacketSettingsPath() {
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  std::filesystem::path folder = exe.ok() ? std::filesystem::path(exe.value()).parent_path() : ".";
  return (folder / "config/server/cabinetpacket.toml").string();
}

vyx::Result<PacketSettings> LoadPacketSettings(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Failed(path, fmt::format("cannot be opened: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed(path, fmt::format("cannot be read: {}", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Failed(path, "is not a regular file");
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Failed(path, "must belong to the service's account and be readable by it only (mode 0600)");
  }
  if (st.st_size > 64 * 1024) return Failed(path, "is too large");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  PacketSection section;
  vyx::Error err = json::DecodeToml(text, &section);
  explicit_bzero(text.data(), text.size());
  // The decoder's message names keys and positions, never the values.
  if (err) return Failed(path, err.Text());
  const SettingsFile& file = section.packet;
  if (file.outerPassword.empty() || file.innerPassword.empty()) {
    return Failed(path, "[packet] must give outerPassword and innerPassword");
  }
  if (file.maxEntries == 0 || file.maxEntryBytes == 0 || file.maxPacketBytes == 0 || file.maxXmlBytes == 0) {
    return Failed(path, "the caps maxEntries, maxEntryBytes, maxPacketBytes and maxXmlBytes must be above 0");
  }
  PacketSettings settings;
  settings.outerPassword = Secret(file.outerPassword);
  settings.innerPassword = Secret(file.innerPassword);
  settings.limits = ZipLimits{file.maxEntries, file.maxEntryBytes, file.maxPacketBytes};
  settings.maxXmlBytes = file.maxXmlBytes;
  return settings;
}

}  // namespace pylora::cabinetpacket
