// Writing of new V4 databases: the header, the screen record, a screen's
// coefficients area by area and the coefficients of cabinets or modules
// object by object. Every write holds the splitter's lock from start to end,
// so the batches of the export's device tasks never interleave.
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "coefvaultV4.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/algorithms/splitV4/split_v4_lib.h"
#include "common/model/correction/text.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::splitV4 {

using namespace detail;

vyx::Error DBSplitter::WriteDBInfo(int fd, correction::CorrectObject object) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  int rc = writeDBInfo(h, "", static_cast<int>(object), 0, "", "");
  if (rc != 0) return Failed(fmt::format("writeDBInfo  failed: {}", rc));
  return {};
}

vyx::Error DBSplitter::WriteAreaInfo(int fd, const std::string& screenId, const tandrel::Size& size,
                                     const std::vector<int>& intervals) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  int n = static_cast<int>(intervals.size());
  int rc = writeScreenInfor(h, screenId.c_str(), 1, 1, size.height, size.width, n, "",
                            n == 0 ? nullptr : intervals.data(), n, nullptr, 0, 3);
  if (rc != 0) return Failed(fmt::format("writeScreenInfo  failed: {}", rc));
  return {};
}

vyx::Error DBSplitter::WriteTargetAreaCoefficient(int fd, CoefficientTypeEnum type,
                                                  const std::vector<correction::AreaCorrectionData>& areas) {
  auto log = vyx::DefaultLogger();
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  vyx::Result<std::string> screenId = ScreenIdOf(h);
  if (!screenId.ok()) return Failed(fmt::format("get screen id failed: {}", screenId.error().Text()));
  for (const auto& area : areas) {
    if (area.Data.empty()) return Failed("data cannot be empty");
    Corners c = CornersOf(area.Rect);
    if (area.Data.size() > static_cast<size_t>(INT32_MAX)) return Failed("data larger than an int can count");
    int length = static_cast<int>(area.Data.size());
    if (log->Enabled(vyx::Level::Info)) {
      log->Info(" cabinetId:{} x1:{},y1:{},x2:{},y2:{},coefficientType:{}, dataLen:{}, md5:{}\n", area.CabinetID, c.x1,
                c.y1, c.x2, c.y2, static_cast<uint16_t>(type), length, correction::Md5Text(area.Data));
    }
    int rc = 0;
    switch (type) {
      case correction::ChromaCoefficientType:
        if (int64_t{area.Rect.width} * area.Rect.height * correction::chromaCoefficientBytesNum != length) {
          log->Error(
              "WriteTargetAreaCoefficient failed! cabinetId:{} x1:{},y1:{},x2:{},y2:{}, coefficientType:{} dataLen:{}\n",
              area.CabinetID, c.x1, c.y1, c.x2, c.y2, static_cast<uint16_t>(type), length);
        }
        rc = writeLumChromaCoefByArea(h, screenId.value().c_str(), "", c.x1, c.y1, c.x2, c.y2, length,
                                      area.Data.data());
        if (rc != 0) return Failed(fmt::format("call c writeLumChromaCoefByArea  failed: {}", rc));
        break;
      case correction::MultilayerCoefficientType:
        rc = writeMulitylayerLumCoefByarea(h, screenId.value().c_str(), "", c.x1, c.y1, c.x2, c.y2, area.Data.data(),
                                           length);
        if (rc != 0) return Failed(fmt::format("call c writeMulitylayerLumCoefByarea failed: {}", rc));
        break;
      case correction::LowGrayCoefficientType:
        rc = writeLowGrayCoefByArea(h, screenId.value().c_str(), "", c.x1, c.y1, c.x2, c.y2, length,
                                    area.Data.data());
        if (rc != 0) return Failed(fmt::format("call c writeLowGrayCoefByArea  failed: {}", rc));
        break;
      default:
        return Unsupported(type);
    }
  }
  return {};
}

vyx::Error DBSplitter::WriteTargetObjCoefficient(int fd, correction::CorrectObject object, CoefficientTypeEnum type,
                                                 const std::vector<correction::ObjCorrectionData>& objects,
                                                 const std::vector<int>& intervals) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  const int n = static_cast<int>(intervals.size());
  for (const auto& obj : objects) {
    if (obj.Data.empty()) return Failed("data cannot be empty");
    if (obj.Data.size() > static_cast<size_t>(INT32_MAX)) return Failed("data larger than an int can count");
    int length = static_cast<int>(obj.Data.size());
    auto [w, hgt] = obj.Dims();
    int rc = 0;
    switch (type) {
      case correction::ChromaCoefficientType:
        rc = writeLumChromaCoef(h, obj.SN.c_str(), static_cast<int>(object), static_cast<int>(hgt),
                                static_cast<int>(w), length, obj.Data.data());
        if (rc != 0) return Failed(fmt::format("writeLumChromaCoef  failed: {}", rc));
        break;
      case correction::MultilayerCoefficientType: {
        if (intervals.empty()) return Failed("multilayer Coefficient layerIntervalList cannot be empty");
        rc = writeScreenInfor(h, obj.SN.c_str(), 1, static_cast<int>(object), static_cast<int>(hgt),
                              static_cast<int>(w), n, "", intervals.data(), n, nullptr, 0, 3);
        if (rc != 0) return Failed(fmt::format("writeScreenInfo  failed: {}", rc));
        std::string line = fmt::format("-------------id[{}]layerInterval:[{}]\n,len(data):{}", obj.SN,
                                       fmt::join(intervals, " "), length);
        std::fwrite(line.data(), 1, line.size(), stdout);
        rc = writeMulitylayerLumCoef(h, obj.SN.c_str(), obj.Data.data(), length, intervals.data(), n);
        if (rc != 0) return Failed(fmt::format("writeMulitylayerLumCoef  failed: {}", rc));
        break;
      }
      case correction::LowGrayCoefficientType:
        rc = writeLowGrayCoef(h, obj.SN.c_str(), static_cast<int>(object), static_cast<int>(hgt), static_cast<int>(w),
                              length, obj.Data.data());
        if (rc != 0) return Failed(fmt::format("writeLowGrayCoef  failed: {}", rc));
        break;
      default:
        return Unsupported(type);
    }
  }
  return {};
}

}  // namespace pylora::splitV4
