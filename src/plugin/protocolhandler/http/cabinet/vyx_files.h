// The plain parts of packing vyx files from several sources: the plan of a
// pack request (one request list per device, the local files), the records
// of the device's packet route, its answer read with every packet decoded
// from base64 straight into one buffer, what the device tasks gather, and
// the local files read within bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cabinetpacket/api/model/pack.h"
#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::httphandler::cabinet {

// The device's packet route; its body lists the packets wanted.
inline constexpr const char* kVyxFileUnzipPath = "/api/v1/device/cabinet/vyxfile/unzip";

// One packet asked of a device ("creatTime" is spelled so).
struct DeviceVyxFileReq {
  std::string CreatTime;
  std::string PackName;
  bool operator==(const DeviceVyxFileReq&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("creatTime", &DeviceVyxFileReq::CreatTime),
                        json::Field("packName", &DeviceVyxFileReq::PackName));
  }
};

// Packet bytes, read from standard base64 text (or a list of numbers).
struct PacketBytes {
  std::string bytes;
  bool operator==(const PacketBytes&) const = default;
};

struct VyxFileBytes {
  std::string FileName;
  PacketBytes Data;
  bool operator==(const VyxFileBytes&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("fileName", &VyxFileBytes::FileName), json::Field("data", &VyxFileBytes::Data));
  }
};

struct DeviceVyxFileRsp {
  std::vector<VyxFileBytes> VyxFiles;
  bool operator==(const DeviceVyxFileRsp&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("vyxFiles", &DeviceVyxFileRsp::VyxFiles)); }
};

// Where the packets of a request come from.
struct RawVyxPlan {
  // Device key and its request list, devices in order of first mention,
  // each list in request order.
  std::vector<std::pair<std::string, std::vector<DeviceVyxFileReq>>> devices;
  // Infos of local files, in request order.
  std::vector<cabinetpacket::VyxPackInfo> locals;
};

// The plan; an info of another source than 1 or 2 fails the whole request
// with "invalid vyx Source <n> " (trailing blank included), and `badSource`
// gets that info's place.
vyx::Result<RawVyxPlan> PlanRawVyx(const std::vector<cabinetpacket::VyxPackInfo>& infos, size_t* badSource = nullptr);

// What the device tasks of one request gather, under one lock: the packets
// in the order they arrive and the last error recorded.
struct GatheredPackets {
  std::mutex mu;
  std::vector<std::string> packets;
  vyx::Error err;
  bool overBudget = false;  // a fetch went past the request's budget
};

// Asks one device for its packets.
using DevicePacketFetch = std::function<vyx::Result<std::vector<VyxFileBytes>>()>;

// The task of one device: its packets go to `gathered`, one by one; a failed
// fetch, or one that throws, records the coded error 18 made of "get vyx
// Param failed", the key, the list and the cause.
void GatherDevicePackets(const std::string& key, const std::vector<DeviceVyxFileReq>& list,
                         const DevicePacketFetch& fetch, GatheredPackets& gathered, vyx::ILogger& log);

// The local packet files of a request and the last read failure.
struct LocalPackets {
  std::vector<std::string> packets;
  vyx::Error err;  // coded error 10 "open local vyx failed:" with the path and the cause
  bool overBudget = false;  // a file went past the request's budget; none after it was read
};

// Reads the files of the local infos. Only a regular file of at most
// `maxBytes` is read, as the opened file shows before a byte is read, and it
// is opened without blocking: a device, a pipe or a folder fails at once. A
// file named several times, under any path, is read once and placed where
// it was last named, which is what packing would make of every copy. With a
// budget, a file's size is taken of it before the file is read.
LocalPackets ReadLocalPackets(const std::vector<cabinetpacket::VyxPackInfo>& locals, uint64_t maxBytes,
                              vyx::ILogger& log, cabinetpacket::PackBudget* budget = nullptr);

// The most a pack request's record may take once decoded (its texts and
// records, as PackRecordBytes counts them).
inline constexpr uint64_t kMaxPackRecordBytes = uint64_t{8} << 20;

// What decoding the body into a request would take at most, counted on the
// text without decoding it: every object as a record of the request, held
// twice over for a list's growth, and every text too long to sit inside its
// string.
uint64_t PackRecordBytes(std::string_view body);

// Decodes the body into *out once PackRecordBytes shows it within
// kMaxPackRecordBytes and the budget has taken that much; otherwise the
// error says so (err.Is(PackBudgetError())) and nothing is decoded.
vyx::Error DecodePackRequest(std::string_view body, cabinetpacket::PackBudget& budget, cabinetpacket::PackVyxReq* out);

// A client's body as an answer's data: whole when short, otherwise cut as a
// log line quotes it, so that a huge body is never sent back.
std::string EchoText(std::string_view body);

// Standard base64 (padding required, line breaks ignored) into *out; the
// error text names the offending input byte as the peers' decoder does.
std::string DecodeBase64(std::string_view text, std::string* out);

// The request as "%+v" prints it: {PackType:1 ExportName:... VyxInfos:[...]}.
std::string PackRequestText(const cabinetpacket::PackVyxReq& request);

}  // namespace pylora::httphandler::cabinet

template <>
struct pylora::json::Codec<pylora::httphandler::cabinet::PacketBytes> {
  static bool Read(detail::Parser& p, httphandler::cabinet::PacketBytes* out);
  static void Write(detail::Writer& w, const httphandler::cabinet::PacketBytes& v);
  static std::string TypeName() { return "[]uint8"; }
};
