// Access to V2 coefficient databases through the coefvaultV2 library, which
// keeps one open database for the whole process and takes no handle. A
// process-wide slot lets one splitter at a time hold an open database (a
// second OpenDB waits for the holder's CloseDB), and one call lock keeps any
// two library calls from overlapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/model/correction/correction.h"
#include "tandrel/common/geometry.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::splitV2 {

using correction::Bytes;
using correction::CoefficientTypeEnum;
using correction::CorrectObject;

struct ObjInfo {
  CorrectObject Object{};
  int32_t Width = 0;
  int32_t Height = 0;
};

struct ObjListInfo {
  std::vector<std::string> Serials;
  int32_t Width = 0;  // the first cabinet's, for a cabinet database
  int32_t Height = 0;
};

// What the transfer engine and the operators use of a splitter.
class ISplit {
 public:
  virtual ~ISplit() = default;
  // The layer parameters of a screen rectangle; other object types give an
  // empty list and an error.
  virtual vyx::Result<correction::MultilayerCoefficientParams> GetLayerIntervalList(CorrectObject objType,
                                                                                     const tandrel::Rect& rect) = 0;
  virtual vyx::Result<ObjInfo> GetObjInfo() = 0;
  virtual vyx::Result<ObjListInfo> GetObjListInfo(CorrectObject objType) = 0;
  // A rectangle of the screen.
  virtual vyx::Result<Bytes> SplitTargetAreaCoefficient(CoefficientTypeEnum type, const tandrel::Rect& rect) = 0;
  // A rectangle inside one cabinet, by the cabinet's serial.
  virtual vyx::Result<Bytes> SplitTargetObjCoefficient(CoefficientTypeEnum type, const std::string& serial,
                                                       const tandrel::Rect& rect) = 0;
};

class DBSplitter final : public ISplit {
 public:
  DBSplitter() = default;
  // Gives the slot back (closing the database) when still held.
  ~DBSplitter() override;
  DBSplitter(const DBSplitter&) = delete;
  DBSplitter& operator=(const DBSplitter&) = delete;

  // Waits for the process's V2 slot, then opens; false (slot given back)
  // when the library refuses the file or no password is set.
  bool OpenDB(const std::string& path);
  // Closes and gives the slot back; nothing when this splitter holds none.
  void CloseDB();
  bool IsV2DB(const std::string& path);
  bool HoldsSlot() const { return holdsSlot_; }

  // The record as far as it was filled comes back with an error too.
  vyx::Result<correction::CoefficientDBInfo> AnalyticDB();
  vyx::Result<int> GetMultiLayerSize();

  // ISplit
  vyx::Result<correction::MultilayerCoefficientParams> GetLayerIntervalList(CorrectObject objType,
                                                                             const tandrel::Rect& rect) override;
  vyx::Result<ObjInfo> GetObjInfo() override;
  vyx::Result<ObjListInfo> GetObjListInfo(CorrectObject objType) override;
  vyx::Result<Bytes> SplitTargetAreaCoefficient(CoefficientTypeEnum type, const tandrel::Rect& rect) override;
  vyx::Result<Bytes> SplitTargetObjCoefficient(CoefficientTypeEnum type, const std::string& serial,
                                               const tandrel::Rect& rect) override;

 private:
  bool holdsSlot_ = false;
};

// The password of every V2 database, a deployment setting of 15 lowercase
// ASCII letters. Neither it nor any part of it appears in an error or log.
vyx::Error SetPassword(std::string_view password);
// Reads the password from a file that only its owner, the service's
// account, may read or write (mode 0600 or stricter); a trailing line end
// is ignored.
vyx::Error LoadPasswordFile(const std::string& path);
bool HasPassword();
void ClearPassword();

}  // namespace pylora::splitV2
