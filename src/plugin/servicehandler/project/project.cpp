#include "plugin/servicehandler/project/project.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/model/text_form.h"
#include "common/request/device_io.h"
#include "common/request/online_work.h"
#include "common/request/request.h"
#include "common/util/file.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/monitor/email_alarm_api.h"
#include "plugin/servicehandler/project/device_reads.h"
#include "plugin/servicehandler/project/preset.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/project/project_doc.h"
#include "plugin/servicehandler/project/project_index.h"
#include "plugin/servicehandler/project/topology.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora {

namespace {

// No device call of this service waits longer than this.
constexpr std::chrono::seconds kDeviceRequestTimeout{15};

struct ProjectSettings {
  uint64_t ProjectDocMaxSize = 0;  // 0: the default
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("projectDocMaxSize", &ProjectSettings::ProjectDocMaxSize));
  }
};

class Project final : public vyx::Component, public IProject, public std::enable_shared_from_this<Project> {
 public:
  Project() : vyx::Component(kProjectComponentId) {}

  vyx::Inject<vyx::EventDispatcher> eventDispatcher_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::CommandDispatcher> commandDispatcher_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

  // ---- IProject ----

  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& deviceKey) override {
    return Reader().GetDeviceInfo(deviceKey);
  }

  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string& deviceKey) override {
    std::optional<model::DeviceInfo> entry = Entry(deviceKey);
    if (!entry) Log()->Error("device {} not exist", deviceKey);
    return entry;
  }

  std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) override {
    return DevicesOfScreen(screenId);
  }

  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string& screenId) override {
    std::optional<std::vector<std::string>> keys;
    std::string best;
    {
      std::shared_lock lock(indexMu_);
      keys = index_.DevicesOfScreen(screenId);
      // The devices' entries as they stand with the list: one state of the index.
      if (keys) best = project::LowestSerialDevice(*keys, index_.Entries(), *Log());
    }
    if (!keys) Log()->Error("screen {} don't have device", screenId);
    if (!keys || keys->empty()) {
      Log()->Info("GetMinSnDeviceDeviceInScreen {}", fmt::format("screen {} don't have device", screenId));
      return std::string();
    }
    return best;
  }

  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string& deviceKey, model::CabinetInfoType cabinets,
                                                model::CabinetInfoType pageCorrection) override {
    return Reader().GetScreenInfo(deviceKey, cabinets, pageCorrection);
  }

  std::vector<std::string> GetScreenListInProject(const std::string& projectId) override {
    std::optional<std::vector<std::string>> screens;
    {
      std::shared_lock lock(indexMu_);
      screens = index_.ScreensOfProject(projectId);
    }
    if (!screens) {
      Log()->Error("project {} not exist", projectId);
      return {};
    }
    return std::move(*screens);
  }

  std::map<std::string, std::vector<std::string>> GetScreenMap() override {
    std::shared_lock lock(indexMu_);
    return index_.ScreenMap();
  }

  vyx::Error SaveProjectDocData(const std::string& path, const std::string& projectId) override {
    // Written beside the target and renamed over it: a failed export leaves
    // what was at the path before.
    AtomicFile file;
    vyx::Error e = CheckClientWritePath("path", path);
    if (!e) e = file.Open(path);
    if (e) {
      Log()->Error("SaveProjectDocData  creating ZIP file err: {}", e);
      return vyx::Error::New(fmt::format("saveProjectDocData creating ZIP file err:{}", e));
    }
    project::ProjectDocData doc;
    if (auto email = Email()) doc.EmailConfig = email->GetEmailConfig();
    vyx::Result<Value> devices =
        dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo) : vyx::Result<Value>(vyx::ErrVYXObjectNotFound);
    model::ProjectInfo derived;
    {
      std::shared_lock lock(indexMu_);
      derived = index_.Derived();
    }
    doc.ProjectData = project::CollectScreensAndDevices(projectId, derived, devices, *Log());

    vyx::Result<std::string> archive = project::BuildProjectDocArchive(doc);
    if (!archive.ok()) {
      Log()->Error("{}", archive.error());
      return archive.error();
    }
    e = file.Write(archive.value());
    if (!e) e = file.Commit();
    if (e) {
      std::string text = fmt::format("SaveProjectDocData Write projectDocDataJson fail: {}", e);
      Log()->Error("{}", text);
      return vyx::Error::New(text);
    }
    return {};
  }

  correction::ScreenInfos ScreenTopologyCabinets(const std::string& screenId) override {
    return Topology(screenId, project::TopologyKind::kCabinets);
  }

  correction::ScreenInfos SortScreenCanvasRect(const std::string& screenId) override {
    return Topology(screenId, project::TopologyKind::kSortedRect);
  }

  vyx::Error UpdateProjectDocData(const std::string& path, const std::vector<std::string>& deviceKeys,
                                  bool onlineMode) override {
    project::ProjectDocRead read = project::ReadProjectDocArchive(path, docMaxSize_, *Log());
    if (read.refused) return read.refused;
    if (Log()->Enabled(vyx::Level::Info)) Log()->Info("updateProjectDocData inputProjectInfo:{}", vyx::Quote(ToText(read.doc)));

    std::vector<std::string> screens = project::NeedUpdateScreenList(read.doc.ProjectData, deviceKeys);
    if (screens.empty()) return {};

    std::shared_ptr<IEmailAlarm> email = Email();
    model::EmailAlarmConfig working = email ? email->GetEmailConfig() : model::EmailAlarmConfig{};
    project::MergeProjectDocSettings(&working, read.doc, screens, onlineMode);
    if (working.EmailAlarmConfigList.empty()) return {};

    vyx::Error e = email ? email->SaveEmailConfig(working)
                         : vyx::Error::New(fmt::format("e-mail alarm service {} not found", kEmailAlarmObject));
    if (e) {
      Log()->Error("updateProjectDocData SaveEmailConfig err:{}", e);
      return e;
    }
    return {};
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        std::fputs("Project get  SystemObjectInit\n", stdout);
        std::fflush(stdout);
        const std::string* parm = message->DataAs<std::string>();
        ReadSettings(parm != nullptr ? *parm : std::string());
        return {};
      }
      case vyx::SystemReady:
        std::fputs("Project get  SystemReady\n", stdout);
        std::fflush(stdout);
        BuildTables();
        (void)InitApi();  // the service runs on without what failed; InitApi logged it
        return {};
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) {
          return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        }
        return {};
      }
      default:
        return {};
    }
  }

 private:
  void ReadSettings(const std::string& parm) {
    ProjectSettings settings;
    if (!parm.empty()) {
      if (vyx::Error e = json::Decode(parm, &settings)) {
        Log()->Error("project initParm is not valid, defaults are used: {}", e);
        settings = {};
      }
    }
    docMaxSize_ = settings.ProjectDocMaxSize != 0 ? settings.ProjectDocMaxSize : project::kDefaultProjectDocMaxSize;
  }

  void BuildTables() {
    AddCommandHandler(CmdCodeUpdatePresetName, [this](const vyx::MessagePtr& m) { return UpdatePresetName(m); });
    AddEventHandler(DataCenterMemDataDeviceInfo,
                    [this](const vyx::MessagePtr& m) { return HandleDeviceStateChange(m); });
    for (uint32_t code : {EventImportProjectDoc, EventBackupDocChange, EventHierarchyUpdate}) {
      AddEventHandler(code, [this](const vyx::MessagePtr& m) { return HandleConfigFileChange(m); });
    }
    AddEventHandler(EventHierarchyChange, [this](const vyx::MessagePtr& m) { return HandleHierarchyChange(m); });
    AddEventHandler(EventScreenDeleteChange, [this](const vyx::MessagePtr& m) { return HandleScreenDeleteChange(m); });
  }

  vyx::Error InitApi() {
    if (vyx::Error e = PrepareIdentity()) {
      Log()->Error("{}", e);
      return e;
    }
    if (vyx::Error e = RegisterHandlers(commandDispatcher_.get().get(), eventDispatcher_.get().get())) {
      Log()->Error("{}", e);
      return e;
    }
    auto email = std::dynamic_pointer_cast<IEmailAlarm>(vyx::FindObject(kEmailAlarmObject));
    if (!email) {
      // Until it exists the documents carry no alarm-mail settings.
      Log()->Error("register emailManager err");
      return vyx::Error::New("register emailManager fail");
    }
    std::lock_guard lock(emailMu_);
    email_ = std::move(email);
    return {};
  }

  // ---- index changes ----

  vyx::HandleResult HandleDeviceStateChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<DataCenterChangeMsg>();
    if (change == nullptr) return Fail("assert IMessage data to model.DataCenterChangeMsg failed");
    const auto* device = change->Data.As<model::Device>();
    if (device == nullptr) return Fail("assert dataCenterMsg to model.Device failed");
    const std::string key = !change->Key.empty() ? change->Key.front() : device->DeviceKey;

    // Offline always drops the entry, whatever the capability version: an
    // entry left behind would send other services to a device that is gone.
    if (change->EventType == DataCenterEventType::Delete) {
      Log()->Info("Project handle {} offline", key);
      RemoveEntry(key);
      return WarpFastMessage(Success, {});
    }
    if (device->CapabilityVersion == "V1.0" || device->CapabilityVersion == "V2.0") {
      Log()->Warn("device {} CapabilityVersion is {}", key, device->CapabilityVersion);
      return WarpFastMessage(InternalErr, {});
    }
    if (change->EventType == DataCenterEventType::Add) {
      Log()->Info("Project handle {} online", key);
      // The reads run on the device event loop; the bring-online announces
      // the device once they are over.
      std::shared_ptr<OnlineWork::Ticket> work = OnlineWork::Shared().Begin(key);
      UpdateDeviceInfoAsync(key, [self = shared_from_this(), work](vyx::Error e) {
        if (e) self->Log()->Error("{}", e);
        work->End();
      });
    }
    return WarpFastMessage(Success, {});
  }

  vyx::HandleResult HandleConfigFileChange(const vyx::MessagePtr& message) {
    Log()->Info("get ConfigFileChange event {}", message->GetCode());
    const auto* key = message->DataAs<std::string>();
    if (key == nullptr) return Fail("assert message to DeviceKey failed");
    Log()->Info("get {} ConfigFileChange event", *key);
    if (vyx::Error e = UpdateDeviceInfo(*key)) return WarpFastMessage(InternalErr, {}, e);
    return {};
  }

  vyx::HandleResult HandleHierarchyChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<model::HierarchyChange>();
    if (change == nullptr) return Fail("assert message to HierarchyChange failed");
    Log()->Info("get {} HierarchyChange event", change->DeviceKey);
    std::lock_guard lock(changeMu_);
    std::optional<model::DeviceInfo> old = Entry(change->DeviceKey);
    if (!old) return Fail(fmt::format("deviceInfoMap don't have {}", change->DeviceKey));
    model::DeviceInfo entry = project::EntryFromHierarchy(*old, change->HierarchyChangeMsg);
    std::unique_lock write(indexMu_);
    index_.Put(change->DeviceKey, std::move(entry), *Log());
    return {};
  }

  vyx::HandleResult HandleScreenDeleteChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<model::ScreenDeleteChange>();
    if (change == nullptr) return Fail("assert message to handleScreenDeleteChange failed");
    Log()->Info("get {} handleScreenDeleteChange event", change->DeviceKey);
    (void)UpdateDeviceInfo(change->DeviceKey);  // a failure is logged by the read
    std::optional<model::DeviceInfo> entry = Entry(change->DeviceKey);
    if (!entry) return Fail(fmt::format("deviceInfoMap don't have {}", change->DeviceKey));
    Log()->Info("handleScreenDeleteChange event deviceInfo:={}", ToText(*entry));
    return {};
  }

  // Reads the device's project, screens and information and files its entry
  // (Store). The reads run without any lock.
  vyx::Error UpdateDeviceInfo(const std::string& key) {
    if (!IsOnline(key)) return vyx::Error::New(fmt::format("device {} is not in the device table", key));
    project::DeviceReader reader = Reader();
    vyx::Result<tandrel::device::ProjectInfo> projectInfo = reader.GetProjectInfo(key);
    if (!projectInfo.ok()) {
      Log()->Error("handleDeviceOnline getProjectInfo err {}", projectInfo.error());
      return vyx::Error::New(projectInfo.error().Text());
    }
    vyx::Result<model::ScreensInfo> screens = reader.GetScreenInfo(key, model::NoNeedCabinetInfo, 0);
    if (!screens.ok()) {
      Log()->Error("handleDeviceOnline GetScreenInfo err {}", screens.error());
      return vyx::Error::New(screens.error().Text());
    }
    vyx::Result<tandrel::device::DeviceInfo> device = reader.GetDeviceInfo(key);
    if (!device.ok()) {
      Log()->Error("handleDeviceOnline GetDeviceInfo err {}", device.error());
      return vyx::Error::New(device.error().Text());
    }
    return Store(key, project::BuildDeviceEntry(projectInfo.value(), screens.value(), device.value()));
  }

  // One reading of a device on the device event loop: what the reads gave
  // so far.
  struct Reading {
    std::string key;
    project::DeviceReader reader;
    std::function<void(vyx::Error)> done;
    tandrel::device::ProjectInfo project;
    model::ScreensInfo screens;
  };
  using ReadingPtr = std::shared_ptr<Reading>;

  // The same reads as exchanges on the device event loop, one after the
  // other: no thread waits for the device. `done` gets what UpdateDeviceInfo
  // returns, on a worker of the device events (or at once when nothing is read).
  void UpdateDeviceInfoAsync(const std::string& key, std::function<void(vyx::Error)> done) {
    if (!IsOnline(key)) return done(vyx::Error::New(fmt::format("device {} is not in the device table", key)));
    auto r = std::make_shared<Reading>(Reading{key, Reader(), std::move(done), {}, {}});
    r->reader.GetProjectInfoAsync(IoContext(), key,
                                  [self = shared_from_this(), r](vyx::Result<tandrel::device::ProjectInfo> p) {
                                    if (!p.ok()) {
                                      self->Log()->Error("handleDeviceOnline getProjectInfo err {}", p.error());
                                      return r->done(vyx::Error::New(p.error().Text()));
                                    }
                                    r->project = std::move(p.value());
                                    self->ReadScreensAsync(r);
                                  });
  }

  void ReadScreensAsync(const ReadingPtr& r) {
    r->reader.GetScreenInfoAsync(IoContext(), r->key, model::NoNeedCabinetInfo, 0,
                                 [self = shared_from_this(), r](vyx::Result<model::ScreensInfo> screens) {
                                   if (!screens.ok()) {
                                     self->Log()->Error("handleDeviceOnline GetScreenInfo err {}", screens.error());
                                     return r->done(vyx::Error::New(screens.error().Text()));
                                   }
                                   r->screens = std::move(screens.value());
                                   self->ReadDeviceAsync(r);
                                 });
  }

  void ReadDeviceAsync(const ReadingPtr& r) {
    r->reader.GetDeviceInfoAsync(IoContext(), r->key,
                                 [self = shared_from_this(), r](vyx::Result<tandrel::device::DeviceInfo> device) {
                                   if (!device.ok()) {
                                     self->Log()->Error("handleDeviceOnline GetDeviceInfo err {}", device.error());
                                     return r->done(vyx::Error::New(device.error().Text()));
                                   }
                                   model::DeviceInfo entry =
                                       project::BuildDeviceEntry(r->project, r->screens, device.value());
                                   r->done(self->Store(r->key, std::move(entry)));
                                 });
  }

  static boost::asio::io_context& IoContext() { return DeviceIo::Shared()->Context(); }

  // Files the entry read from the device, only while the device is still in
  // the device table, so a read that ends after the device went offline puts
  // nothing back.
  vyx::Error Store(const std::string& key, model::DeviceInfo entry) {
    std::lock_guard lock(changeMu_);
    if (!IsOnline(key)) {
      std::string text = fmt::format("device {} went offline while it was read, its entry is not stored", key);
      Log()->Info("{}", text);
      return vyx::Error::New(text);
    }
    std::unique_lock write(indexMu_);
    index_.Put(key, std::move(entry), *Log());
    return {};
  }

  void RemoveEntry(const std::string& key) {
    std::lock_guard lock(changeMu_);
    std::unique_lock write(indexMu_);
    (void)index_.Remove(key, *Log());
  }

  bool IsOnline(const std::string& key) {
    return dataCenter_ && dataCenter_->GetData(DataCenterMemDataDeviceInfo, {key}).ok();
  }

  // ---- command 105 ----

  vyx::HandleResult UpdatePresetName(const vyx::MessagePtr& message) {
    const auto* info = message->DataAs<PresetNameInfo>();
    if (info == nullptr) return WarpFastMessage(EncodeFailed, {}, vyx::Error::New("UpdatePresetName GetData failed"));
    project::PresetRenamer renamer{kDeviceRequestTimeout, [this](const std::string& key) { return IsOnline(key); }};
    return renamer.Run(*info, *Log());
  }

  // ---- helpers ----

  correction::ScreenInfos Topology(const std::string& screenId, project::TopologyKind kind) {
    std::vector<std::string> keys;
    {
      std::shared_lock lock(indexMu_);
      if (auto found = index_.DevicesOfScreen(screenId)) keys = std::move(*found);
    }
    project::DeviceReader reader = Reader();
    project::TopologySources sources{[&reader](const std::string& key, model::CabinetInfoType pageCorrection) {
                                       return reader.GetScreenInfo(key, model::NeedCabinetInfo, pageCorrection);
                                     },
                                     [&reader](const std::string& key) { return reader.GetDeviceCabinetInfo(key); }};
    return project::BuildScreenTopology(screenId, keys, kind, sources, *Log());
  }

  std::vector<std::string> DevicesOfScreen(const std::string& screenId) {
    std::optional<std::vector<std::string>> keys;
    {
      std::shared_lock lock(indexMu_);
      keys = index_.DevicesOfScreen(screenId);
    }
    if (!keys) {
      Log()->Error("screen {} don't have device", screenId);
      return {};
    }
    return std::move(*keys);
  }

  std::optional<model::DeviceInfo> Entry(const std::string& key) const {
    std::shared_lock lock(indexMu_);
    const model::DeviceInfo* entry = index_.Find(key);
    return entry != nullptr ? std::optional<model::DeviceInfo>(*entry) : std::nullopt;
  }

  vyx::HandleResult Fail(const std::string& text) {
    Log()->Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }

  // The answers of the reads on the device event loop are decoded, and their
  // entries filed, on the pool of device events: the loop only waits.
  project::DeviceReader Reader() {
    return project::DeviceReader(kDeviceRequestTimeout, Log(), [log = Log()](std::function<void()> job) {
      vyx::WorkerPool::For(vyx::Purpose::DeviceEvents).Submit([job = std::move(job), log] {
        try {
          job();
        } catch (...) {
          log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                     vyx::platform::StackText());
        }
      });
    });
  }

  std::shared_ptr<IEmailAlarm> Email() const {
    std::lock_guard lock(emailMu_);
    return email_;
  }

  std::mutex changeMu_;  // one change of the index at a time
  // Queries read under the shared lock and copy out what they answer; a
  // change holds it alone only while it updates the changed entry's part,
  // so a query sees the index before or after a change, never half done.
  mutable std::shared_mutex indexMu_;
  project::ProjectIndex index_;
  mutable std::mutex emailMu_;
  std::shared_ptr<IEmailAlarm> email_;
  uint64_t docMaxSize_ = project::kDefaultProjectDocMaxSize;
};

}  // namespace

void RegisterProjectPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kProjectPluginId, "1.0.0", {{kProjectComponentId, "1.0.0", vyx::MakeCreator<Project>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora
