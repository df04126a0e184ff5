#include "pack_requests.h"

#include "common/json/json.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "support/cabinetpacket/packet_builder.h"

namespace benchpack {

namespace cp = pylora::cabinetpacket;

std::string InflatingPacket(const cp::PacketSettings& settings, const std::string& name, uint64_t firmware) {
  using namespace testsupport::cabinet;
  Packet p = MakePacket(name, {MakeCfg("C" + name)}, kDate);
  p.inner.push_back({name + "_fw.bin", std::string(firmware, '\0')});
  return p.Build(settings.outerPassword.View(), settings.innerPassword.View());
}

std::string UnzipAnswer(const std::vector<std::pair<std::string, std::string>>& packets) {
  pylora::httphandler::cabinet::DeviceVyxFileRsp rsp;
  for (const auto& [name, bytes] : packets) rsp.VyxFiles.push_back({name, {bytes}});
  return pylora::json::Encode(rsp);
}

cp::VyxPackInfo PackInfo(int64_t source, const std::string& keyOrPath, const std::string& pack) {
  cp::VyxPackInfo info;
  info.Source = source;
  (source == cp::DeviceLibrary ? info.DeviceKey : info.LocalPath) = keyOrPath;
  info.PackName = pack;
  info.CreateTime = kDate;
  info.Cfgs = {cp::CabinetFileParam{"Maker", "C" + pack, "", "", "", 0}};
  return info;
}

std::string PackRequest(int64_t type, std::vector<cp::VyxPackInfo> infos, const std::string& exportPath) {
  cp::PackVyxReq r;
  r.PackType = type;
  r.ExportName = "Merged";
  r.ExportPath = exportPath;
  r.VyxInfos = std::move(infos);
  return pylora::json::Encode(r);
}

}  // namespace benchpack
