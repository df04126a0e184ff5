// Access to V4 coefficient databases through the coefvaultV4 library: probes,
// databases open under small handle numbers, the analysis of a database, its
// layer intervals, area and object reads and the cut of a cabinet out of an
// area, and the conversion of V3 databases by the outside converter.
//
// One splitter per operation. Every call that reaches the library through a
// handle, and both probes, run under the splitter's one lock; the cut takes
// no lock, so device tasks cut in parallel while another one reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/correction/correction.h"
#include "tandrel/common/geometry.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::splitV4 {

using correction::Bytes;
using correction::CoefficientTypeEnum;

// Type codes of the library.
inline constexpr int coefficientTypeCutMultilayer = 0;
inline constexpr int coefficientTypeLumChroma = 1;
inline constexpr int coefficientTypeAreaChroma = 2;
inline constexpr int coefficientTypeMultiLayerLum = 3;
inline constexpr int coefficientTypeMultiLayerChroma = 4;
inline constexpr int coefficientTypeAreaMultiLayer = 5;
inline constexpr int coefficientTypeMultiLayerZip = 6;
inline constexpr int coefficientTypeLowGray = 7;
inline constexpr int coefficientTypeHotAndCold = 8;

// Size of every text buffer the library fills.
inline constexpr int maxCCharArrayLen = 128;
// Most type codes and layer intervals read.
inline constexpr int maxListLen = 100;

// What the transfer engine and the operators use of a splitter.
class ISplit {
 public:
  virtual ~ISplit() = default;
  // The region (relative to the area's top-left corner) of an area read by
  // SplitTargetAreaCoefficient; `layers` counts for multilayer only.
  virtual vyx::Result<Bytes> CutTargetAreaCoefficient(const Bytes& area, const tandrel::Rect& region,
                                                      CoefficientTypeEnum type, int layers,
                                                      const tandrel::Size& areaSize) = 0;
  virtual vyx::Result<std::vector<int>> GetLayerIntervalList(int fd) = 0;
  // A rectangle of the screen (screen coordinates).
  virtual vyx::Result<Bytes> SplitTargetAreaCoefficient(int fd, CoefficientTypeEnum type,
                                                        const tandrel::Rect& area) = 0;
  // One object's coefficients by serial.
  virtual vyx::Result<Bytes> SplitTargetObjCoefficient(int fd, CoefficientTypeEnum type,
                                                       const std::string& serial) = 0;
  // The screen record of a new database (before any area write).
  virtual vyx::Error WriteAreaInfo(int fd, const std::string& screenId, const tandrel::Size& size,
                                   const std::vector<int>& intervals) = 0;
  // Areas of one type, in order, under the database's first identifier; the
  // first failure ends the batch, the areas before it stay written.
  virtual vyx::Error WriteTargetAreaCoefficient(int fd, CoefficientTypeEnum type,
                                                const std::vector<correction::AreaCorrectionData>& areas) = 0;
  // Objects of one type, in order; multilayer objects get a record with
  // the intervals first.
  virtual vyx::Error WriteTargetObjCoefficient(int fd, correction::CorrectObject object, CoefficientTypeEnum type,
                                               const std::vector<correction::ObjCorrectionData>& objects,
                                               const std::vector<int>& intervals) = 0;
};

class DBSplitter final : public ISplit {
 public:
  DBSplitter() = default;
  DBSplitter(const DBSplitter&) = delete;
  DBSplitter& operator=(const DBSplitter&) = delete;

  // Probes; a file they do not accept, an empty one included, gives false.
  bool IsV4DB(const std::string& path);
  bool IsV2DB(const std::string& path);

  // Handle numbers start at 1 and are never given twice by one splitter.
  vyx::Result<int> OpenDB(const std::string& path);
  vyx::Error CloseDB(int fd);
  // The record as far as it was filled comes back with an error too.
  vyx::Result<correction::CoefficientDBInfo> AnalyticDB(int fd);

  // The header of a new database: its correction object.
  vyx::Error WriteDBInfo(int fd, correction::CorrectObject object);

  // A V4 copy of a V3 database made by the outside converter: a new
  // temporary file that the caller deletes after closing it, or the source
  // path itself when there was nothing to convert.
  vyx::Result<std::string> ConvertDB(const std::string& path);

  // ISplit
  vyx::Result<Bytes> CutTargetAreaCoefficient(const Bytes& area, const tandrel::Rect& region,
                                              CoefficientTypeEnum type, int layers,
                                              const tandrel::Size& areaSize) override;
  vyx::Result<std::vector<int>> GetLayerIntervalList(int fd) override;
  vyx::Result<Bytes> SplitTargetAreaCoefficient(int fd, CoefficientTypeEnum type, const tandrel::Rect& area) override;
  vyx::Result<Bytes> SplitTargetObjCoefficient(int fd, CoefficientTypeEnum type, const std::string& serial) override;
  vyx::Error WriteAreaInfo(int fd, const std::string& screenId, const tandrel::Size& size,
                           const std::vector<int>& intervals) override;
  vyx::Error WriteTargetAreaCoefficient(int fd, CoefficientTypeEnum type,
                                        const std::vector<correction::AreaCorrectionData>& areas) override;
  vyx::Error WriteTargetObjCoefficient(int fd, correction::CorrectObject object, CoefficientTypeEnum type,
                                       const std::vector<correction::ObjCorrectionData>& objects,
                                       const std::vector<int>& intervals) override;

 private:
  friend struct SplitV4TestPeer;  // holds the lock in tests
  using Handle = void*;
  // The library handle of a number, or null.
  Handle* Find(int fd);

  std::mutex lock_;
  std::map<int, Handle> fdList_;
  int lastFd_ = 0;
};

// The converter: by default "tool/dbConvert/coefvaultConvertTool" in the
// program's folder; a deployment may name another absolute path. Empty
// restores the default.
void SetConverterPath(std::string path);
std::string ConverterPath();

// How long one converter run may take before it is killed and the
// conversion fails; tests shorten it.
inline constexpr std::chrono::milliseconds kDefaultConverterTimeout = std::chrono::minutes(10);
void SetConverterTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds ConverterTimeout();

}  // namespace pylora::splitV4
