#include "common/algorithms/splitV4/split_v4.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "coefvaultV4.h"
#include "common/algorithms/splitV4/split_v4_lib.h"
#include "common/model/correction/text.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::splitV4 {

namespace detail {

vyx::Error Failed(std::string text) { return vyx::Error::New(std::move(text)); }

vyx::Error Unsupported(CoefficientTypeEnum type) {
  return Failed(fmt::format("unsupported coefficient:{}", static_cast<uint16_t>(type)));
}

}  // namespace detail

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

// A buffer the library hands back, released with freeMemory on every way out.
template <class T>
struct LibBuffer {
  T* p = nullptr;
  LibBuffer() = default;
  LibBuffer(const LibBuffer&) = delete;
  LibBuffer& operator=(const LibBuffer&) = delete;
  ~LibBuffer() { freeMemory(&p); }
};

// A copy of `length` bytes of a library buffer (nothing for a null buffer).
Bytes CopyOut(const char* p, int length) {
  if (p == nullptr || length <= 0) return {};
  return Bytes(p, static_cast<size_t>(length));
}

// Library codes of a kind for area reads and for the cut.
bool AreaCode(CoefficientTypeEnum type, int* code) {
  switch (type) {
    case correction::ChromaCoefficientType:
      *code = coefficientTypeLumChroma;
      return true;
    case correction::MultilayerCoefficientType:
      *code = coefficientTypeMultiLayerLum;
      return true;
    case correction::LowGrayCoefficientType:
      *code = coefficientTypeLowGray;
      return true;
    default:
      return false;
  }
}
bool CutCode(CoefficientTypeEnum type, int* code) {
  switch (type) {
    case correction::ChromaCoefficientType:
      *code = coefficientTypeLumChroma;
      return true;
    case correction::MultilayerCoefficientType:
      *code = coefficientTypeCutMultilayer;
      return true;
    case correction::LowGrayCoefficientType:
      *code = coefficientTypeLowGray;
      return true;
    default:
      return false;
  }
}

// The kind a library type code reports; other codes pass as their number.
CoefficientTypeEnum KindOfCode(int code) {
  switch (code) {
    case coefficientTypeLumChroma:
    case coefficientTypeAreaChroma:
      return correction::ChromaCoefficientType;
    case coefficientTypeMultiLayerLum:
    case coefficientTypeMultiLayerChroma:
    case coefficientTypeAreaMultiLayer:
    case coefficientTypeMultiLayerZip:
      return correction::MultilayerCoefficientType;
    case coefficientTypeLowGray:
      return correction::LowGrayCoefficientType;
    default:
      vyx::DefaultLogger()->Info("unsupported type: {}", code);
      return static_cast<CoefficientTypeEnum>(code);
  }
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(';', start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::mutex converterMu;
std::string converterPath;

}  // namespace

vyx::Result<std::string> detail::ScreenIdOf(const DBHandle* h) {
  auto start = Clock::now();
  LibBuffer<char> list;
  int rc = getScreenList(h, &list.p);
  std::string line = fmt::format("getScreenID takes {}\n", correction::ElapsedText(Clock::now() - start));
  struct Trace {
    std::string& line;
    ~Trace() { std::fwrite(line.data(), 1, line.size(), stdout); }
  } trace{line};
  if (rc != 0) return Failed(fmt::format("open db call c failed: {}", rc));
  std::string text = list.p ? std::string(list.p) : std::string();
  if (text.empty()) return Failed("get empty screen id list");
  return text.substr(0, text.find(';'));
}

DBSplitter::Handle* DBSplitter::Find(int fd) {
  auto it = fdList_.find(fd);
  return it == fdList_.end() ? nullptr : &it->second;
}

bool DBSplitter::IsV4DB(const std::string& path) {
  std::lock_guard lock(lock_);
  return isV4DB(path.c_str());
}

bool DBSplitter::IsV2DB(const std::string& path) {
  std::lock_guard lock(lock_);
  return isV2DB(path.c_str());
}

vyx::Result<int> DBSplitter::OpenDB(const std::string& path) {
  std::lock_guard lock(lock_);
  DBHandle h = nullptr;
  int rc = openDB(path.c_str(), "", &h);
  if (rc != 0) return Failed(fmt::format("open db call c failed: {}", rc));
  int fd = ++lastFd_;
  fdList_[fd] = h;
  return fd;
}

vyx::Error DBSplitter::CloseDB(int fd) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("not find fd {}", fd));
  int rc = closeDB(h);
  if (rc != 0) return Failed(fmt::format("close db call c failed: {}", rc));
  fdList_.erase(fd);
  return {};
}

