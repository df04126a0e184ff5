#include "common/model/correction/cabinet_map.h"

#include <mutex>

namespace pylora::correction {

void CabinetMap::SetCabinet(const CabinetInfo& cabinet) {
  std::unique_lock lock(mu_);
  cabinets_.insert_or_assign(cabinet.CabinetID, cabinet);
}

std::pair<CabinetInfo, bool> CabinetMap::GetCabinet(uint64_t cabinetId) const {
  std::shared_lock lock(mu_);
  auto it = cabinets_.find(cabinetId);
  if (it == cabinets_.end()) return {CabinetInfo{}, false};
  return {it->second, true};
}

void CabinetMap::Foreach(const std::function<bool(const CabinetInfo&)>& fn) const {
  if (!fn) return;
  std::shared_lock lock(mu_);
  for (const auto& [id, cabinet] : cabinets_) {
    CabinetInfo copy = cabinet;
    if (!fn(copy)) return;
  }
}

void CabinetMap::Reset() {
  std::unordered_map<uint64_t, CabinetInfo> old;
  std::unique_lock lock(mu_);
  old.swap(cabinets_);
}

void CabinetMap::Delete(std::span<const uint64_t> cabinetIds) {
  std::unique_lock lock(mu_);
  for (uint64_t id : cabinetIds) cabinets_.erase(id);
}

size_t CabinetMap::Len() const {
  std::shared_lock lock(mu_);
  return cabinets_.size();
}

}  // namespace pylora::correction
