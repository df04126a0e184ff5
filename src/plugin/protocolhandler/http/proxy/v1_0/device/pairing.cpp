#include "plugin/protocolhandler/http/proxy/v1_0/device/pairing.h"

#include <fmt/format.h>

#include <optional>

#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/model/own_address.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"

namespace pylora::proxy::v1_0 {

vyx::Result<std::string> PairingRecords::DeviceKeyByMac(const std::string& mac, std::string_view port) const {
  if (mac == model::kNoMacPlaceholder) {
    std::string key = model::OwnHostKey(port);
    log_->Info("getDeviceKeyByMac selfIp={},deviceKey={}", model::KeyAddress(key), key);
    return key;
  }
  vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo)
                                     : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
  if (!v.ok()) {
    log_->Error("{}", v.error());
    return OrvikErr(InternalErr, v.error().Text());
  }
  const auto* table = v->As<KeyMap>();
  if (table == nullptr) {
    std::string text = fmt::format("parse DataCenterMemDataDeviceInfo to imap.Map failed. data:{} ", v->String());
    log_->Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
  for (const auto& [key, item] : table->entries) {
    const auto* device = item.As<model::Device>();
    if (device == nullptr) {
      log_->Error("assert device item to model.Device error.");
      continue;
    }
    if (device->Mac == mac) return device->DeviceKey;
  }
  std::string text = fmt::format("don't find this mac:{}", mac);
  log_->Error("{}", text);
  return OrvikErr(InternalErr, text);
}

vyx::Result<std::string> PairingRecords::DeviceMac(const std::string& deviceKey) const {
  vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo, {deviceKey})
                                     : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
  vyx::Error e;
  if (!v.ok()) {
    e = OrvikErr(InternalErr, v.error().Text());
  } else if (const auto* device = v->As<model::Device>(); device == nullptr) {
    e = OrvikErr(InternalErr, "assert device item to model.Device error.");
  } else {
    return device->Mac;
  }
  log_->Error("getDeviceMac {}", e.Text());
  return e;
}

vyx::Result<model::BackupInfo> PairingRecords::Lookup(const std::string& key) const {
  vyx::Result<model::BackupInfo> info = ReadPairing(dataCenter_.get(), key);
  if (!info.ok()) log_->Error("getDeviceBackInfoFromDataCenter err {}", info.error().Text());
  return info;
}

vyx::Error PairingRecords::Store(const std::string& key, const model::BackupInfo& info) const {
  vyx::Result<Value> stored = dataCenter_ ? dataCenter_->SetData(DataCenterMemDataDeviceBackupInfo, info, {key})
                                          : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
  if (stored.ok()) return {};
  return OrvikErr(InternalErr, "Set DataCenterMemDataDeviceBackupInfo:", stored.error().Text());
}

vyx::Error PairingRecords::Write(const BackupData& data, const std::string& deviceKey, const std::string& deviceMac,
                                 bool local, const std::function<void(const PeerWait&)>& wait) const {
  const std::string recordKey = model::BackupRecordKey(deviceKey, local);
  const std::string_view port = model::KeyPort(recordKey);
  model::BackupInfo info;
  std::optional<PeerWait> pending;
  if (data.Master == deviceMac) {
    info = {model::Master, "", data.Backup};
  } else if (data.Backup == deviceMac) {
    info = {model::Backup, "", data.Master};
  }
  if (info.BackupMode != model::Independent) {
    vyx::Result<std::string> peer = DeviceKeyByMac(info.PeerMAC, port);
    if (peer.ok()) {
      info.PeerDeviceKey = peer.value();
    } else {
      log_->Info("{}", info.BackupMode == model::Master ? "handle backup device online" : "handle master device online");
      pending = PeerWait{info.PeerMAC, recordKey, info.BackupMode};
    }
  }
  log_->Info("setBackupToDataCenter deviceKey:{}, backupInfo:{},backupData:{},deviceMac:{}", recordKey, info.String(),
             data.String(), deviceMac);
  if (vyx::Error e = Store(recordKey, info)) {
    log_->Error("{}", e.Text());
    return e;
  }
  // Only now: a wait that found the peer at once would otherwise complete a
  // record that this store then overwrites with an empty peer key.
  if (pending && wait) wait(*pending);
  vyx::Result<model::BackupInfo> peer = ReadPairing(dataCenter_.get(), info.PeerDeviceKey);
  if (!peer.ok()) {
    log_->Error("handleDeviceOnline getDeviceBackInfoFromDataCenter err:{}", peer.error().Text());
    return peer.error();
  }
  // The peer still points at the device's old key: point it at this one.
  if (peer->PeerMAC == deviceMac && peer->PeerDeviceKey != recordKey) {
    (void)Store(info.PeerDeviceKey, {peer->BackupMode, recordKey, peer->PeerMAC});
  }
  log_->Info("setBackupToDataCenter peerBackupInfo:{},backupInfo.PeerDeviceKey:{}", peer->String(), info.PeerDeviceKey);
  return {};
}

