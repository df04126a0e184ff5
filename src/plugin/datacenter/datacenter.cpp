#include "plugin/datacenter/datacenter.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "bootstrap/config/system_config.h"
#include "common/request/secret_mask.h"
#include "common/json/toml.h"
#include "common/util/file.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

std::string KeysText(const DataKeys& keys) { return fmt::format("[{}]", fmt::join(keys, " ")); }

// A stored value as a log line shows it: a device's one-time password never
// reaches a log.
std::string LoggedValue(const Value& value) { return MaskSecrets(value.String()); }

bool HasKey(const DataKeys& keys) { return !keys.empty(); }

std::mutex gFilesMu;
DataCenterFiles& gFiles = *new DataCenterFiles();  // read by tasks that outlive static destruction

DataCenterFiles Files() {
  DataCenterFiles f;
  {
    std::lock_guard lock(gFilesMu);
    f = gFiles;
  }
  if (f.runtimeToml.empty()) f.runtimeToml = kRuntimeTomlPath;
  if (f.userConfigFolder.empty()) f.userConfigFolder = ProgramPath::Instance().UserConfigPath();
  return f;
}

// ---- memory store -----------------------------------------------------------

class MemData {
 public:
  void SetLogger(vyx::LoggerPtr logger) {
    std::lock_guard lock(loggerMu_);
    logger_ = std::move(logger);
  }

  vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys) {
    std::shared_lock lock(mu_);
    auto it = tags_.find(tag);
    if (it == tags_.end()) return Fail(fmt::format("dataTag {} is not exist", DataTagString(tag)), ErrDataTagNotExist);
    const Slot& slot = it->second;
    if (HasKey(keys)) {
      if (!slot.keyed) return Fail(fmt::format("data is not map , tag is  : {}", DataTagString(tag)));
      auto k = slot.keys.find(keys.front());
      if (k == slot.keys.end()) {
        return Fail(fmt::format("can not find copyValue from dataCenter,dataTag is {}, key is {}", DataTagString(tag),
                                KeysText(keys)));
      }
      return Copy(k->second);
    }
    if (slot.keyed) return Value(KeyMap{slot.keys});
    return Copy(slot.value);
  }

  vyx::Result<Value> SetData(DataTag tag, const Value& value, const DataKeys& keys, const std::string& source) {
    Value copy = Copy(value);
    // Printing a value costs far more than storing it: only when the line is written.
    if (vyx::LoggerPtr log = Log(); log->Enabled(vyx::Level::Debug)) {
      log->Debug("set dataTag: {}, copyValue: {} , key: {}", DataTagString(tag), LoggedValue(value), KeysText(keys));
    }
    bool unchanged = false, added = false;
    {
      std::unique_lock lock(mu_);
      auto it = tags_.find(tag);
      if (HasKey(keys)) {
        if (it == tags_.end()) it = tags_.emplace(tag, Slot{true, {}, {}}).first;
        Slot& slot = it->second;
        if (!slot.keyed) {
          return Fail(fmt::format("set dataTag: {}, copyValue: {}, copyValue is not map", DataTagString(tag),
                                  LoggedValue(copy)));
        }
        auto k = slot.keys.find(keys.front());
        // An absent key holds no value, which equals only no value.
        added = k == slot.keys.end();
        unchanged = added ? !copy.HasValue() : k->second == copy;
        slot.keys[keys.front()] = Copy(copy);
      } else {
        added = it == tags_.end();
        unchanged = added ? !copy.HasValue() : !it->second.keyed && it->second.value == copy;
        if (!unchanged) tags_[tag] = Slot{false, Copy(copy), {}};
      }
    }
    if (vyx::LoggerPtr log = Log(); tag == DataCenterMemDataDeviceInfo && log->Enabled(vyx::Level::Info)) {
      log->Info("dataCenter memData change: {}, isEqual: {} key:{} value {}", DataTagString(tag), unchanged,
                KeysText(keys), LoggedValue(copy));
    }
    if (!unchanged) {
      if (vyx::Error e = Notify(tag, keys, added ? DataCenterEventType::Add : DataCenterEventType::Update, copy, source)) {
        return vyx::Error::Wrap(e, fmt::format("memData broadcastLocalMessage error  :{}", e));
      }
    }
    return copy;
  }

  vyx::Error DeleteData(DataTag tag, const DataKeys& keys, const std::string& source) {
    Value removed;
    bool lastKey = false;
    {
      std::unique_lock lock(mu_);
      auto it = tags_.find(tag);
      if (it == tags_.end()) {
        std::string text = fmt::format("deleteData dataTag {} is not exist  ", DataTagString(tag));
        Log()->Debug("{}", text);
        return vyx::Error::New(text);
      }
      if (HasKey(keys)) {
        Slot& slot = it->second;
        if (!slot.keyed) return Fail(fmt::format("deleteData is not map , tag is  : {}", DataTagString(tag)));
        auto k = slot.keys.find(keys.front());
        if (k == slot.keys.end()) {
          return Fail(fmt::format("deleteData can not find copyValue from dataCenter,dataTag is {}, key is {}",
                                  DataTagString(tag), KeysText(keys)));
        }
        removed = std::move(k->second);
        slot.keys.erase(k);
        // The tag goes with its last key, in the same step, so that no
        // concurrent write of another key is lost.
        lastKey = slot.keys.empty();
        if (lastKey) tags_.erase(it);
      } else {
        tags_.erase(it);
      }
    }
    if (HasKey(keys)) {
      if (lastKey) {
        Log()->Info("end one device:{}", KeysText(keys));
        Log()->Debug("dataCenter delete data , tag : {} , key : {}", DataTagString(tag), keys.front());
      } else {
        Log()->Info("dataCenter delete data , tag : {} , key : {}", DataTagString(tag), keys.front());
      }
    } else {
      Log()->Debug("dataCenter delete data , tag : {}", DataTagString(tag));
    }
    if (vyx::Error e = Notify(tag, keys, DataCenterEventType::Delete, std::move(removed), source)) {
      return vyx::Error::Wrap(e, fmt::format("memData broadcastLocalMessage error  :{}", e));
    }
    return {};
  }

 private:
  struct Slot {
    bool keyed = false;
    Value value;
    std::map<std::string, Value> keys;
  };

  vyx::LoggerPtr Log() {
    std::lock_guard lock(loggerMu_);
    return logger_ ? logger_ : vyx::DefaultLogger();
  }

  vyx::Error Fail(std::string text, const vyx::Error& cause = {}) {
    Log()->Error("{}", text);
    return cause ? vyx::Error::Wrap(cause, std::move(text)) : vyx::Error::New(std::move(text));
  }

  // Delivered synchronously to every object, after the store has changed and
  // with no lock held, so that receivers may call the data center again.
  static vyx::Error Notify(DataTag tag, const DataKeys& keys, DataCenterEventType type, Value data,
                           const std::string& source) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(vyx::EventMessage);
    m->SetCode(tag);
    m->SetSource(source);
    m->SetData(DataCenterChangeMsg{0, keys, type, std::move(data)});
    return vyx::BroadcastLocalMessage(m, vyx::DefaultMsgPolicy);
  }

  std::shared_mutex mu_;
  std::map<DataTag, Slot> tags_;
  std::mutex loggerMu_;
  vyx::LoggerPtr logger_;
};

// ---- system configuration store --------------------------------------------

class SystemConfigStore {
 public:
  vyx::Result<Value> GetData(DataTag tag) {
    if (tag != DataCenterSystemConfigRuntimeConfig) return vyx::Error::New("");
    vyx::Result<SystemConfig> r = GetRuntimeConfig();
    if (!r.ok()) return {Value(r.value()), vyx::Error::Wrap(r.error(), fmt::format("getConfigData failed, err: {}", r.error()))};
    return Value(r.value());
  }

  vyx::Result<Value> SetData(DataTag tag, const Value& value) {
    vyx::DefaultLogger()->Debug("user_data_operator SetData to db");
    if (tag != DataCenterSystemConfigRuntimeConfig) return vyx::Error::New("");
    if (vyx::Error e = SetRuntimeConfig(value)) {
      return vyx::Error::Wrap(e, fmt::format("handleSetData failed, err: {}", e));
    }
    return Value();
  }

  vyx::Result<SystemConfig> GetRuntimeConfig() {
    std::lock_guard lock(mu_);
    if (!cached_) {
      vyx::Result<std::string> text = ReadFile2Bytes(Files().runtimeToml);
      SystemConfig config;
      vyx::Error e = text.ok() ? json::DecodeToml(text.value(), &config) : text.error();
      if (e) return {SystemConfig{}, vyx::Error::New(fmt::format("\n\n Decode toml failed: {}\n\n", e))};
      cached_ = config;
    }
    return *cached_;
  }

 private:
  vyx::Error SetRuntimeConfig(const Value& value) {
    const SystemConfig* config = value.As<SystemConfig>();
    if (config == nullptr) return vyx::Error::New("SetRuntimeConfig type not match");
    std::string path = Files().runtimeToml;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      return vyx::Error::New(fmt::format("open run time config file err:open {}: no such file", path));
    }
    vyx::Result<std::string> text = json::TryEncodeToml(*config);
    if (!text.ok()) return vyx::Error::New(fmt::format("encode failed, err: {}", text.error()));
    if (vyx::Error e = WriteFileAtomic(path, text.value())) {
      return vyx::Error::New(fmt::format("open run time config file err:{}", e));
    }
    std::lock_guard lock(mu_);
    cached_ = *config;
    return {};
  }

  std::mutex mu_;
  std::optional<SystemConfig> cached_;
};

// ---- user configuration store -----------------------------------------------

// One JSON file in the user configuration folder with its current value.
template <class T>
class ConfigOperator {
 public:
  ConfigOperator(DataTag tag, std::string fileName) : tag_(tag), fileName_(std::move(fileName)) {}

  DataTag Tag() const { return tag_; }

  void Init(const std::string& folder) {
    std::lock_guard lock(mu_);
    filePath_ = (std::filesystem::path(folder) / fileName_).string();
  }

  // Never fails: a missing file is written with the default value, an
  // unreadable one leaves the default in force.
  void LoadConfig() {
    std::lock_guard lock(mu_);
    T value{};
    if (!IsExist(filePath_)) {
      (void)WriteConfig(filePath_, value);
    } else {
      (void)ReadConfig(filePath_, &value);
    }
    cache_ = value;
    SetCurrent(value);
  }

  // Never waits for a save in progress.
  vyx::Result<Value> GetConfig() {
    std::lock_guard lock(currentMu_);
    if (!current_) return vyx::Error::New(fmt::format("configTag: {} is nil", tag_));
    return Value(*current_);
  }

  vyx::Result<bool> SaveConfig(const Value& value) {
    const T* v = value.As<T>();
    if (v == nullptr) {
      return vyx::Error::New(fmt::format("configTag: {} takes a value of type {}, not {}", tag_, json::detail::Demangle(typeid(T)),
                                         value.HasValue() ? json::detail::Demangle(value.Type()) : "nil"));
    }
    std::lock_guard lock(mu_);  // one save at a time: the cache and the file change together
    SetCurrent(*v);
    if (cache_ && *cache_ == *v) return false;
    // The cache follows the file only once the file is written, so a failed
    // write is tried again by the next save of the same value.
    if (vyx::Error e = WriteConfig(filePath_, *v)) return {false, e};
    cache_ = *v;
    return true;
  }

