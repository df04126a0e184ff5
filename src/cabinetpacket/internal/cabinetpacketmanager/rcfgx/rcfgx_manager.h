// The rcfgx manager: the library of rcfgx cabinet descriptions, stored in
// the folder "rcfgx" under vyxSavePath, indexed in t_rcfgx and cached in
// memory. One per context.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

class CabinetContext;

class RcfgxManager {
 public:
  explicit RcfgxManager(CabinetContext& ctx);

  // Makes the rcfgx folder and fills the cache from the index (at ready).
  vyx::Error Init();

  nerror::Error DeleteRcfgxFile(const std::vector<int64_t>& ids);
  nerror::Error EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list);
  nerror::Result<Bytes> ExportRcfgxFile(const std::vector<int64_t>& ids);
  vyx::Result<std::vector<RcfgxFileInfo>> GetRcfgxFileList(const std::vector<int64_t>& ids);
  nerror::Result<std::vector<RcfgxFileInfo>> ImportRcfgxFile(const std::map<std::string, Bytes>& rcfgxFiles);

  // The manager's own logger in place of the framework's default one (tests).
  void SetLogger(vyx::LoggerPtr logger) { logger_ = std::move(logger); }

 private:
  vyx::LoggerPtr Log() const;
  vyx::Result<std::string> getXML(const std::map<std::string, std::string>& entries) const;
  vyx::Result<std::string> getChipName(const std::string& xmlChipCode, std::string_view xmlData) const;
  // Stores one imported file's bytes in the folder; the path.
  vyx::Result<std::string> writeStoredFile(const std::string& folder, const std::string& fileName,
                                           std::string_view data) const;

  CabinetContext& ctx_;
  // Taken from the framework when the manager is made; may be empty.
  vyx::LoggerPtr logger_;
  std::shared_mutex lock_;
  std::map<int64_t, RcfgxFileInfo> cache_;
};

}  // namespace pylora::cabinetpacket
