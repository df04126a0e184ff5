#include "support/devicesim/coefficient_api.h"

#include <condition_variable>
#include <optional>
#include <mutex>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/correction/correction.h"
#include "common/model/correction/text.h"
#include "tandrel/common/cabinet.h"

namespace devicesim {

struct SimCoefficientApi::State {
  Options options;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Packet> packets;
  size_t packetCount = 0;
  uint64_t bodyBytes = 0;
  int failAt = 0;
  int64_t failCode = 2;
  bool hold = false;
  int held = 0;
  uint64_t releases = 0;
  bool closing = false;
  std::vector<uint32_t> inLayers;
  int64_t putCode = 0;
  std::vector<std::string> puts, gets;
  int cacheDeletes = 0;
  std::function<void()> onCacheDelete;
  DownloadFault fault = DownloadFault::kNone;
  int layers = 4;
  std::optional<std::pair<int, std::string>> downloadAnswer;
  std::vector<std::string> downloads;
  std::vector<std::chrono::steady_clock::time_point> downloadTimes;

  Answer Download(int kind, const RecordedRequest& r) {
    DownloadFault f;
    int bpp;
    {
      std::lock_guard lock(mu);
      downloads.push_back(r.body);
      downloadTimes.push_back(std::chrono::steady_clock::now());
      changed.notify_all();
      if (downloadAnswer) {
        Answer a = Answer::Json(downloadAnswer->second, downloadAnswer->first);
        return a;
      }
      f = fault;
      bpp = kind == 1 ? 8 * layers : 18;
    }
    pylora::tandrel::cabinet::CabinetsCoefficient asked;
    if (vyx::Error e = pylora::json::Decode(r.body, &asked)) return Answer::Envelope(4, e.Text());
    std::string body;
    if (f == DownloadFault::kNotJsonLine) body += "{\"not\":\"a list\"}\n";
    bool first = true;
    for (auto cabinet : asked) {
      auto& regions = *cabinet.CoefficientList;
      if (first && f == DownloadFault::kDropRegion && !regions.empty()) regions.erase(regions.begin());
      for (auto& region : regions) {
        const auto& a = region.Region;
        region.CoefficientBase64 = pylora::correction::Base64Encode(
            PixelBytes(kind, cabinet.CabinetID, a.point.px, a.point.py, a.size.w, a.size.h, bpp));
      }
      if (first && f == DownloadFault::kBadBase64 && !regions.empty()) regions[0].CoefficientBase64 = "@@@";
      if (first && f == DownloadFault::kNoRegions) regions.clear();
      if (first && f == DownloadFault::kUnknownCabinet) cabinet.CabinetID += 1000000;
      first = false;
      body += pylora::json::Encode(pylora::tandrel::cabinet::CabinetsCoefficient{cabinet});
      body += '\n';
    }
    if (f == DownloadFault::kNoLastLineFeed && !body.empty()) body.pop_back();
    return Answer::Json(std::move(body));
  }

  Answer Upload(int kind, const RecordedRequest& r) {
    int number = 0;
    {
      std::unique_lock lock(mu);
      number = static_cast<int>(++packetCount);
      bodyBytes += r.body.size();
      changed.notify_all();
      if (hold) {
        uint64_t seen = releases;
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return closing || releases != seen; });
        --held;
      }
    }
    Packet packet;
    packet.kind = kind;
    std::string error;
    if (options.keep) {
      pylora::tandrel::cabinet::CabinetsCoefficient list;
      if (vyx::Error e = pylora::json::Decode(r.body, &list)) error = e.Text();
      for (const auto& cabinet : list) {
        for (const auto& region : pylora::tandrel::Items(cabinet.CoefficientList)) {
          Piece piece{cabinet.CabinetID, region.Region.point.px, region.Region.point.py, region.Region.size.w,
                      region.Region.size.h, {}};
          if (!pylora::correction::Base64Decode(region.CoefficientBase64, &piece.bytes)) error = "bad base64";
          packet.pieces.push_back(std::move(piece));
        }
      }
    }
    std::lock_guard lock(mu);
    bool fail = number == failAt;
    packet.failed = fail || !error.empty();
    if (options.keep) packets.push_back(std::move(packet));
    changed.notify_all();
    if (!error.empty()) return Answer::Envelope(4, error);
    if (fail) return Answer::Envelope(failCode, "packet refused");
    return Answer::Envelope(0, "Success");
  }
};