 private:
  void SetCurrent(const T& value) {
    std::lock_guard lock(currentMu_);
    current_ = value;
  }

  const DataTag tag_;
  const std::string fileName_;
  std::mutex mu_;
  std::string filePath_;
  std::optional<T> cache_;
  std::mutex currentMu_;
  std::optional<T> current_;
};

class UserConfigStore {
 public:
  vyx::Error Init(SystemConfigStore& system) {
    (void)system.GetRuntimeConfig();  // fills the runtime configuration cache
    std::string folder = Files().userConfigFolder;
    manualDiscovery_.Init(folder);
    checkUpdate_.Init(folder);
    return Reload();
  }

  vyx::Error Reload() {
    manualDiscovery_.LoadConfig();
    checkUpdate_.LoadConfig();
    return {};
  }

  vyx::Result<Value> GetConfig(DataTag tag) {
    if (tag == manualDiscovery_.Tag()) return manualDiscovery_.GetConfig();
    if (tag == checkUpdate_.Tag()) return checkUpdate_.GetConfig();
    return vyx::Error::New(fmt::format("configTag: {} not find", tag));
  }

  vyx::Result<bool> SaveConfig(DataTag tag, const Value& value) {
    if (tag == manualDiscovery_.Tag()) return manualDiscovery_.SaveConfig(value);
    if (tag == checkUpdate_.Tag()) return checkUpdate_.SaveConfig(value);
    return {false, vyx::Error::New(fmt::format("configTag: {} not find", tag))};
  }

 private:
  ConfigOperator<std::map<std::string, std::string>> manualDiscovery_{DataCenterUserConfigManualDiscoveryIPConfig,
                                                                      kManualDiscoveryIPFile};
  ConfigOperator<CheckUpdateConfig> checkUpdate_{DataCenterUserConfigCheckUpdateConfig, kCheckUpdateConfigFile};
};

// ---- the component ------------------------------------------------------------

class DataCenterImpl final : public vyx::Component, public DataCenter {
 public:
  DataCenterImpl() : vyx::Component(kDataCenterId) {}

  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};

  vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys) override {
    if (tag < UserData) {
      vyx::Result<Value> r = mem_.GetData(tag, keys);
      if (!r.ok()) return {r.value(), vyx::Error::Wrap(r.error(), fmt::format("GetData failed, err: {}", r.error()))};
      return r;
    }
    if (tag < UserConfigTag) {
      vyx::Result<Value> r = system_.GetData(tag);
      if (!r.ok()) {
        return {r.value(), vyx::Error::Wrap(r.error(), fmt::format("systemConfig getData failed, err: {}", r.error()))};
      }
      return r;
    }
    if (tag < Boundary) {
      vyx::Result<Value> r = user_.GetConfig(tag);
      if (!r.ok()) {
        return {r.value(), vyx::Error::Wrap(r.error(), fmt::format("userConfig getData failed, err: {}", r.error()))};
      }
      return r;
    }
    return InvalidTag(tag);
  }

  vyx::Result<Value> SetData(DataTag tag, const Value& value, const DataKeys& keys) override {
    if (tag < UserData) {
      vyx::Result<Value> r = mem_.SetData(tag, value, keys, ObjectName());
      if (!r.ok()) return {r.value(), vyx::Error::Wrap(r.error(), fmt::format("SetData failed, err: {}", r.error()))};
      return r;
    }
    if (tag < UserConfigTag) {
      vyx::Result<Value> r = system_.SetData(tag, value);
      if (!r.ok()) {
        return {r.value(), vyx::Error::Wrap(r.error(), fmt::format("systemConfig setData failed, err: {}", r.error()))};
      }
      return r;
    }
    if (tag < Boundary) {
      vyx::Result<bool> r = user_.SaveConfig(tag, value);
      if (!r.ok()) {
        return {Value(r.value()),
                vyx::Error::Wrap(r.error(), fmt::format("userConfig setData failed, err: {}", r.error()))};
      }
      return Value(r.value());
    }
    return InvalidTag(tag);
  }

  vyx::Error DeleteData(DataTag tag, const DataKeys& keys) override {
    if (tag < UserData) {
      if (vyx::Error e = mem_.DeleteData(tag, keys, ObjectName())) {
        return vyx::Error::Wrap(e, fmt::format("deleteData failed, err: {}", e));
      }
      return {};
    }
    if (tag < UserConfigTag) {
      Log()->Error("non-supported");
      return {};
    }
    if (tag < Boundary) {
      Log()->Info("userConfig don't need delete");
      return {};
    }
    return InvalidTag(tag);
  }

 protected:
  vyx::Error OnReady() override {
    mem_.SetLogger(Log());
    return user_.Init(system_);
  }

 private:
  vyx::Error InvalidTag(DataTag tag) {
    std::string text = fmt::format("invalid dataTag : {}", DataTagString(tag));
    Log()->Error("{}", text);
    return vyx::Error::New(text);
  }

  MemData mem_;
  SystemConfigStore system_;
  UserConfigStore user_;
};

}  // namespace