vyx::Result<correction::CoefficientDBInfo> DBSplitter::AnalyticDB(int fd) {
  auto start = Clock::now();
  correction::CoefficientDBInfo info;
  auto log = vyx::DefaultLogger();
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return {info, Failed(fmt::format("not find fd {}", fd))};

  char name[maxCCharArrayLen] = {}, dbVersion[maxCCharArrayLen] = {}, swVersion[maxCCharArrayLen] = {};
  int dbType = 0, correctType = 0;
  int rc = getDBInfo(h, name, &dbType, &correctType, dbVersion, swVersion);
  if (rc != 0) return {info, Failed(fmt::format("open db call c failed: {}", rc))};
  info.CorrectObject = static_cast<correction::CorrectObject>(dbType == 0 ? 1 : dbType);
  log->Info("parseDBFile getDBInfo ------>   finish .... {}", correction::MillisSince(start));

  std::string listText;
  {
    LibBuffer<char> list;
    rc = getScreenList(h, &list.p);
    if (rc != 0) return {info, Failed(fmt::format("open db call c failed: {}", rc))};
    listText = list.p ? std::string(list.p) : std::string();
  }
  log->Info("get screen list:{}\n", listText);
  if (listText.empty()) return {info, Failed("get empty screen id list")};
  info.ObjSNList = SplitList(listText);
  log->Info("parseDBFile getScreenList ------>   finish .... {}", correction::MillisSince(start));

  {
    int index = 0, dbIndex = 0, type = 0, height = 0, width = 0, layers = 0, ivCount = 0, selfCount = 0,
        colourMode = 0;
    char layerText[maxCCharArrayLen] = {};
    LibBuffer<int> iv, selfIv;
    rc = readScreenInfor(h, info.ObjSNList->front().c_str(), &index, &dbIndex, &type, &height, &width, &layers,
                         layerText, &iv.p, &ivCount, &selfIv.p, &selfCount, &colourMode);
    if (rc != 0) return {info, Failed(fmt::format("readScreenInfo  failed: {}", rc))};
    log->Info("read screen info success, width:{}, height:{}\n", width, height);
    info.Size = {width, height};
    info.CorrectObject = static_cast<correction::CorrectObject>(type);
  }
  log->Info("parseDBFile readScreenInfor ------>   finish .... {}", correction::MillisSince(start));

  std::set<uint16_t> kinds;
  {
    LibBuffer<int> types;
    int count = 0;
    rc = getCoefTypes(h, &types.p, &count);
    if (rc != 0) return {info, Failed(fmt::format("getCoefTypes  failed: {}", rc))};
    int n = types.p ? std::clamp(count, 0, maxListLen) : 0;
    for (int i = 0; i < n; ++i) kinds.insert(KindOfCode(types.p[i]));
  }
  log->Info("read screen info success, coefficientType tmpMap:{}", kinds);
  info.CoefficientType.emplace();
  for (uint16_t k : kinds) info.CoefficientType->push_back(static_cast<CoefficientTypeEnum>(k));
  log->Info("parseDBFile getCoefTypes ------>   finish .... {}", correction::MillisSince(start));
  return info;
}

vyx::Result<std::vector<int>> DBSplitter::GetLayerIntervalList(int fd) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  vyx::Result<std::string> screenId = ScreenIdOf(h);
  if (!screenId.ok()) return Failed(fmt::format("get screen id failed: {}", screenId.error().Text()));

  int index = 0, dbIndex = 0, type = 0, height = 0, width = 0, layers = 0, ivCount = 0, selfCount = 0, colourMode = 0;
  char layerText[maxCCharArrayLen] = {};
  LibBuffer<int> iv, selfIv;
  int rc = readScreenInfor(h, screenId.value().c_str(), &index, &dbIndex, &type, &height, &width, &layers, layerText,
                           &iv.p, &ivCount, &selfIv.p, &selfCount, &colourMode);
  if (rc != 0) return Failed(fmt::format("readScreenInfo  failed: {}", rc));
  int n = iv.p ? std::clamp(ivCount, 0, maxListLen) : 0;
  if (n == 0) return Failed("layerIntervalLen is 0");
  return std::vector<int>(iv.p, iv.p + n);
}

