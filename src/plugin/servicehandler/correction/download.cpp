// Coefficient downloads of the exports: each device's coefficients are asked
// for in packets of bounded size, each answer saved into a packet file and
// parsed line by line into the new database by the device's parser tasks.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/correction/text.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
#include "common/util/file.h"
#include "plugin/servicehandler/correction/glimit/glimit.h"
#include "plugin/servicehandler/correction/intermedia.h"
#include "plugin/servicehandler/correction/packet_line.h"

namespace pylora::correction {

namespace {

using Clock = std::chrono::steady_clock;

// A parser that ends by an exception has failed its file, as one whose file
// would not parse; the task runner still logs the exception.
template <class F>
void FailOnThrow(correction::Progress& progress, std::atomic<bool>& failed, F&& parse) {
  try {
    parse();
  } catch (...) {
    progress.SetStatus(Fail);
    failed = true;
    throw;
  }
}

// A packet file mapped for reading: a line is read where it lies, and its
// pages are let go once the line has been decoded, so a reply of 100 MB and
// more is held once, as the decoded coefficients take its place.
class PacketFile {
 public:
  explicit PacketFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
      error_ = std::strerror(errno);
      size_ = 0;
      return;
    }
    data_ = static_cast<const char*>(p);
  }
  ~PacketFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  const std::string& Error() const { return error_; }

  // Calls fn with each line, trimmed of white space at both ends; blank
  // lines carry nothing and are skipped, and a last line without a line end
  // is read too. fn calls `done` once it no longer needs the line's text.
  // The first error of fn ends the reading.
  vyx::Error ForEachLine(const std::function<vyx::Error(std::string_view, const std::function<void()>&)>& fn) {
    size_t pos = 0;
    while (pos < size_) {
      const void* nl = std::memchr(data_ + pos, '\n', size_ - pos);
      size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data_) : size_;
      std::string_view line(data_ + pos, end - pos);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      const size_t from = pos;
      auto done = [&] { Release(from, end); };
      if (!line.empty()) {
        if (vyx::Error e = fn(line, done)) return vyx::Error::Wrap(e, fmt::format("处理行失败: {}", e));
      }
      done();
      pos = end + 1;
    }
    return {};
  }

 private:
  // Gives the whole pages of [from, to) back.
  void Release(size_t from, size_t to) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t first = (from + page - 1) / page * page;
    size_t last = to / page * page;
    if (last > first) ::madvise(const_cast<char*>(data_) + first, last - first, MADV_DONTNEED);
  }

  int fd_ = -1;
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::string error_;
};

// Drops a text's bytes at once.
void Forget(std::string& s) { std::string().swap(s); }

}  // namespace

bool IsPathElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string DeviceFolderName(std::string_view deviceKey) {
  std::string out(deviceKey);
  if (size_t colon = out.find(':'); colon != std::string::npos) out[colon] = '-';
  return out;
}

std::string Intermedia::DownloadRoot() {
  if (!timings_.downloadRoot.empty()) return timings_.downloadRoot;
  return JoinPath({ProgramPath::Instance().ProgramNamePath(), "Download", "coefficient"});
}

vyx::Result<std::string> Intermedia::PacketFolder(const std::string& screenId, const std::string& deviceKey) {
  std::string device = DeviceFolderName(deviceKey);
  if (!IsPathElement(screenId) || !IsPathElement(device)) {
    return vyx::Error::New(fmt::format("screen id {} or device key {} is no single folder name", json::Encode(screenId),
                                       json::Encode(deviceKey)));
  }
  return (std::filesystem::path(DownloadRoot()) / screenId / device).string();
}

size_t Intermedia::GetHttpNum(const std::string& screenId) {
  std::vector<std::string> keys = project_->GetDeviceListInScreen(screenId);
  if (keys.empty()) {
    logger_->Error("device list is empty");
    return 1;
  }
  vyx::Result<tandrel::device::DeviceInfo> info = project_->GetDeviceInfo(keys.front());
  if (!info.ok()) {
    logger_->Error("get device info failed,err {}", info.error());
    return 1;
  }
  const auto speeds = tandrel::Items(info.value().Capability.SupportCorrectionSpeedVersion);
  return !speeds.empty() && speeds.front() == 1 ? 2 : 1;
}