bool operator==(const KeyMap& a, const KeyMap& b) { return a.entries == b.entries; }

std::string DataTagString(DataTag tag) {
  static const char* const kMem[] = {
      "MemData",
      "DataCenterMemDataDeviceInfo",
      "DataCenterMemDataDeviceAppID",
      "DataCenterMemDataScreenModeInfo",
      "DataCenterMemDataScreenReMappingInfo",
      "DataCenterMemDataDeviceGroupInfo",
      "DataCenterMemDataCurtainInfo",
      "DataCenterMemDataCanvasPosition",
      "DataCenterMemDataSubScreenInfo",
      "DataCenterMemDataOutputIDList",
      "DataCenterMemDataPresetList",
      "DataCenterMemDataDeviceMac",
  };
  static const char* const kUser[] = {
      "UserData",
      "DataCenterUpgradeDatabase",
      "DataCenterOpenDataBase",
      "DataCenterCloseDataBase",
      "DataCenterGetDatabasePath",
      "DataCenterAutoMigrate",
      "DataCenterSetTestPattern",
      "DataCenterGetTestPattern",
      "DataCenterSmartScreenSource",
      "DataCenterKeySkin",
      "DataCenterSmartScreenStaticPicturePollingSetting",
      "DataCenterSmartScreenStaticPictureList",
      "DataCenterLight",
      "DataCenterLightInit",
      "DataCenterTime",
      "DataCenterEthernetMode",
      "DataCenterKeyFunc",
      "DataCenterKeyBinding",
      "DataCenterActionForKey",
      "DataCenterCommandForKey",
      "DataCenterKeyOperationForAction",
      "DataCenterKeyFuncByMode",
      "DataCenterSmartScreenTimeCode",
      "DataCenterPtzSignals",
      "DataCenterPtzPresets",
      "DataCenterDatabaseVersion",
  };
  if (tag < std::size(kMem)) return kMem[tag];
  if (tag >= UserData && tag < UserData + std::size(kUser)) return kUser[tag - UserData];
  if (tag == SystemConfigTag) return "SystemConfig";
  if (tag == DataCenterSystemConfigRuntimeConfig) return "DataCenterSystemConfigRuntimeConfig";
  return fmt::format("DataTag({})", tag);
}

void SetDataCenterFiles(DataCenterFiles files) {
  std::lock_guard lock(gFilesMu);
  gFiles = std::move(files);
}

void RegisterDataCenterPlugin() {
  static const vyx::ObjectPtr instance = std::make_shared<DataCenterImpl>();  // one per process
  vyx::PluginInfo p{kDataCenterId, "1.0.0", {{kDataCenterId, "0.0.1", [] { return instance; }, ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora
