#include "cabinetpacket/internal/common/parameter_record.h"

namespace pylora::cabinetpacket {

namespace {

// Little-endian at a fixed offset: the layout is packed, so never a struct.
void PutLE(std::string& out, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[offset + i] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

nerror::Result<std::string> TransformDataToBin(uint16_t cardType, uint32_t addr, uint32_t length, uint16_t waitTime,
                                               uint16_t pollingTime, uint16_t PollingWaitTime, std::string_view data) {
  std::string out(CfgBlockHeadLen, '\0');
  PutLE(out, 0, static_cast<uint32_t>(length + CfgBlockHeadLen), 4);
  PutLE(out, 4, cardType, 2);
  PutLE(out, 6, addr, 4);
  PutLE(out, 10, length, 4);
  PutLE(out, 14, waitTime, 2);
  PutLE(out, 16, pollingTime, 2);
  PutLE(out, 18, PollingWaitTime, 2);
  out.append(data);
  return out;
}

std::string MakeCabinetConfigBinary(std::string_view records) {
  std::string out(CfgBinHeadLen, '\0');
  out.replace(0, 4, "RCCB");
  out.append(records);
  PutLE(out, 4, static_cast<uint32_t>(out.size()), 4);
  uint16_t sum = CfgCheckCode;
  for (char c : records) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  PutLE(out, 8, sum, 2);
  return out;
}

}  // namespace pylora::cabinetpacket
