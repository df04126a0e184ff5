// Register scripts, OTP blocks and register checks.
#include "cabinetpacket/internal/cabinetpacketmanager/pending.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"

namespace pylora::cabinetpacket {

nerror::Result<RegisterAckData> VYXManager::CheckRegister(int64_t, const std::string&, const Bytes&) {
  return NotAvailable("CheckRegister");
}

nerror::Result<Bytes> VYXManager::GenerateOtpBin(int64_t, int64_t, const IcData&) {
  return NotAvailable("GenerateOtpBin");
}

nerror::Result<std::vector<Bytes>> VYXManager::GenerateReadRegisterBin(const std::string&) {
  return NotAvailable("GenerateReadRegisterBin");
}

nerror::Result<Bytes> VYXManager::GenerateWriteInfoBin(const std::string&) {
  return NotAvailable("GenerateWriteInfoBin");
}

nerror::Result<Bytes> VYXManager::GenerateWriteRegisterBin(const std::string&) {
  return NotAvailable("GenerateWriteRegisterBin");
}

}  // namespace pylora::cabinetpacket
