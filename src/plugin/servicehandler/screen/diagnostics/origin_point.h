// The origin-point records and the plain pieces of the origin-point
// commands: a device's status and snapshot replies read, the archive of a
// screen's snapshots written and read back, and the multipart body of an
// upload. Framework-free.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/model/orvik_error.h"
#include "common/util/zip_helper.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::diagnostics {

inline constexpr const char* kOPDStatusPath = "/api/v1/screen/diagnostics/originPoint/status?screenId=";
inline constexpr const char* kOPDUpdatePath = "/api/v1/screen/diagnostics/originPoint/update";
inline constexpr const char* kOPDExportPath = "/api/v1/screen/diagnostics/originPoint/export?screenId=";
inline constexpr const char* kOPDRestorePath = "/api/v1/screen/diagnostics/originPoint/restore";
inline constexpr const char* kOPDManifestName = "manifest.json";

// One device of a screen, by its custom name and serial number.
struct PartnerDeviceInfo {
  std::string DeviceName;
  std::string Sn;
  bool operator==(const PartnerDeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceName", &PartnerDeviceInfo::DeviceName),
                        json::Field("sn", &PartnerDeviceInfo::Sn));
  }
};

// The body of command 101, sent on to every device.
struct UpdateOPDReq {
  std::string ScreenId;
  std::optional<std::vector<PartnerDeviceInfo>> Partners;  // null when absent and nothing added
  bool operator==(const UpdateOPDReq&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &UpdateOPDReq::ScreenId),
                        json::Field("partners", &UpdateOPDReq::Partners));
  }
};

// The body of command 102.
struct ExportOPDReq {
  std::string ScreenId;
  std::string ExportPath;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &ExportOPDReq::ScreenId),
                        json::Field("exportPath", &ExportOPDReq::ExportPath));
  }
};

// The body of commands 103 and 104; an empty path names no archive.
struct OPDFileReq {
  std::string ScreenId;
  std::string FilePath;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &OPDFileReq::ScreenId), json::Field("filePath", &OPDFileReq::FilePath));
  }
};

// A device's answer to the status query.
struct OPDStateReply {
  bool Exist = false;
  int64_t Size = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("exist", &OPDStateReply::Exist), json::Field("size", &OPDStateReply::Size));
  }
};

// The data of command 100's reply.
struct OPDState {
  bool Exist = false;
  bool operator==(const OPDState&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("exist", &OPDState::Exist)); }
};

// One device of an archive's manifest.
struct DeviceInfo {
  std::string DeviceKey;
  std::string DeviceSN;
  std::string ControllerName;
  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &DeviceInfo::DeviceKey), json::Field("deviceSN", &DeviceInfo::DeviceSN),
                        json::Field("controllerName", &DeviceInfo::ControllerName));
  }
};

// The archive's "manifest.json".
struct OPDManifest {
  std::string ScreenId;
  std::string Time;  // local time, "YYYY-MM-DD hh:mm:ss"
  std::optional<std::vector<DeviceInfo>> DeviceList;
  bool operator==(const OPDManifest&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &OPDManifest::ScreenId), json::Field("time", &OPDManifest::Time),
                        json::Field("deviceList", &OPDManifest::DeviceList));
  }
};

// The local time as "YYYY-MM-DD hh:mm:ss".
std::string ManifestTime(std::chrono::system_clock::time_point at);

// Standard base64 with padding; line breaks are skipped. Any other byte out
// of the alphabet, a misplaced "=" or a cut quantum fails the whole text.
vyx::Result<std::string> DecodeBase64Strict(std::string_view text);

// A device's export reply {"file": base64 text} read into the snapshot's
// bytes (empty for an absent or null "file").
struct SnapshotReply {
  enum class Status { kOk, kUndecodable, kBadBase64 };
  Status status = Status::kOk;
  std::string bytes;
  vyx::Error error;
};
SnapshotReply DecodeSnapshotReply(std::string_view data);

// An archive entry to write: its name and bytes the caller keeps alive.
struct ArchiveEntry {
  std::string name;
  std::string_view bytes;
};

// Writes the entries, Deflate-compressed, as the whole new content of
// `path`, through a temporary file beside it renamed over it. A folder, a
// link or anything else but a regular file at `path` is refused and kept;
// the folder of `path` is not made. Each entry is logged "write file <name>
// <bytes>".
vyx::Error WriteArchiveFile(const std::string& path, const std::vector<ArchiveEntry>& entries);

// Reads the whole file when it is no larger than `limit` bytes (0: any).
vyx::Result<std::string> ReadFileCapped(const std::string& path, uint64_t limit);

// An archive read for a restore or comparison: the snapshot of each device
// whose serial number names an entry, or the reply code that ends the
// command.
struct ArchiveFiles {
  ErrCodeType code = Success;
  std::map<std::string, std::string> files;  // device key -> bytes
};

// The unpacking, manifest and matching steps over the file's bytes:
// 14 when it does not unpack (or exceeds `limits`) or its manifest does not
// decode, 49 without "manifest.json", 48 when the manifest names another
// screen; entries whose names are no serial of `serialToKey` are ignored.
ArchiveFiles ParseOriginPointArchive(const std::string& screenId, std::string_view archive,
                                     const std::map<std::string, std::string>& serialToKey, const UnzipLimits& limits);

// A multipart/form-data body: one part per field, then the file part
// ("file", file name "opd", application/octet-stream) when `file` is given.
std::string BuildMultipartBody(const std::string& boundary, const std::map<std::string, std::string>& fields,
                               const std::string* file);
// A random boundary of 60 hex digits.
std::string RandomBoundary();

// A table of coded errors as "map[key:error key:error]".
std::string FormatErrorTable(const std::map<std::string, vyx::Error>& errors);

}  // namespace pylora::diagnostics