vyx::Error Intermedia::SendDownloadRequest(const std::string& deviceKey, const std::string& path,
                                           const std::string& filePath, std::string body,
                                           std::chrono::nanoseconds timeout) {
  PaceDownload();
  if (vyx::Error e = CheckDeviceKey(deviceKey)) {
    logger_->Error("SendHTTPRequest {}", e);
    return e;
  }
  std::string url = "http://" + deviceKey + path;
  if (vyx::Error e = CheckDeviceRequest("GET", url)) return OrvikErr(InternalErr, e);
  DeviceHttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.body = std::move(body);
  request.timeout = timeout;
  vyx::Result<DeviceHttpResponse> answer = SharedDeviceHttpClient().Do(std::move(request));
  if (!answer.ok()) {
    if (answer.value().status != 0) {
      logger_->Error("read Body failed : {}", answer.error());
      return answer.error();
    }
    return OrvikErr(InternalErr, "Error sending request:" + answer.error().Text());
  }
  // Whatever came is saved: the parser judges it.
  const std::string& data = answer.value().body;
  logger_->Info("Body length: {}", data.size());
  (void)MakeFolders(std::filesystem::path(filePath).parent_path().string());
  int fd = ::open(filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return vyx::Error::New(fmt::format("open {}: {}", filePath, std::strerror(errno)));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return vyx::Error::New(fmt::format("write {}: {}", filePath, why));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return vyx::Error::New(fmt::format("close {}: {}", filePath, std::strerror(errno)));
  return {};
}

// ---- screen export ------------------------------------------------------------

void Intermedia::ExportScreenCorrectionData(int fd, splitV4::ISplit& v4, const std::string& deviceKey,
                                            const std::string& screenId, CoefficientTypeEnum type,
                                            uint32_t bytesPerPixel) {
  // The device's cabinets of the screen by output.
  std::map<uint16_t, std::vector<uint64_t>> ports;
  int32_t maxW = 0, maxH = 0;
  Cabinets->Foreach([&](const CabinetInfo& c) {
    if (c.ScreenID != screenId || c.DeviceKey != deviceKey) return true;
    maxW = std::max(maxW, c.Size.width);
    maxH = std::max(maxH, c.Size.height);
    ports[c.OutputID].push_back(c.CabinetID);
    return true;
  });
  size_t maxCount = 0;
  for (const auto& [port, ids] : ports) maxCount = std::max(maxCount, ids.size());
  logger_->Info("ExportScreenCorrectionData deviceKey:{} maxW:{} maxH:{} netPortMap:{} maxCount:{}", deviceKey, maxW,
                maxH, json::Encode(ports), maxCount);
  if (ports.empty()) {
    logger_->Error("netPortMap len is zero");
    return;
  }
  if (bytesPerPixel == 0 || maxW <= 0) {
    Progress.SetStatus(Fail);
    logger_->Info("pixNum :{},maxW :{}", bytesPerPixel, maxW);
    logger_->Error("pixelNum or maxW is zero");
    return;
  }
  vyx::Result<std::string> folder = PacketFolder(screenId, deviceKey);
  if (!folder.ok()) {
    Progress.SetStatus(Fail);
    logger_->Error("ExportScreenCorrectionData {}", folder.error());
    return;
  }

  std::atomic<bool> parseFailed{false};
  const std::string path = GetCoefficientUrl(type);
  const int32_t rows = RowsPerPacket(bytesPerPixel, ports.size(), maxW, maxH);

  auto parse = [this, fd, &v4, type, &parseFailed](const std::string& file) {
    PacketFile in(file);
    if (!in.Error().empty()) {
      logger_->Error("open packet file {} failed: {}", file, in.Error());
      Progress.SetStatus(Fail);
      parseFailed = true;
      return;
    }
    PacketLineDecoder decoder;
    vyx::Error e = in.ForEachLine([&](std::string_view line, const std::function<void()>& done) -> vyx::Error {
      tandrel::cabinet::CabinetsCoefficient list;
      if (vyx::Error decoded = decoder.Decode(line, &list)) {
        logger_->Error("{}", decoded);
        return decoded;
      }
      std::vector<AreaCorrectionData> areas;
      for (auto& cabinet : list) {
        auto [info, found] = Cabinets->GetCabinet(cabinet.CabinetID);
        if (!found) {
          Progress.SetStatus(Fail);
          logger_->Error("impossible branch, {} not found", cabinet.CabinetID);
          return {};
        }
        auto regions = tandrel::Items(cabinet.CoefficientList);
        if (regions.empty()) {
          Progress.SetStatus(Fail);
          logger_->Error(" {} not found CoefficientList is nil", cabinet.CabinetID);
          continue;
        }
        auto& region = regions.front();
        AreaCorrectionData area;
        area.CabinetID = info.CabinetID;
        bool ok = Base64Decode(decoder.Text(region), &area.Data);
        Forget(region.CoefficientBase64);
        if (!ok) {
          logger_->Error("DecodeString data fail,cabinetID is :{}", cabinet.CabinetID);
          return vyx::Error::New(fmt::format("cabinet {} coefficient is no base64", cabinet.CabinetID));
        }
        area.Rect = {info.AbsolutePosition.x,
                     static_cast<int32_t>(static_cast<uint32_t>(info.AbsolutePosition.y) + region.Region.point.py),
                     static_cast<int32_t>(region.Region.size.w), static_cast<int32_t>(region.Region.size.h)};
        if (logger_->Enabled(vyx::Level::Info)) {
          logger_->Info("ExportScreenCorrectionData cabinetID:{} rect:{} md5:{}", area.CabinetID,
                        json::Encode(area.Rect), Md5Text(area.Data));
        }
        Progress.Add(region.Region.size.w * region.Region.size.h);
        areas.push_back(std::move(area));
      }
      // The line's text is decoded: its pages can go before the write.
      done();
      if (vyx::Error err = v4.WriteTargetAreaCoefficient(fd, type, areas)) {
        logger_->Error("{}", err);
        return err;
      }
      return {};
    });
    if (e) {
      logger_->Error("{}", e);
      Progress.SetStatus(Fail);
      parseFailed = true;
    }
  };

  // Declared after all that its parsers use: on every way out it waits for
  // them before those go.
  GLimit parsers(GetHttpNum(screenId));
  bool early = false;
  for (size_t slot = 0; slot < maxCount && !early; ++slot) {
    std::vector<uint64_t> slotCabinets;
    for (const auto& [port, ids] : ports) {
      if (slot < ids.size()) slotCabinets.push_back(ids[slot]);
    }
    for (int32_t top = 0; top < maxH && !early; top += rows) {
      auto start = Clock::now();
      tandrel::cabinet::CabinetsCoefficient request;
      for (uint64_t id : slotCabinets) {
        auto [info, found] = Cabinets->GetCabinet(id);
        if (!found) {
          Progress.SetStatus(Fail);
          logger_->Error("impossible branch, {} not found", id);
          early = true;
          break;
        }
        // A cabinet lower than this band's top has nothing in it.
        int32_t height = std::min(rows, info.Size.height - top);
        if (height <= 0) continue;
        tandrel::cabinet::RegionCoefficient region;
        region.Region = {{static_cast<uint32_t>(info.Size.width), static_cast<uint32_t>(height)},
                         {0, static_cast<uint32_t>(top)}};
        request.push_back({id, std::vector<tandrel::cabinet::RegionCoefficient>{region}});
      }
      if (early) break;
      if (Progress.Status() == Fail) {
        logger_->Error("export screen correction data failed, not to continue export");
        early = true;
        break;
      }
      if (request.empty()) continue;
      std::string file = (std::filesystem::path(folder.value()) /
                          fmt::format("coefficient-{}-{}-{}.json", static_cast<uint16_t>(type), slot, top))
                             .string();
      if (vyx::Error e = SendDownloadRequest(deviceKey, path, file, json::Encode(request), timings_.requestTimeout)) {
        Progress.SetStatus(Fail);
        logger_->Error("{}", e);
        early = true;
        break;
      }
      logger_->Info("ExportScreenCorrectionData packet {} takes {}", file, ElapsedText(Clock::now() - start));
      parsers.Run([this, parse, file, &parseFailed] {
        FailOnThrow(Progress, parseFailed, [&] { parse(file); });
      });
    }
  }
  parsers.Wait();
  // The packet files of a download that went wrong stay for a look.
  if (early || parseFailed) return;
  std::error_code ec;
  std::filesystem::remove_all(folder.value(), ec);
  if (ec) logger_->Error("remove {} failed: {}", folder.value(), ec.message());
  // Every file of the device was parsed and written.
  if (Progress.Status() != Fail) Progress.RemoveSuccessDeviceKey(deviceKey);
}

// ---- cabinet export -------------------------------------------------------------

void Intermedia::ExportCabinetCorrectionData(const std::string& screenId, int fd, CorrectObject objType,
                                             splitV4::ISplit& v4, const ObjCorrectionParams& objects,
                                             const std::string& deviceKey, CoefficientTypeEnum type,
                                             const std::vector<int>& intervals) {
  using Object = const ObjCorrectionParam*;
  std::map<uint64_t, std::vector<Object>> groups;
  for (const auto& o : objects.ObjParams) groups[o.CorrectionBaseData.CabinetID].push_back(&o);

  uint32_t bytesPerPixel = 0;
  if (type == ChromaCoefficientType || type == LowGrayCoefficientType) {
    bytesPerPixel = 18;
  } else if (type == MultilayerCoefficientType) {
    bytesPerPixel = static_cast<uint32_t>(8 * intervals.size());
  }
  logger_->Info("ExportCabinetCorrectionData deviceKey:{} pixelNum:{}", deviceKey, bytesPerPixel);
  if (bytesPerPixel == 0 || objects.MaxSize == 0) {
    Progress.SetStatus(Fail);
    logger_->Error("pixelNum or objParam.MaxSize is zero");
    return;
  }
  vyx::Result<std::string> folder = PacketFolder(screenId, deviceKey);
  if (!folder.ok()) {
    Progress.SetStatus(Fail);
    logger_->Error("ExportCabinetCorrectionData {}", folder.error());
    return;
  }
  const size_t count = objects.ObjParams.size();
  const size_t n = ObjectsPerPacket(bytesPerPixel, objects.MaxSize, count);
  logger_->Info("ExportCabinetCorrectionData get n:{}", n);

  std::atomic<bool> parseFailed{false};
  const std::string path = GetCoefficientUrl(type);

  // Parses one packet file; `wanted` are the objects the packet asked for.
  auto parse = [&, fd, type, objType](const std::string& file, std::vector<Object> wanted) {
    PacketFile in(file);
    if (!in.Error().empty()) {
      logger_->Error("open packet file {} failed: {}", file, in.Error());
      Progress.SetStatus(Fail);
      parseFailed = true;
      return;
    }
    std::set<std::pair<Object, size_t>> got;  // (object, requested rectangle) matched
    PacketLineDecoder decoder;
    vyx::Error e = in.ForEachLine([&](std::string_view line, const std::function<void()>& done) -> vyx::Error {
      tandrel::cabinet::CabinetsCoefficient list;
      if (vyx::Error decoded = decoder.Decode(line, &list)) {
        logger_->Error("{}", decoded);
        return decoded;
      }
      std::vector<ObjCorrectionData> records;
      std::map<const tandrel::cabinet::RegionCoefficient*, size_t> decodedAt;
      for (auto& cabinet : list) {
        auto group = groups.find(cabinet.CabinetID);
        if (group == groups.end()) {
          vyx::Error err = vyx::Error::New(fmt::format("impossible branch, [{}] not exist", cabinet.CabinetID));
          logger_->Error("get obj sn failed: {}", err);
          return err;
        }
        for (Object object : group->second) {
          auto requested = tandrel::Items(object->CorrectionBaseData.CoefficientList);
          for (size_t r = 0; r < requested.size(); ++r) {
            const auto& want = requested[r].Region;
            for (auto& region : tandrel::Items(cabinet.CoefficientList)) {
              if (!(region.Region == want)) continue;
              ObjCorrectionData record;
              // A region two objects ask for is decoded once.
              auto seen = decodedAt.find(&region);
              bool ok = true;
              if (seen != decodedAt.end()) {
                record.Data = records[seen->second].Data;
              } else {
                ok = Base64Decode(decoder.Text(region), &record.Data);
                Forget(region.CoefficientBase64);
                decodedAt[&region] = records.size();
              }
              if (!ok) {
                logger_->Error("cabinet {} decode {} region {} coefficient to byte err", cabinet.CabinetID,
                               object->Sn, json::Encode(region.Region));
                return vyx::Error::New(fmt::format("cabinet {} coefficient is no base64", cabinet.CabinetID));
              }
              record.SN = object->Sn;
              record.Size = region.Region.size;
              records.push_back(std::move(record));
              got.emplace(object, r);
            }
          }
        }
      }
      done();
      if (vyx::Error err = v4.WriteTargetObjCoefficient(fd, objType, type, records, intervals)) {
        logger_->Error("{}", err);
        return err;
      }
      return {};
    });
    if (!e) {
      // Every object the packet asked for must have come.
      for (Object object : wanted) {
        size_t rects = tandrel::Items(object->CorrectionBaseData.CoefficientList).size();
        for (size_t r = 0; r < rects; ++r) {
          if (!got.contains({object, r})) {
            e = vyx::Error::New(fmt::format("object {} of cabinet {} got no coefficients", object->Sn,
                                            object->CorrectionBaseData.CabinetID));
          }
        }
      }
    }
    if (e) {
      logger_->Error("{}", e);
      Progress.SetStatus(Fail);
      parseFailed = true;
    }
  };

  // Declared after all that its parsers use: on every way out it waits for
  // them before those go.
  GLimit parsers(GetHttpNum(screenId));
  bool early = false;
  for (size_t first = 0; first < count; first += n) {
    auto start = Clock::now();
    size_t last = std::min(count, first + n);
    tandrel::cabinet::CabinetsCoefficient request;
    std::vector<Object> wanted;
    for (size_t i = first; i < last; ++i) {
      const ObjCorrectionParam& o = objects.ObjParams[i];
      tandrel::cabinet::CabinetCoefficient cabinet;
      cabinet.CabinetID = o.CorrectionBaseData.CabinetID;
      cabinet.CoefficientList.emplace();
      for (const auto& r : tandrel::Items(o.CorrectionBaseData.CoefficientList)) {
        cabinet.CoefficientList->push_back({r.Region, ""});
      }
      request.push_back(std::move(cabinet));
      wanted.push_back(&o);
    }
    if (Progress.Status() == Fail) {
      logger_->Error("export cabinet correction data failed, not to continue export");
      early = true;
      break;
    }
    std::string file = (std::filesystem::path(folder.value()) /
                        fmt::format("coefficient-{}-{}.json", static_cast<uint16_t>(type), first))
                           .string();
    if (vyx::Error e = SendDownloadRequest(deviceKey, path, file, json::Encode(request), timings_.requestTimeout)) {
      Progress.SetStatus(Fail);
      logger_->Error("{}", e);
      early = true;
      break;
    }
    logger_->Info("ExportCabinetCorrectionData packet {} takes {}", file, ElapsedText(Clock::now() - start));
    parsers.Run([this, parse, file, wanted, &parseFailed] {
      FailOnThrow(Progress, parseFailed, [&] { parse(file, wanted); });
    });
  }
  parsers.Wait();
  if (early || parseFailed) return;
  std::error_code ec;
  std::filesystem::remove_all(folder.value(), ec);
  if (ec) logger_->Error("remove {} failed: {}", folder.value(), ec.message());
  if (Progress.Status() != Fail) Progress.RemoveSuccessDeviceKey(deviceKey);
}

}  // namespace pylora::correction
