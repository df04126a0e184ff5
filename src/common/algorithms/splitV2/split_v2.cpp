#include "common/algorithms/splitV2/split_v2.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "coefvaultV2.h"
#include "common/model/correction/text.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::splitV2 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPasswordLength = 15;
constexpr int kMaxList = 100;

// Held for every call into the library.
std::mutex callMu;

// The one open database of the process.
std::mutex slotMu;
std::condition_variable slotFree;
bool slotTaken = false;

std::mutex passwordMu;
std::string password;

void Wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

template <class T>
struct LibBuffer {
  T* p = nullptr;
  LibBuffer() = default;
  LibBuffer(const LibBuffer&) = delete;
  LibBuffer& operator=(const LibBuffer&) = delete;
  ~LibBuffer() { freeMemory(&p); }
};

struct Corners {
  int x1, y1, x2, y2;
};
Corners CornersOf(const tandrel::Rect& r) {
  return {r.x, r.y, static_cast<int>(int64_t{r.x} + r.width - 1), static_cast<int>(int64_t{r.y} + r.height - 1)};
}

Bytes CopyOut(const char* p, int length) {
  if (p == nullptr || length <= 0) return {};
  return Bytes(p, static_cast<size_t>(length));
}

vyx::Error Failed(std::string text) { return vyx::Error::New(std::move(text)); }

vyx::Error Unsupported(CoefficientTypeEnum type) {
  return Failed(fmt::format("unsupported coefficient:{}", static_cast<uint16_t>(type)));
}

void Stdout(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }

// ---- library steps; the caller holds the call lock ----

vyx::Result<ObjInfo> ObjInfoLocked() {
  int width = 0, height = 0, count = 0, type = 0;
  int rc = readScreenInfo(&width, &height, &count, &type);
  if (rc != 0) return Failed(fmt::format("open db call c failed: {}", rc));
  ObjInfo info;
  info.Object = type == 0   ? correction::CabinetType
                : type == 1 ? correction::ScreenType
                            : static_cast<CorrectObject>(type);
  info.Width = width;
  info.Height = height;
  return info;
}

vyx::Result<ObjListInfo> ObjListLocked(CorrectObject objType) {
  std::string text;
  {
    LibBuffer<char> serials;
    int rc = getAllCalibrationDoneCabinetID(&serials.p);
    if (rc != 0) return Failed(fmt::format("open db call c failed: {}", rc));
    text = serials.p ? std::string(serials.p) : std::string();
  }
  if (text.empty()) return Failed("get empty screen id list");
  ObjListInfo out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(';', start);
    out.Serials.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  if (objType == correction::CabinetType) {
    int width = 0, height = 0, complete = 0;
    int rc = getCabinetInfoByCabName(out.Serials.front().c_str(), &width, &height, &complete);
    if (rc != 0) return Failed(fmt::format("getCabinetInfoByCabName failed: {}", rc));
    out.Width = width;
    out.Height = height;
  }
  return out;
}

vyx::Result<int> MultiLayerSizeLocked() {
  int n = getMultiLayerSize();
  if (n < 0) return Failed(fmt::format("getMultiLayerSize failed: {}", getLastErr()));
  return n;
}

}  // namespace

DBSplitter::~DBSplitter() {
  if (holdsSlot_) CloseDB();
}

bool DBSplitter::OpenDB(const std::string& path) {
  if (holdsSlot_) return false;  // a second database before closing the first
  {
    std::unique_lock lock(slotMu);
    slotFree.wait(lock, [] { return !slotTaken; });
    slotTaken = true;
  }
  holdsSlot_ = true;
  vyx::DefaultLogger()->Info("OpenDB  BEFORE isSuccess: {}", true);
  bool ok = false;
  {
    std::string secret;
    {
      std::lock_guard lock(passwordMu);
      secret = password;  // a fresh copy for the call, wiped after it
    }
    if (secret.empty()) {
      vyx::DefaultLogger()->Warn("OpenDB the V2 database password is not set");
    } else {
      std::lock_guard lock(callMu);
      ok = openDataBase(secret.c_str(), path.c_str());
    }
    Wipe(secret);
  }
  Stdout(fmt::format("OpenDB  isSuccess: {}\n", ok));
  if (!ok) {
    holdsSlot_ = false;
    std::lock_guard lock(slotMu);
    slotTaken = false;
    slotFree.notify_one();
  }
  return ok;
}

