// The cabinet table of the correction engine: cabinet id to the cabinet's
// record, behind one reader-writer lock, shared by the engine's tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/model/correction/topology.h"

namespace pylora::correction {

class CabinetMap {
 public:
  CabinetMap() = default;
  CabinetMap(const CabinetMap&) = delete;
  CabinetMap& operator=(const CabinetMap&) = delete;

  // Stores the record under its id, replacing one with the same id.
  void SetCabinet(const CabinetInfo& cabinet);
  // A copy of the record and true, or an empty record and false.
  std::pair<CabinetInfo, bool> GetCabinet(uint64_t cabinetId) const;
  // Calls fn with a copy of each record, in no fixed order, until it returns
  // false. fn runs under the read lock: it must not change this table.
  void Foreach(const std::function<bool(const CabinetInfo&)>& fn) const;
  void Reset();
  // Absent ids are ignored.
  void Delete(std::span<const uint64_t> cabinetIds);
  void Delete(std::initializer_list<uint64_t> cabinetIds) { Delete(std::span(cabinetIds.begin(), cabinetIds.size())); }
  size_t Len() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint64_t, CabinetInfo> cabinets_;
};

}  // namespace pylora::correction
