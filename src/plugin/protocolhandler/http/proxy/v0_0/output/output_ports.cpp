#include "plugin/protocolhandler/http/proxy/v0_0/output/output_ports.h"

namespace pylora::proxy::v0_0 {

std::vector<tandrel::output::OutPutPortsInfo> BuildOutputPorts(const std::vector<model::PortsPara>& ports) {
  tandrel::output::OutPutPortsInfo info;
  info.OutputPortInfoList.emplace();
  for (const model::PortsPara& port : ports) {
    info.OutputPortInfoList->push_back({static_cast<uint16_t>(port.ID), port.Type, port.LinkState, port.BackupState,
                                        port.LoopBackState, port.SilkScreenNo, 0});
  }
  return {std::move(info)};
}

}  // namespace pylora::proxy::v0_0
