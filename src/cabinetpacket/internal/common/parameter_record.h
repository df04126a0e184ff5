// The addressed receiving-card record (a 32-byte header, then its data) and
// the container that carries such records behind a 64-byte header with the
// total length and a checksum. Both little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cabinetpacket/api/model/nerror/nerror.h"

namespace pylora::cabinetpacket {

inline constexpr uint32_t CfgBlockHeadLen = 32;
inline constexpr uint32_t CfgBinHeadLen = 64;
inline constexpr uint16_t CfgCheckCode = 0x5555;
inline constexpr uint16_t RvCardType = 1;
inline constexpr uint16_t WaittingTime = 50;

// One record: TotalLen (length + 32), CardType, Addr, DataLen (length),
// WaitTime, PollingTime, PollingWaitTime at their unaligned offsets, zeros
// up to 32, then the data. Never fails; the error is always absent.
nerror::Result<std::string> TransformDataToBin(uint16_t cardType, uint32_t addr, uint32_t length, uint16_t waitTime,
                                               uint16_t pollingTime, uint16_t PollingWaitTime, std::string_view data);

// The container: "RCCB", the total length, the checksum (0x5555 plus every
// record byte, modulo 65536), 54 zero bytes, then the records as given.
std::string MakeCabinetConfigBinary(std::string_view records);

}  // namespace pylora::cabinetpacket