vyx::Result<Bytes> DBSplitter::SplitTargetAreaCoefficient(int fd, CoefficientTypeEnum type,
                                                          const tandrel::Rect& area) {
  auto start = Clock::now();
  auto log = vyx::DefaultLogger();
  std::lock_guard lock(lock_);
  struct Took {
    Clock::time_point start;
    vyx::LoggerPtr& log;
    ~Took() { log->Info("SplitTargetAreaCoefficient takes {}\n", correction::ElapsedText(Clock::now() - start)); }
  } took{start, log};

  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  vyx::Result<std::string> screenId = ScreenIdOf(h);
  if (!screenId.ok()) return Failed(fmt::format("get screen id failed: {}", screenId.error().Text()));
  int code = 0;
  if (!AreaCode(type, &code)) return Unsupported(type);
  Corners c = CornersOf(area);
  log->Info("readSingleCoefZoneCoef  coefType: {},screenID:{},x1:{}, y1:{}, x2:{}, y2:{}", code, screenId.value(),
            c.x1, c.y1, c.x2, c.y2);

  int xSize = 0, ySize = 0, zSize = 0, coefWidth = 0, length = 0;
  LibBuffer<char> data;
  int rc = readSingleCoefZoneCoef(h, code, screenId.value().c_str(), c.x1, c.y1, c.x2, c.y2, &xSize, &ySize, &zSize,
                                  &data.p, &coefWidth, &length);
  if (rc != 0) {
    return Failed(
        fmt::format("readSingleCoefZoneCoef coefficientType:{}, failed: {}", static_cast<uint16_t>(type), rc));
  }
  Bytes out = CopyOut(data.p, length);
  log->Info("SplitTargetAreaCoefficient x1: {} y1: {} x2: {} y2:{},length:{}", c.x1, c.y1, c.x2, c.y2, out.size());
  return out;
}

vyx::Result<Bytes> DBSplitter::CutTargetAreaCoefficient(const Bytes& area, const tandrel::Rect& region,
                                                        CoefficientTypeEnum type, int layers,
                                                        const tandrel::Size& areaSize) {
  auto start = Clock::now();
  auto log = vyx::DefaultLogger();
  struct Took {
    Clock::time_point start;
    vyx::LoggerPtr& log;
    ~Took() { log->Info("CutTargetAreaCoefficient takes {}\n", correction::ElapsedText(Clock::now() - start)); }
  } took{start, log};

  int code = 0;
  if (!CutCode(type, &code)) return Unsupported(type);
  if (area.size() > static_cast<size_t>(INT32_MAX)) {
    return Failed(fmt::format("cutZoneInfoCoefData  failed: {}", static_cast<int>(COEFVAULT_ETOOLARGE)));
  }
  Corners c = CornersOf(region);
  log->Info("cutZoneInfoCoefData  coefType: {},layerSize:{},x1:{}, y1:{}, x2:{}, y2:{}", code, layers, c.x1, c.y1,
            c.x2, c.y2);
  // The area's bytes are followed by a zero byte (Bytes keeps one), as the
  // library expects; it only reads them, so no copy is handed over.
  LibBuffer<char> out;
  int outLength = 0;
  int rc = cutZoneInfoCoefData(area.c_str(), static_cast<int>(area.size()), c.x1, c.y1, c.x2, c.y2, layers,
                               areaSize.width, areaSize.height, code, &out.p, &outLength);
  if (rc != 0) return Failed(fmt::format("cutZoneInfoCoefData  failed: {}", rc));
  Bytes piece = CopyOut(out.p, outLength);
  if (log->Enabled(vyx::Level::Info)) {
    log->Info("CutTargetAreaCoefficient x1: {} y1: {} x2: {} y2:{},length:{} md5:{}\n", c.x1, c.y1, c.x2, c.y2,
              piece.size(), correction::Md5Text(piece));
  }
  return piece;
}

vyx::Result<Bytes> DBSplitter::SplitTargetObjCoefficient(int fd, CoefficientTypeEnum type,
                                                         const std::string& serial) {
  std::lock_guard lock(lock_);
  Handle* h = Find(fd);
  if (!h) return Failed(fmt::format("unknown fd {}", fd));
  int xSize = 0, ySize = 0, zSize = 0, coefWidth = 0, length = 0;
  LibBuffer<char> data, data2;
  int rc = 0;
  switch (type) {
    case correction::ChromaCoefficientType:
      rc = readLumChromaCoef(h, serial.c_str(), &data.p, &xSize, &ySize, &zSize, &coefWidth, &length);
      if (rc != 0) return Failed(fmt::format("readLumChromaCoef  failed: {}", rc));
      break;
    case correction::MultilayerCoefficientType: {
      int length2 = 0;
      rc = readMulitylayerCoef(h, serial.c_str(), &data.p, &xSize, &ySize, &zSize, &coefWidth, &length, &data2.p,
                               &xSize, &ySize, &zSize, &coefWidth, &length2);
      if (rc != 0) return Failed(fmt::format("readMulitylayerCoef  failed: {}", rc));
      break;
    }
    case correction::LowGrayCoefficientType:
      rc = readLowGrayCoef(h, serial.c_str(), &data.p, &xSize, &ySize, &zSize, &coefWidth, &length);
      if (rc != 0) return Failed(fmt::format("readLowGrayCoef  failed: {}", rc));
      break;
    default:
      return Unsupported(type);
  }
  return CopyOut(data.p, length);
}

void SetConverterPath(std::string path) {
  std::lock_guard lock(converterMu);
  converterPath = std::move(path);
}

std::string ConverterPath() {
  std::lock_guard lock(converterMu);
  return converterPath;
}

}  // namespace pylora::splitV4
