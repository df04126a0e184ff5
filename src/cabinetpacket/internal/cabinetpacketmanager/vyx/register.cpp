// Register scripts, OTP blocks and register checks.
#include <array>
#include <optional>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/parameter_record.h"
#include "cabinetpacket/internal/common/register_script.h"

namespace pylora::cabinetpacket {

namespace {

constexpr size_t kOtpBlockLen = 256;
constexpr size_t kOtpHeadLen = 8;
constexpr int kSlots = 16;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded base64; on a fault, the bytes of the whole groups before
// it and the reason.
std::string DecodeBase64Prefix(std::string_view text, std::optional<std::string>* fault) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i < 4) {
      *fault = "illegal base64 data at input byte " + std::to_string(i);
      return out;
    }
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = Base64Value(c)) < 0) {
        *fault = "illegal base64 data at input byte " + std::to_string(i + k);
        return out;
      }
    }
    if (pad > 0 && i + 4 != text.size()) {
      *fault = "illegal base64 data at input byte " + std::to_string(i + 4);
      return out;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    i += 4;
  }
  return out;
}

uint16_t BE16(std::string_view b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

uint32_t BE32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(BE16(b, at)) << 16) | BE16(b, at + 2);
}

uint32_t LE(std::string_view b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// The write records of checked write commands, in order.
Bytes WriteRecords(const std::vector<std::string>& commands) {
  Bytes out;
  for (const std::string& c : commands) {
    if (c.size() < 6) continue;
    out += TransformDataToBin(RvCardType, BE32(c, 0), BE16(c, 4), 0, 0, 0, std::string_view(c).substr(6)).value();
  }
  return out;
}

}  // namespace

nerror::Result<Bytes> VYXManager::GenerateWriteInfoBin(const std::string& writeInfo) {
  nerror::Result<std::vector<std::string>> commands = SerializeWriteBinary(writeInfo);
  if (!commands.ok()) return Bytes();
  return WriteRecords(commands.value());
}

nerror::Result<Bytes> VYXManager::GenerateWriteRegisterBin(const std::string& binContent) {
  nerror::Result<std::vector<std::string>> commands = SerializeWriteBinary(binContent);
  if (!commands.ok()) return commands.error();
  Log()->Info("GenerateWriteRegisterBin data count : {}", commands.value().size());
  return MakeCabinetConfigBinary(WriteRecords(commands.value()));
}

nerror::Result<std::vector<Bytes>> VYXManager::GenerateReadRegisterBin(const std::string& binContent) {
  nerror::Result<std::vector<std::string>> commands = SerializeReadBinary(binContent);
  if (!commands.ok()) return commands.error();
  return std::move(commands.value());
}

nerror::Result<Bytes> VYXManager::GenerateOtpBin(int64_t uId, int64_t cmd, const IcData& data) {
  Bytes out;
  for (size_t i = 0; i < data.RegisterContent.size(); ++i) {
    const bool selected = i < 64 && ((static_cast<uint64_t>(data.RegisterCheckId) >> i) & 1) != 0;
    if (!selected) {
      out.append(kOtpBlockLen, '\0');
      continue;
    }
    std::optional<std::string> fault;
    std::string content = DecodeBase64Prefix(data.RegisterContent[i], &fault);
    if (fault) Log()->Error("GenerateOtpBin slot {} base64 decode failed: {}", i, *fault);
    // A longer block would shift every later slot of the chip's memory.
    if (content.size() > kOtpBlockLen - kOtpHeadLen) {
      Log()->Error("GenerateOtpBin slot {} holds {} bytes, more than {}", i, content.size(),
                   kOtpBlockLen - kOtpHeadLen);
      return nerror::OrvikErr(nerror::InvalidParam, "register content of slot ", std::to_string(i),
                              " is longer than ", std::to_string(kOtpBlockLen - kOtpHeadLen), " bytes");
    }
    uint16_t sum = 0;
    for (unsigned char c : content) sum = static_cast<uint16_t>(sum + c);
    Bytes block;
    block.push_back(static_cast<char>(uId & 0xFF));
    block.push_back('\xFF');
    block.push_back(static_cast<char>(data.IcCheckId & 0xFF));
    block.push_back(static_cast<char>((data.IcCheckId >> 8) & 0xFF));
    block.push_back(cmd != 0 ? '\x01' : '\0');
    block.push_back(static_cast<char>(sum & 0xFF));
    block.push_back(static_cast<char>(sum >> 8));
    block.push_back(static_cast<char>(content.size() & 0xFF));
    block += content;
    block.resize(kOtpBlockLen, '\0');
    out += block;
  }
  return out;
}

nerror::Result<RegisterAckData> VYXManager::CheckRegister(int64_t, const std::string& registerName,
                                                          const Bytes& data) {
  vyx::LoggerPtr log = Log();
  if (data.size() < 8) {
    log->Error("CheckRegister data length worng");
    return nerror::OrvikErr(nerror::InvalidParam);
  }
  RegisterAckData out{registerName, std::vector<int>(kSlots, -1)};
  std::string_view ack = std::string_view(data).substr(data.size() - 8);
  if (ack[0] == 0) {
    log->Info("uuid empty");
    return out;
  }
  const uint32_t confirm = LE(ack, 1, 2);
  const uint32_t otp = LE(ack, 3, 4);
  const uint32_t request = LE(data, 2, 2);
  for (int k = 0; k < kSlots; ++k) {
    if (((request >> k) & 1) == 0) continue;
    if (((confirm >> k) & 1) != 0) {
      out.RestNum[k] = static_cast<int>((otp >> (2 * k)) & 3);
    } else {
      out.RestNum[k] = -2;
      log->Info("slaveReqValue failed {}", k);
    }
  }
  log->Info("realRegis: {}", json::Encode(out));
  return out;
}

}  // namespace pylora::cabinetpacket
