// The request of the packing of vyx files: split the chosen cabinet
// configurations into packets of their own, or merge them into one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cabinetpacket/api/model/vyx_info.h"
#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

enum PackVYXType : int64_t { SplitType = 1, MergeType = 2 };
enum VYXSourceType : int64_t { LocalLibrary = 1, DeviceLibrary = 2 };

// One source packet and the configurations chosen from it.
struct VyxPackInfo {
  int64_t Source = 0;  // VYXSourceType; the caller's business
  std::string LocalPath;
  std::string DeviceKey;
  std::string PackName;
  std::string CreateTime;
  std::vector<CabinetFileParam> Cfgs;  // only the cabinet name is used

  bool operator==(const VyxPackInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxPackInfo;
    return json::Fields(Field("source", &V::Source), Field("localPath", &V::LocalPath),
                        Field("deviceKey", &V::DeviceKey), Field("packName", &V::PackName),
                        Field("createTime", &V::CreateTime), Field("cfgs", &V::Cfgs));
  }
};

struct PackVyxReq {
  int64_t PackType = 0;    // PackVYXType
  std::string ExportName;  // the merged packet's name
  std::string ExportPath;  // the caller's export folder
  std::vector<VyxPackInfo> VyxInfos;

  bool operator==(const PackVyxReq&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using P = PackVyxReq;
    return json::Fields(Field("packType", &P::PackType), Field("exportName", &P::ExportName),
                        Field("exportPath", &P::ExportPath), Field("vyxInfos", &P::VyxInfos));
  }
};

// The bytes one pack request may hold at once: its decoded record, the
// device answers and the packets decoded from them, the local files, what
// every packet's layers unpack to and the new packets. Bytes are taken
// before they are held and given back once let go. Shared by the request's
// tasks.
class PackBudget {
 public:
  explicit PackBudget(uint64_t bytes) : total_(bytes), left_(bytes) {}
  PackBudget(const PackBudget&) = delete;
  PackBudget& operator=(const PackBudget&) = delete;

  // Takes n bytes; false, and nothing taken, when fewer are left. After one
  // refusal every later call is refused: the request is failing.
  bool Take(uint64_t n) {
    if (refused_.load()) return false;
    uint64_t left = left_.load();
    do {
      if (n > left) {
        refused_.store(true);
        return false;
      }
    } while (!left_.compare_exchange_weak(left, left - n));
    const uint64_t held = total_ - (left - n);
    uint64_t peak = peak_.load();
    while (held > peak && !peak_.compare_exchange_weak(peak, held)) {
    }
    return true;
  }
  // Gives back n bytes taken before.
  void Give(uint64_t n) { left_.fetch_add(n); }
  uint64_t Total() const { return total_; }
  uint64_t Left() const { return left_.load(); }
  // The most held at once so far.
  uint64_t Peak() const { return peak_.load(); }

 private:
  const uint64_t total_;
  std::atomic<uint64_t> left_;
  std::atomic<uint64_t> peak_{0};
  std::atomic<bool> refused_{false};
};

// The cause of every refusal by a pack request's budget:
// err.Is(PackBudgetError()).
inline const vyx::Error& PackBudgetError() {
  static const vyx::Error& err = vyx::Error::Sentinel("the pack request is over its budget");
  return err;
}

// "<what>: the pack request holds more than <total> bytes".
inline vyx::Error PackBudgetExceeded(std::string_view what, uint64_t total) {
  return vyx::Error::Wrap(PackBudgetError(), fmt::format("{}: the pack request holds more than {} bytes", what, total));
}

}  // namespace pylora::cabinetpacket
