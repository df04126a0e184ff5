// Deployment settings of the vyx packet format: the passwords of its two
// layers and the caps on unpacking and XML reading. They live in a file of the deployment
// that must be readable by the service's account only; the passwords never
// appear in a log line or an error text.
#pragma once

#include <string>
#include <string_view>

#include "cabinetpacket/internal/common/zip_archive.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

// A text that is never printed; its bytes are wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view View() const { return value_; }
  bool Empty() const { return value_.empty(); }

 private:
  void Wipe();
  std::string value_;
};

struct PacketSettings {
  Secret outerPassword;  // the ".vyx" archive
  Secret innerPassword;  // its entry "package"
  ZipLimits limits;
  // Largest XML document of an rcfgx file that is read.
  uint64_t maxXmlBytes = 16ull << 20;
};

// The settings file next to the executable: config/server/cabinetpacket.toml.
std::string DefaultPacketSettingsPath();

// Reads the settings file. It must be a regular file of the service's
// account with no access for group or others (mode 0600), and give both
// passwords.
vyx::Result<PacketSettings> LoadPacketSettings(const std::string& path);

}  // namespace pylora::cabinetpacket