bool PairingRecords::Resolve(const PeerWait& wait) const {
  if (wait.recordKey.find(':') == std::string::npos) {
    log_->Error("handleDeviceOnline onlineDeviceKey:{}", wait.recordKey);
    return true;
  }
  vyx::Result<std::string> peer = DeviceKeyByMac(wait.peerMac, model::KeyPort(wait.recordKey));
  if (!peer.ok()) {
    log_->Debug("continue loop");
    return false;
  }
  // Only a record that still waits for this peer is completed: a dissolved
  // or re-paired device must not be paired again by a late find.
  vyx::Result<Value> current = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {wait.recordKey})
                                           : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
  const auto* stored = current.ok() ? current->As<model::BackupInfo>() : nullptr;
  if (stored == nullptr || stored->BackupMode != wait.role || stored->PeerMAC != wait.peerMac) {
    log_->Info("peer wait of {} ends: its record no longer names {}", wait.recordKey, wait.peerMac);
    return true;
  }
  model::BackupInfo info{wait.role, peer.value(), wait.peerMac};
  log_->Info("setBackupToDataCenter peerMac:{} deviceKey:{}, backupInfo:{}", wait.peerMac, wait.recordKey, info.String());
  if (vyx::Error e = Store(wait.recordKey, info)) log_->Error("{}", e.Text());
  log_->Info("do not need loop");
  return true;
}

void PeerWaits::Start(const PeerWait& wait) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->waits[wait.recordKey] = Entry{++state_->next, wait};  // a newer wait ends the older
    state_->fresh = true;
    if (!state_->running) spawn = state_->running = true;
  }
  state_->cv.notify_all();
  if (spawn) {
    std::shared_ptr<State> state = state_;
    spawn_([state] { Run(state); });
  }
}

void PeerWaits::Stop(const std::string& recordKey) {
  std::lock_guard lock(state_->mu);
  state_->waits.erase(recordKey);
}

void PeerWaits::StopAll() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    state_->waits.clear();
  }
  state_->cv.notify_all();
}

size_t PeerWaits::Count() const {
  std::lock_guard lock(state_->mu);
  return state_->waits.size();
}

void PeerWaits::Run(const std::shared_ptr<State>& state) {
  // A look that throws ends the task: the next wait starts another.
  struct Ended {
    State& state;
    bool normal = false;
    ~Ended() {
      if (normal) return;
      std::lock_guard lock(state.mu);
      state.running = false;
    }
  } ended{*state};
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->stopped || state->waits.empty()) {
      state->running = false;  // under the lock: a wait that comes now starts a new task
      ended.normal = true;
      return;
    }
    state->fresh = false;
    std::vector<std::pair<std::string, Entry>> round(state->waits.begin(), state->waits.end());
    for (const auto& [key, entry] : round) {
      // Stopped or replaced meanwhile: not looked at for it.
      auto it = state->waits.find(key);
      if (it == state->waits.end() || it->second.id != entry.id) continue;
      lock.unlock();
      const bool over = state->records->Resolve(entry.wait);
      lock.lock();
      it = state->waits.find(key);
      if (over && it != state->waits.end() && it->second.id == entry.id) state->waits.erase(it);
    }
    state->cv.wait_for(lock, state->poll, [&] { return state->stopped || state->fresh; });
  }
}

}  // namespace pylora::proxy::v1_0