void DBSplitter::CloseDB() {
  if (!holdsSlot_) return;
  {
    std::lock_guard lock(callMu);
    dataBaseClose();
  }
  holdsSlot_ = false;
  std::lock_guard lock(slotMu);
  slotTaken = false;
  slotFree.notify_one();
}

bool DBSplitter::IsV2DB(const std::string& path) {
  std::lock_guard lock(callMu);
  return checkV2DB(path.c_str());
}

vyx::Result<correction::CoefficientDBInfo> DBSplitter::AnalyticDB() {
  auto start = Clock::now();
  auto log = vyx::DefaultLogger();
  correction::CoefficientDBInfo info;
  std::lock_guard lock(callMu);

  vyx::Result<ObjInfo> obj = ObjInfoLocked();
  if (!obj.ok()) return {info, obj.error()};
  info.CorrectObject = obj.value().Object;
  info.Size = {obj.value().Width, obj.value().Height};
  log->Info("parseDBFile readScreenInfo ------>   finish .... {}", correction::MillisSince(start));

  if (info.CorrectObject == correction::CabinetType) {
    vyx::Result<ObjListInfo> list = ObjListLocked(info.CorrectObject);
    if (!list.ok()) return {info, list.error()};
    info.Size = {list.value().Width, list.value().Height};
    info.ObjSNList = std::move(list.value().Serials);
  }
  log->Info("parseDBFile getAllCalibrationDoneCabinetID ------>   finish .... {}", correction::MillisSince(start));

  int saveType = getDataBaseCoefSaveType();
  switch (saveType) {
    case 0:
      info.CoefficientType = std::vector<CoefficientTypeEnum>{correction::ChromaCoefficientType};
      break;
    case 1:
      info.CoefficientType =
          std::vector<CoefficientTypeEnum>{correction::ChromaCoefficientType, correction::MultilayerCoefficientType};
      break;
    case 2:
      info.CoefficientType = std::vector<CoefficientTypeEnum>{correction::LowGrayCoefficientType};
      break;
    default:
      log->Info("unsupported type: {}", saveType);
      info.CoefficientType = std::vector<CoefficientTypeEnum>{static_cast<CoefficientTypeEnum>(saveType)};
  }
  log->Info("get coefTypes success\n,coeType: {}", saveType);
  log->Info("parseDBFile getCoefTypes ------>   finish .... {}", correction::MillisSince(start));
  return info;
}

vyx::Result<int> DBSplitter::GetMultiLayerSize() {
  std::lock_guard lock(callMu);
  return MultiLayerSizeLocked();
}

vyx::Result<ObjInfo> DBSplitter::GetObjInfo() {
  std::lock_guard lock(callMu);
  return ObjInfoLocked();
}

vyx::Result<ObjListInfo> DBSplitter::GetObjListInfo(CorrectObject objType) {
  std::lock_guard lock(callMu);
  return ObjListLocked(objType);
}

vyx::Result<correction::MultilayerCoefficientParams> DBSplitter::GetLayerIntervalList(CorrectObject objType,
                                                                                       const tandrel::Rect& rect) {
  if (objType != correction::ScreenType) {
    return Failed(fmt::format("GetLayerIntervalList objType {} is not screen", static_cast<int>(objType)));
  }
  auto log = vyx::DefaultLogger();
  std::lock_guard lock(callMu);
  Corners c = CornersOf(rect);
  LibBuffer<char> data;
  LibBuffer<unsigned> layers;
  LibBuffer<int> intervals;
  int length = 0, layerCount = 0, intervalCount = 0;
  int rc = readMultiLayerCoefficients(&c.x1, &c.y1, &c.x2, &c.y2, &data.p, &length, &layers.p, &layerCount,
                                      &intervals.p, &intervalCount);
  if (rc != 0) return Failed(fmt::format("readMulitylayerCoef  failed: {}", rc));
  vyx::Result<int> size = MultiLayerSizeLocked();
  if (!size.ok()) return Failed(fmt::format("GetLayerIntervalList GetMultiLayerSize failed:{}", size.error().Text()));

  // Never past the end of either list, nor past the most the library reads.
  int haveLayers = layers.p ? std::max(layerCount, 0) : 0;
  int haveIntervals = intervals.p ? std::max(intervalCount, 0) : 0;
  int n = std::min({size.value(), haveLayers, haveIntervals, kMaxList});
  if (n < size.value()) {
    log->Info("GetLayerIntervalList layer size {} cut to {} (layers {}, intervals {})", size.value(), n, layerCount,
              intervalCount);
  }
  correction::MultilayerCoefficientParams out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.push_back({static_cast<uint32_t>(layers.p[i]), static_cast<uint8_t>(intervals.p[i] & 0xFF)});
  }
  log->Info("GetLayerIntervalList size:{}, layerLen:{}, intervalLen:{}, layers:{}, intervals:{}, params:{}",
            size.value(), layerCount, intervalCount,
            std::vector<unsigned>(layers.p, layers.p + std::min(haveLayers, kMaxList)),
            std::vector<int>(intervals.p, intervals.p + std::min(haveIntervals, kMaxList)), json::Encode(out));
  return out;
}

