// The virtual cabinet manager: user-defined virtual cabinets in the index
// database. One per context.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

class CabinetContext;

class VCabinetManager {
 public:
  explicit VCabinetManager(CabinetContext& ctx);

  nerror::Result<std::vector<VirtualCabinetData>> AddVirtualCabinet(const std::vector<VirtualCabinetData>& list);
  nerror::Error DeleteVirtualCabinet(const std::vector<int64_t>& ids);
  nerror::Error EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>& list);
  nerror::Result<std::vector<VirtualCabinetData>> GetVirtualCabinetList();

  // The manager's own logger in place of the framework's default one (tests).
  void SetLogger(vyx::LoggerPtr logger) { logger_ = std::move(logger); }

 private:
  vyx::LoggerPtr Log() const;
  // InternalErr with the table error's text in place of "%v", logged.
  nerror::Error Failed(std::string_view format, const nerror::Error& cause) const;

  CabinetContext& ctx_;
  // Taken from the framework when the manager is made; may be empty.
  vyx::LoggerPtr logger_;
};

}  // namespace pylora::cabinetpacket
