// The device coefficient API on a simulated device: coefficient upload
// packets of the three kinds (kept, or only counted), the multilayer layer
// parameters and the coefficient cache. A test can fail a chosen packet or
// hold packets until it lets them go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace devicesim {

inline constexpr const char* kChromaPath = "/api/v1/device/correctionop/cabinets/chroma/coefficient";
inline constexpr const char* kMultilayerPath = "/api/v1/device/correctionop/cabinets/multilayer/coefficient";
inline constexpr const char* kLowGrayPath = "/api/v1/device/correctionop/cabinets/lowgray/coefficient";
inline constexpr const char* kLayerParamGetPath = "/api/v1/device/correctionop/cabinets/multilayer/parameter";
inline constexpr const char* kLayerParamPutPath =
    "/api/v1/device/correctionop/cabinets/multilayer/coefficient/parameter";
inline constexpr const char* kCacheDeletePath = "/api/v1/device/correctionop/cabinets/coefficient/cache/delete";

class SimCoefficientApi {
 public:
  struct Options {
    // Keep every packet's pieces; otherwise only count packets and bytes.
    bool keep = true;
  };

  // One rectangle of one cabinet, its coefficients decoded.
  struct Piece {
    uint64_t cid = 0;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    std::string bytes;
  };
  struct Packet {
    int kind = 0;  // 0 chroma, 1 multilayer, 2 low-gray
    std::vector<Piece> pieces;
    bool failed = false;  // answered with a failure code
  };

  explicit SimCoefficientApi(SimDevice& device, Options options);
  explicit SimCoefficientApi(SimDevice& device) : SimCoefficientApi(device, Options{}) {}
  // Lets held packets go.
  ~SimCoefficientApi();
  SimCoefficientApi(const SimCoefficientApi&) = delete;
  SimCoefficientApi& operator=(const SimCoefficientApi&) = delete;

  // ---- uploads
  std::vector<Packet> Packets() const;  // in arrival order (kept packets only)
  size_t PacketCount() const;           // every packet received
  uint64_t BodyBytes() const;           // bytes of all packet bodies
  bool WaitPackets(size_t count, std::chrono::milliseconds timeout) const;
  // Answers upload packet number n (from 1, all kinds counted) with the
  // envelope code `code`.
  void FailPacket(int n, int64_t code = 2);
  // While on, every packet waits before it is answered (it is counted first).
  void HoldPackets(bool on);
  bool WaitHeldPackets(int count, std::chrono::milliseconds timeout) const;
  void ReleasePackets();
  // Stops holding and lets every held packet go when it leaves scope: made
  // after a test's upload task, so that task can always be joined.
  class HoldsEnd {
   public:
    explicit HoldsEnd(SimCoefficientApi& api) : api_(api) {}
    ~HoldsEnd() {
      api_.HoldPackets(false);
      api_.ReleasePackets();
    }
    HoldsEnd(const HoldsEnd&) = delete;
    HoldsEnd& operator=(const HoldsEnd&) = delete;

   private:
    SimCoefficientApi& api_;
  };

  // ---- multilayer parameters
  // What GET of the layer parameters answers: one entry per interval.
  void SetLayerIntervals(std::vector<uint32_t> inLayers);
  // Answers the parameter PUT with the envelope code `code` (0: success).
  void SetParameterPutCode(int64_t code);
  std::vector<std::string> ParameterPuts() const;  // bodies, in order
  std::vector<std::string> ParameterGets() const;  // bodies, in order

  // ---- downloads (GET on the coefficient paths)
  // What a download answer gets wrong, to test the parser.
  enum class DownloadFault {
    kNone,
    kNotJsonLine,        // a line that is not a JSON list comes first
    kBadBase64,          // the first cabinet's coefficients are no base64
    kNoRegions,          // the first cabinet comes without regions
    kNoLastLineFeed,     // the last line has no line end
    kDropRegion,         // the first region asked for is left out
    kUnknownCabinet,     // the first cabinet's id is one not asked for
  };
  void SetDownloadFault(DownloadFault fault);
  // Layers of multilayer coefficients served (8 bytes a pixel each).
  void SetLayers(int layers);
  // Answers every download with this HTTP status and body instead.
  void SetDownloadAnswer(int status, std::string body);
  std::vector<std::string> DownloadBodies() const;  // requests, in order
  std::vector<std::chrono::steady_clock::time_point> DownloadTimes() const;
  // The coefficients the device holds for a rectangle of a cabinet: each
  // pixel's bytes follow from the kind, the cabinet and the pixel's place.
  static std::string PixelBytes(int kind, uint64_t cid, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                int bytesPerPixel);

  // ---- coefficient cache
  int CacheDeletes() const;
  bool WaitCacheDeletes(int count, std::chrono::milliseconds timeout) const;
  // Called on the device's handler as a cache delete arrives, before it is
  // counted and answered.
  void OnCacheDelete(std::function<void()> fn);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace devicesim
