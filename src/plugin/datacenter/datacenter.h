// The data center: shared records by data tag and key. Memory tags announce
// every change to all objects; the runtime configuration and two user
// configuration files are kept on disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/appid.h"
#include "common/util/copy.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

using DataTag = uint32_t;

enum : DataTag {
  MemData = 0,
  DataCenterMemDataDeviceInfo = 1,
  DataCenterMemDataDeviceAppID = 2,
  DataCenterMemDataScreenModeInfo = 3,
  DataCenterMemDataScreenReMappingInfo = 4,
  DataCenterMemDataDeviceGroupInfo = 5,
  DataCenterMemDataCurtainInfo = 6,
  DataCenterMemDataCanvasPosition = 7,
  DataCenterMemDataSubScreenInfo = 8,
  DataCenterMemDataOutputIDList = 9,
  DataCenterMemDataPresetList = 10,
  DataCenterMemDataDeviceMac = 11,
  DataCenterMemDataDeviceHwInfo = 12,
  DataCenterMemDataDeviceBackupInfo = 13,
  DataCenterMemDataLocalAddr = 14,
  UserData = 10000,
  DataCenterUpgradeDatabase = 10001,
  DataCenterDatabaseVersion = 10025,
  SystemConfigTag = 20000,
  DataCenterSystemConfigRuntimeConfig = 20001,
  UserConfigTag = 30000,
  DataCenterUserConfigManualDiscoveryIPConfig = 30001,
  DataCenterUserConfigCheckUpdateConfig = 30002,
  Boundary = 40000,
};

// The tag's name, or "DataTag(<n>)" for tags without a printed name.
std::string DataTagString(DataTag tag);

enum class DataCenterEventType : uint8_t { Add = 1, Update = 2, Delete = 3 };

// Keys of a call; only the first is used, and an empty list means no key.
using DataKeys = std::vector<std::string>;

// A keyed tag read without a key: a snapshot of its keys and values.
struct KeyMap {
  std::map<std::string, Value> entries;
  friend bool operator==(const KeyMap& a, const KeyMap& b);
};

// The change notice: the data of an event message whose code is the tag.
struct DataCenterChangeMsg {
  uint32_t DataTag = 0;  // always 0: the tag travels as the message code
  DataKeys Key;
  DataCenterEventType EventType = DataCenterEventType::Add;
  Value Data;
};

// Update check settings (file "checkUpdateConfig.json").
enum : uint8_t { ReleaseStatus = 0, TestStatus = 1 };
struct CheckUpdateConfig {
  bool IsTestEnvironment = false;
  uint8_t PublishStatus = ReleaseStatus;
  bool operator==(const CheckUpdateConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("isTestEnvironment", &CheckUpdateConfig::IsTestEnvironment),
                        json::Field("publishStatus", &CheckUpdateConfig::PublishStatus));
  }
  std::string String() const { return json::Encode(*this); }
};

// What GetData's error is when a memory tag holds nothing (a keyed tag goes
// with its last key): test with Is().
inline const vyx::Error& ErrDataTagNotExist = vyx::Error::Sentinel("dataTag is not exist");

class DataCenter : public model::AppIdSource {
 public:
  virtual vyx::Error DeleteData(DataTag tag, const DataKeys& keys = {}) = 0;
  // The caller's own copy of the stored value.
  virtual vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys = {}) = 0;
  virtual vyx::Result<Value> SetData(DataTag tag, const Value& value, const DataKeys& keys = {}) = 0;

  vyx::Result<std::optional<std::string>> StoredAppId() override {
    vyx::Result<Value> value = GetData(DataCenterMemDataDeviceAppID);
    if (!value.ok()) return value.error();
    const auto* id = value.value().As<std::string>();
    return id != nullptr ? std::optional<std::string>(*id) : std::optional<std::string>();
  }
};

inline constexpr const char* kDataCenterId = "go.pylora.datacenter";
inline constexpr const char* kManualDiscoveryIPFile = "manualDiscoveryIP.json";
inline constexpr const char* kCheckUpdateConfigFile = "checkUpdateConfig.json";

// Where the data center finds its files; by default the program paths'
// user configuration folder and "./config/server/runtime.toml".
struct DataCenterFiles {
  std::string runtimeToml;
  std::string userConfigFolder;
};
void SetDataCenterFiles(DataCenterFiles files);

void RegisterDataCenterPlugin();

}  // namespace pylora