vyx::Result<Bytes> DBSplitter::SplitTargetAreaCoefficient(CoefficientTypeEnum type, const tandrel::Rect& rect) {
  auto start = Clock::now();
  auto log = vyx::DefaultLogger();
  std::lock_guard lock(callMu);
  struct Took {
    Clock::time_point start;
    vyx::LoggerPtr& log;
    ~Took() { log->Info("SplitTargetAreaCoefficient takes {}\n", correction::ElapsedText(Clock::now() - start)); }
  } took{start, log};
  Corners c = CornersOf(rect);
  log->Info("SplitTargetAreaCoefficient coefficientType: {}, x1:{}, y1:{}, x2:{}, y2:{}", static_cast<uint16_t>(type),
            c.x1, c.y1, c.x2, c.y2);

  LibBuffer<char> data;
  int length = 0, rc = 0;
  switch (type) {
    case correction::ChromaCoefficientType:
      rc = readCoefficients(&c.x1, &c.y1, &c.x2, &c.y2, &data.p, &length);
      break;
    case correction::LowGrayCoefficientType:
      rc = readLowGrayCoefficients(&c.x1, &c.y1, &c.x2, &c.y2, &data.p, &length);
      break;
    case correction::MultilayerCoefficientType: {
      LibBuffer<unsigned> layers;
      LibBuffer<int> intervals;
      int layerCount = 0, intervalCount = 0;
      rc = readMultiLayerCoefficients(&c.x1, &c.y1, &c.x2, &c.y2, &data.p, &length, &layers.p, &layerCount,
                                      &intervals.p, &intervalCount);
      break;
    }
    default:
      return Unsupported(type);
  }
  if (rc != 0) return Failed(fmt::format("readCoefficients  failed: {}", rc));
  return CopyOut(data.p, length);
}

vyx::Result<Bytes> DBSplitter::SplitTargetObjCoefficient(CoefficientTypeEnum type, const std::string& serial,
                                                         const tandrel::Rect& rect) {
  std::lock_guard lock(callMu);
  Corners c = CornersOf(rect);
  const char* what = nullptr;
  if (type == correction::ChromaCoefficientType) {
    what = "ChromaCoefficientType";
  } else if (type == correction::LowGrayCoefficientType) {
    what = "LowGrayCoefficientType";
  } else {
    return Unsupported(type);
  }
  LibBuffer<char> data;
  int length = 0, kind = 1;
  int rc = readCabinetCoefficients(serial.c_str(), &c.x1, &c.y1, &c.x2, &c.y2, &data.p, &length, &kind);
  if (rc != 0) return Failed(fmt::format("readCabinetCoefficients {} failed: {}", what, rc));
  return CopyOut(data.p, length);
}

// ---- the password ----

vyx::Error SetPassword(std::string_view text) {
  bool valid = text.size() == kPasswordLength &&
               std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
  if (!valid) return Failed("the V2 database password must be 15 lowercase letters");
  std::lock_guard lock(passwordMu);
  Wipe(password);
  password.assign(text);
  return {};
}

vyx::Error LoadPasswordFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Failed(fmt::format("open V2 password file {} failed: {}", path, std::strerror(errno)));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failed(fmt::format("stat V2 password file {} failed: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Failed(fmt::format("V2 password file {} is not a regular file", path));
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Failed(fmt::format("V2 password file {} must belong to the service's account and be readable by it only "
                              "(mode 0600)",
                              path));
  }
  char buf[64];
  ssize_t n = 0;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Failed(fmt::format("read V2 password file {} failed: {}", path, std::strerror(errno)));
  std::string_view text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  vyx::Error err = SetPassword(text);
  ::explicit_bzero(buf, sizeof buf);
  if (err) return Failed(fmt::format("V2 password file {}: {}", path, err.Text()));
  return {};
}

bool HasPassword() {
  std::lock_guard lock(passwordMu);
  return !password.empty();
}

void ClearPassword() {
  std::lock_guard lock(passwordMu);
  Wipe(password);
}

}  // namespace pylora::splitV2
