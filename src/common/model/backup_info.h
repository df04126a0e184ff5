// What the server keeps about a master/backup pair of devices: the pairing
// record of data tag 13 (written by the device report handler and the
// device proxy, read wherever a request or report must reach the peer),
// and how the cabinet counts of two paired devices merge.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/own_address.h"
#include "tandrel/common/list.h"
#include "tandrel/common/screen.h"

namespace pylora::model {

// The device's role in its pair. Not the backup modes of the device record.
enum BackupMode : uint8_t { Independent = 0, Master = 1, Backup = 2 };

// The MAC a device reports for a partner that runs on this host.
inline constexpr std::string_view kNoMacPlaceholder = "windows_no_mac_addr";

struct BackupInfo {
  model::BackupMode BackupMode = Independent;
  std::string PeerDeviceKey;  // empty while the peer is not in the device table
  std::string PeerMAC;
  bool operator==(const BackupInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("BackupMode", &BackupInfo::BackupMode),
                        json::Field("PeerDeviceKey", &BackupInfo::PeerDeviceKey),
                        json::Field("PeerMAC", &BackupInfo::PeerMAC));
  }
  std::string String() const {
    return fmt::format("{{{} {} {}}}", static_cast<int>(BackupMode), PeerDeviceKey, PeerMAC);
  }
};
PYLORA_JSON_CODEC(BackupInfo);

// The address part of a device key (up to its first ":") and the port part
// (after it; empty when there is none).
inline std::string_view KeyAddress(std::string_view key) { return key.substr(0, key.find(':')); }
inline std::string_view KeyPort(std::string_view key) {
  const size_t colon = key.find(':');
  return colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1);
}

// This host's key for a port: its own address, ":" and the port.
inline std::string OwnHostKey(std::string_view port) { return GetSelpIp() + ":" + std::string(port); }

// Where the pairing record of a device key lives: a device of this host
// (address "127.0.0.1") seen by a local party is kept under this host's
// address with the same port; every other key stays as it is.
inline std::string BackupRecordKey(const std::string& deviceKey, bool local) {
  if (local && KeyAddress(deviceKey) == "127.0.0.1") return OwnHostKey(KeyPort(deviceKey));
  return deviceKey;
}

// The reporting device's counts completed with its partner's: an own entry
// with no cabinets is replaced whole by the partner's entry of that screen
// (the last one when the partner lists it twice). The order and the screens
// are the own list's.
inline tandrel::List<tandrel::screen::CabinetCount> CombineScreenCabinetCount(
    const tandrel::List<tandrel::screen::CabinetCount>& own, const tandrel::List<tandrel::screen::CabinetCount>& peer) {
  std::map<std::string, const tandrel::screen::CabinetCount*, std::less<>> byScreen;
  for (const auto& entry : tandrel::Items(peer)) byScreen[entry.ScreenID] = &entry;
  tandrel::List<tandrel::screen::CabinetCount> out = own;
  for (auto& entry : tandrel::Items(out)) {
    if (entry.Count != 0) continue;
    if (auto it = byScreen.find(entry.ScreenID); it != byScreen.end()) entry = *it->second;
  }
  return out;
}

}  // namespace pylora::model