SimCoefficientApi::SimCoefficientApi(SimDevice& device, Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  // Packets of a 1920 x 1080 tile of multilayer coefficients exceed the default.
  device.SetBodyLimit(uint64_t{1} << 31);
  std::weak_ptr<State> weak = state_;
  auto upload = [weak](int kind) {
    return [weak, kind](const RecordedRequest& r) {
      auto s = weak.lock();
      return s ? s->Upload(kind, r) : Answer::Envelope(3, "gone");
    };
  };
  auto download = [weak](int kind) {
    return [weak, kind](const RecordedRequest& r) {
      auto s = weak.lock();
      return s ? s->Download(kind, r) : Answer::Envelope(3, "gone");
    };
  };
  device.Handle("GET", kChromaPath, download(0), true);
  device.Handle("GET", kMultilayerPath, download(1), true);
  device.Handle("GET", kLowGrayPath, download(2), true);
  device.Handle("PUT", kChromaPath, upload(0));
  device.Handle("PUT", kMultilayerPath, upload(1));
  device.Handle("PUT", kLowGrayPath, upload(2));
  device.Handle(
      "GET", kLayerParamGetPath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        std::lock_guard lock(s->mu);
        s->gets.push_back(r.body);
        pylora::correction::MultilayerCoefficientParams params;
        for (uint32_t v : s->inLayers) params.push_back({v, 0});
        return Answer::Envelope(0, "Success", pylora::json::Encode(params));
      },
      true);
  device.Handle(
      "PUT", kLayerParamPutPath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        std::lock_guard lock(s->mu);
        s->puts.push_back(r.body);
        return s->putCode == 0 ? Answer::Envelope(0, "Success") : Answer::Envelope(s->putCode, "parameter refused");
      },
      true);
  device.Handle("POST", kCacheDeletePath, [weak](const RecordedRequest&) {
    auto s = weak.lock();
    if (!s) return Answer::Envelope(3, "gone");
    std::function<void()> seen;
    {
      std::lock_guard lock(s->mu);
      seen = s->onCacheDelete;
    }
    if (seen) seen();
    std::lock_guard lock(s->mu);
    ++s->cacheDeletes;
    s->changed.notify_all();
    return Answer::Envelope(0, "Success");
  });
}

SimCoefficientApi::~SimCoefficientApi() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  state_->changed.notify_all();
}

std::vector<SimCoefficientApi::Packet> SimCoefficientApi::Packets() const {
  std::lock_guard lock(state_->mu);
  return state_->packets;
}

size_t SimCoefficientApi::PacketCount() const {
  std::lock_guard lock(state_->mu);
  return state_->packetCount;
}

uint64_t SimCoefficientApi::BodyBytes() const {
  std::lock_guard lock(state_->mu);
  return state_->bodyBytes;
}

bool SimCoefficientApi::WaitPackets(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->packetCount >= count; });
}

void SimCoefficientApi::FailPacket(int n, int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->failAt = n;
  state_->failCode = code;
}

void SimCoefficientApi::HoldPackets(bool on) {
  std::lock_guard lock(state_->mu);
  state_->hold = on;
}

bool SimCoefficientApi::WaitHeldPackets(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

void SimCoefficientApi::ReleasePackets() {
  std::lock_guard lock(state_->mu);
  ++state_->releases;
  state_->changed.notify_all();
}

void SimCoefficientApi::SetLayerIntervals(std::vector<uint32_t> inLayers) {
  std::lock_guard lock(state_->mu);
  state_->inLayers = std::move(inLayers);
}

void SimCoefficientApi::SetParameterPutCode(int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->putCode = code;
}

std::vector<std::string> SimCoefficientApi::ParameterPuts() const {
  std::lock_guard lock(state_->mu);
  return state_->puts;
}

std::vector<std::string> SimCoefficientApi::ParameterGets() const {
  std::lock_guard lock(state_->mu);
  return state_->gets;
}

void SimCoefficientApi::SetDownloadFault(DownloadFault fault) {
  std::lock_guard lock(state_->mu);
  state_->fault = fault;
}

void SimCoefficientApi::SetLayers(int layers) {
  std::lock_guard lock(state_->mu);
  state_->layers = layers;
}

void SimCoefficientApi::SetDownloadAnswer(int status, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->downloadAnswer = std::make_pair(status, std::move(body));
}

std::vector<std::string> SimCoefficientApi::DownloadBodies() const {
  std::lock_guard lock(state_->mu);
  return state_->downloads;
}

std::vector<std::chrono::steady_clock::time_point> SimCoefficientApi::DownloadTimes() const {
  std::lock_guard lock(state_->mu);
  return state_->downloadTimes;
}

std::string SimCoefficientApi::PixelBytes(int kind, uint64_t cid, uint32_t x, uint32_t y, uint32_t width,
                                          uint32_t height, int bytesPerPixel) {
  std::string out(static_cast<size_t>(width) * height * bytesPerPixel, '\0');
  size_t o = 0;
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t col = 0; col < width; ++col) {
      uint64_t v = (cid * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y + row) << 32) ^ (x + col) ^ (uint64_t(kind) << 60);
      for (int b = 0; b < bytesPerPixel; ++b) {
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ull;
        out[o++] = static_cast<char>(v >> 56);
      }
    }
  }
  return out;
}

int SimCoefficientApi::CacheDeletes() const {
  std::lock_guard lock(state_->mu);
  return state_->cacheDeletes;
}

void SimCoefficientApi::OnCacheDelete(std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  state_->onCacheDelete = std::move(fn);
}

bool SimCoefficientApi::WaitCacheDeletes(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->cacheDeletes >= count; });
}

}  // namespace devicesim
