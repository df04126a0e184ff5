// The pairing records of protocol "V1.1" devices (data tag 13) as the
// device handler keeps them: a device's own description of its pair, the
// record it makes of it, the lookups by MAC, and the waits for a peer that
// is not online yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/json/json.h"
#include "common/model/backup_info.h"
#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::proxy::v1_0 {

// A device's description of its pair; an empty master: not paired.
struct BackupData {
  std::string Master;  // MAC of the master
  std::string Backup;  // MAC of the backup
  std::string MasterName;
  std::string BackupName;
  bool operator==(const BackupData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("master", &BackupData::Master), json::Field("backup", &BackupData::Backup),
                        json::Field("masterName", &BackupData::MasterName),
                        json::Field("backupName", &BackupData::BackupName));
  }
  std::string String() const { return json::Encode(*this); }
};

// A wait for a device's peer to come online.
struct PeerWait {
  std::string peerMac;
  std::string recordKey;
  model::BackupMode role = model::Independent;
};

class PairingRecords {
 public:
  PairingRecords(std::shared_ptr<DataCenter> dataCenter, vyx::LoggerPtr log)
      : dataCenter_(std::move(dataCenter)), log_(std::move(log)) {}

  // The key of the online device with that MAC; this host's key for the port
  // when the MAC is the placeholder of a partner on this host.
  vyx::Result<std::string> DeviceKeyByMac(const std::string& mac, std::string_view port) const;
  // The MAC of a device of the device table.
  vyx::Result<std::string> DeviceMac(const std::string& deviceKey) const;
  // The record under a key, failures logged.
  vyx::Result<model::BackupInfo> Lookup(const std::string& key) const;
  vyx::Error Store(const std::string& key, const model::BackupInfo& info) const;

  // Records the device's role from its description under its record key
  // (this host's address for a device of the local party at "127.0.0.1"),
  // and points the peer's record back at it when it names the device's MAC
  // under another key. A peer that is not online leaves the peer key empty
  // and is handed to `wait` once the record is stored. A failed read of the
  // peer's record is the result, the device's own record being stored already.
  vyx::Error Write(const BackupData& data, const std::string& deviceKey, const std::string& deviceMac, bool local,
                   const std::function<void(const PeerWait&)>& wait) const;

  // One look for a waited peer: true once the wait is over (peer found and
  // recorded, or the record no longer names that peer).
  bool Resolve(const PeerWait& wait) const;

 private:
  std::shared_ptr<DataCenter> dataCenter_;
  vyx::LoggerPtr log_;
};

// At most one wait per record key: a newer wait ends the older one, and a
// wait ends when its device leaves or its pair is dissolved.
class PeerWaits {
 public:
  // Runs `task` on a guarded task of its own.
  using Spawn = std::function<void(std::function<void()> task)>;

  PeerWaits(std::shared_ptr<PairingRecords> records, std::chrono::milliseconds poll, Spawn spawn)
      : state_(std::make_shared<State>(std::move(records), poll)), spawn_(std::move(spawn)) {}
  ~PeerWaits() { StopAll(); }

  // Every wait is looked at once at its start, then every poll period; all
  // of them share one task, which runs while any wait is under way.
  void Start(const PeerWait& wait);
  void Stop(const std::string& recordKey);
  void StopAll();
  // Waits under way.
  size_t Count() const;

 private:
  struct Entry {
    uint64_t id = 0;
    PeerWait wait;
  };
  struct State {
    State(std::shared_ptr<PairingRecords> r, std::chrono::milliseconds p) : records(std::move(r)), poll(p) {}
    std::shared_ptr<PairingRecords> records;
    std::chrono::milliseconds poll;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, Entry> waits;
    uint64_t next = 0;
    bool running = false;  // the poll task is under way
    bool fresh = false;    // a wait came that has not been looked at
    bool stopped = false;
  };
  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  Spawn spawn_;
};

}  // namespace pylora::proxy::v1_0
