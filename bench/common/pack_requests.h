// Pack requests and the packets behind them, as the pack benchmarks send and
// as their simulated devices answer: packets that are small on the wire and
// large once unpacked, the devices' answer to the unzip call, and the request
// body naming local files or devices.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/internal/common/packet_settings.h"

namespace benchpack {

// The creation time every packet and request of the benchmarks carries.
inline constexpr const char* kDate = "20240102030405";

// A password-correct packet `name` with one module description and one
// firmware file of `firmware` zero bytes: its size is a small part of what
// it unpacks to.
std::string InflatingPacket(const pylora::cabinetpacket::PacketSettings& settings, const std::string& name,
                            uint64_t firmware);
// The JSON a device answers the vyx unzip call with, carrying the packets
// (file name, bytes).
std::string UnzipAnswer(const std::vector<std::pair<std::string, std::string>>& packets);

// One packet of a request: from the device `keyOrPath` ("ip:port") or the
// local file `keyOrPath`, after `source`; with one module description.
pylora::cabinetpacket::VyxPackInfo PackInfo(int64_t source, const std::string& keyOrPath, const std::string& pack);
// The body of a pack request of `type` writing "Merged" into `exportPath`.
std::string PackRequest(int64_t type, std::vector<pylora::cabinetpacket::VyxPackInfo> infos,
                        const std::string& exportPath);

}  // namespace benchpack
