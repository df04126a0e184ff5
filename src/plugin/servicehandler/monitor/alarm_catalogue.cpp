// The alarm-code catalogue as one literal table. Texts that several entries
// share are named once; the Chinese texts stand beside the English ones so
// that both can be reviewed together.
#include "plugin/servicehandler/monitor/alarm_catalogue.h"

#include <utility>

namespace pylora::monitor {

namespace {

using model::Multilingual;
using List = std::vector<Multilingual>;

// ---- shared texts ----

const Multilingual None{"None.", "无"};

const Multilingual FanAgingErrors{"The fan is aging, leading to control issues.", "风扇老化，控制异常"};
const Multilingual FanDustOrForeignObj{"Fan blocked by the dust or foreign objects.", "风扇叶片有积尘或异物堵塞"};
const Multilingual FanOrCoilAging{"Worn-out fan motor or coil.", "风扇电机或线圈老化"};
const Multilingual FanDustExcessive{"Excessive dust on the fan.", "风扇灰尘较多"};
const Multilingual FanSignalIssue{"Signal issue with the fan cables.", "风扇速度采集的线缆信号异常"};
const Multilingual CheckOperatingTemperature{"Check the operating environment temperature of the controller.",
                                             "请检查控制器工作环境温度"};
const Multilingual CheckEnvTemperature{"Check the ambient temperature of the device.", "请检查设备所处环境温度"};
const Multilingual CheckFanSpinningNormally{"Check if the fan is spinning normally.", "请检查风扇旋转是否正常"};
const Multilingual CheckFanCables{"Check if the fan cables are functioning properly.", "检测风扇线缆是否正常"};
const Multilingual CleanFan{"Clean the dust or remove foreign objects from the fan.", "请清洁风扇灰尘或异物"};
const Multilingual ReplaceFan{"Replace the fan.", "请更换风扇"};
const Multilingual ReplaceFanCheckSpeed{"Replace the fan and check if the rotation speed is normal.",
                                        "更换风扇，检测转速是否正常"};
const Multilingual HighOperatingTemperature{"The operating environment temperature is too high.", "工作环境温度过高"};
const Multilingual LowOperatingTemperature{"The operating environment temperature is too low.", "工作环境温度过低"};
const Multilingual AbnormalMainboardVT{"The power supply of the mainboard is abnormal.", "主板供电异常"};
const Multilingual AbnormalInputCardVT{"The power supply of the input card is abnormal.", "输入子卡供电异常"};
const Multilingual AbnormalOutputCardVT{"The power supply of the output card is abnormal.", "输出子卡供电异常"};
const Multilingual ControllerPowerFaulty{"The power supply of the controller is faulty.", "控制器电源故障"};
const Multilingual RestartController{"Restart the controller.", "请重启控制器"};
const Multilingual ReplaceDevicePower{"Replace the power supply of the controller.", "请更换控制器电源"};
const Multilingual ReplaceInputCard{"Replace the input card.", "请更换输入子卡"};
const Multilingual ReplaceOutputCard{"Replace the output card.", "请更换输出子卡"};
const Multilingual EthCablePoorContact{"Poor contact of the Ethernet cable.", "网线接触不良"};
const Multilingual EthCableDisconnected{"The Ethernet cable is disconnected.", "网线断开"};
const Multilingual EthCableDamaged{"Damaged Ethernet cable.", "网线有损坏"};
const Multilingual CheckEthCableConn{"Check the Ethernet cable connection.", "请检查网线连接状态"};
const Multilingual ReplaceEthCable{"Replace the Ethernet cable.", "请更换网线"};
const Multilingual FiberOfflineOrError{"The optical fiber is disconnected or faulty.", "光纤断开或异常"};
const Multilingual FiberHighTemperature{"The temperature of the optical module is too high.", "光模块温度过高"};
const Multilingual FiberNotCompatibile{"The optical module is not compatible.", "光模块不兼容"};
const Multilingual CheckFiberStatus{"Check the optical fiber connection status.", "请检查光纤连接状态"};
const Multilingual CheckFiberTemperature{"Check the temperature of the optical module.", "请检查光模块温度"};
const Multilingual ReplaceFiber{"Replace the optical fiber or the optical module.", "请更换光纤或光模块"};
const Multilingual CabinetPowerAbnormal{"The power supply of the cabinet is abnormal.", "箱体供电异常"};
const Multilingual CheckPowerConnection{"Check the power supply connection status.", "请检查电源接口连接状态"};
const Multilingual ReplacePower{"Replace the power supply.", "请更换电源"};
const Multilingual PoorCabinetCooling{"Poor heat dissipation of the cabinet.", "箱体散热不良"};
const Multilingual CheckCabinetCooling{"Check the heat dissipation of the cabinet.", "请检查箱体散热情况"};

// ---- shared lists ----

const List kNoneList{None};

// Chassis and case fans running too fast.
const List kFanHighCauses{{"Chassis temperature too high, causing the fan to operate at full speed.",
                           "机箱温度过高，风扇满载运行"},
                          {"NMOS transistor damaged, leading to abnormal fan control.", "NMOS管损坏，风扇控制异常"},
                          FanAgingErrors};
const List kFpgaFanHighCauses{{"FPGA temperature too high, causing the fan to operate at full speed.",
                               "FPGA温度过高，风扇满载运行"},
                              {"NMOS transistor damaged, leading to abnormal fan control.", "NMOS管损坏，风扇控制异常"},
                              FanAgingErrors};
const List kFanHighSuggestions{CheckOperatingTemperature,
                               {"Check the operating status of the NMOS transistor.", "请检查NMOS管工作状态"},
                               CheckFanSpinningNormally, ReplaceFan};
// Every fan running too slowly.
const List kFanLowCauses{FanDustOrForeignObj, FanOrCoilAging};
const List kFanLowSuggestions{CleanFan, ReplaceFan};

// Temperatures of boards and cards.
const List kTempHighCauses{HighOperatingTemperature, FanDustOrForeignObj, FanOrCoilAging};
const List kTempHighSuggestions{CheckEnvTemperature, CleanFan, ReplaceFan};
const List kTempLowCauses{LowOperatingTemperature};
const List kTempLowSuggestions{CheckEnvTemperature};
// Temperatures inside a cabinet.
const List kCabinetTempHighCauses{HighOperatingTemperature, PoorCabinetCooling};
const List kCabinetTempHighSuggestions{CheckEnvTemperature, CheckCabinetCooling};

const List kEthernetCauses{EthCablePoorContact, EthCableDisconnected, EthCableDamaged};
const List kEthernetSuggestions{CheckEthCableConn, ReplaceEthCable};
const List kFiberCauses{FiberOfflineOrError, FiberHighTemperature, FiberNotCompatibile};
const List kFiberSuggestions{CheckFiberStatus, CheckFiberTemperature, ReplaceFiber};

ErrCodeDescribe Entry(Multilingual describe, List causes, List suggestions) {
  return ErrCodeDescribe{std::move(describe), std::move(causes), std::move(suggestions)};
}
// A recovery or idle state: nothing to do.
ErrCodeDescribe Recovery(Multilingual describe) { return Entry(std::move(describe), kNoneList, kNoneList); }

ErrCodeTable Build() {
  ErrCodeTable t;
  // Controller backup.
  t[DeviceMasterWorkBackupReady] = Recovery({"Controller Backup: Primary Work, Backup Standby.", "设备备份：主工作、备待命"});
  t[DeviceMasterWorkBackupWork] =
      Entry({"Controller Backup: Primary Work, Backup Work.", "设备备份：主工作、备工作"},
            {{"Some Ethernet cables to the primary controller are disconnected, or cabinets are disconnected.",
              "主控制器部分网线断开或箱体中间连接断开"},
             {"Damaged Ethernet cable.", "连接网线有损坏"},
             {"mulfunctioning  receiving card.", "接收卡工作状态异常"}},
            {{"Check the Ethernet cable connection at the loop disconnection section.", "请检查环路断开位置网线连接状态"},
             {"Replace the Ethernet cable.", "请更换网线"},
             {"Power cycle the cabinet or replace the receiving card.", "请重启箱体电源或更换接收卡"}});
  t[DeviceMasterWorkBackupInvalid] =
      Entry({"Controller Backup: Primary Work, Backup Failed.", "设备备份：主工作、备失效"},
            {{"The backup controller is offline or faulty.", "备控制器离线或故障"}, EthCableDisconnected},
            {{"Check the working status of the backup controller.", "请检查备控制器工作状态"}, CheckEthCableConn});
  t[DeviceMasterInvalidBackupWork] =
      Entry({"Controller Backup: Primary Failed, Backup Work.", "设备备份：主失效、备工作"},
            {{"The primary controller is offline or faulty.", "主控制器离线或故障"}, EthCableDisconnected},
            {{"Check the working status of the primary controller.", "请检查主控制器工作状态"}, CheckEthCableConn});
  t[DeviceMasterInvalidBackupInvalid] =
      Entry({"Controller Backup: Primary Failed, Backup Failed.", "设备备份：主失效、备失效"},
            {{"Both the primary and the backup controller are offline or faulty.", "主备控制器均离线或故障"},
             EthCableDisconnected},
            {{"Check the working status of the primary and the backup controller.", "请检查主备控制器工作状态"},
             CheckEthCableConn});

  // Controller mainboard.
  const List mainboardVoltageCauses{AbnormalMainboardVT, ControllerPowerFaulty};
  const List mainboardVoltageSuggestions{RestartController, ReplaceDevicePower};
  t[MainBoardVoltageHigh] = Entry({"Mainboard voltage too high.", "主板电压偏高"}, mainboardVoltageCauses,
                                  mainboardVoltageSuggestions);
  t[MainBoardVoltageLow] = Entry({"Mainboard voltage too low.", "主板电压偏低"}, mainboardVoltageCauses,
                                 mainboardVoltageSuggestions);
  t[MainBoardTempHigh] = Entry({"Mainboard temperature too high.", "主板温度偏高"}, kTempHighCauses, kTempHighSuggestions);
  t[MainBoardTempLow] = Entry({"Mainboard temperature too low.", "主板温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[MainBoardVoltageNormal] = Recovery({"Mainboard voltage normal", "主板电压正常"});
  t[MainBoardTempNormal] = Recovery({"Mainboard temperature normal.", "主板温度正常"});

  // Controller fans.
  auto fanHigh = [&](ErrorCode code, Multilingual d) { t[code] = Entry(std::move(d), kFanHighCauses, kFanHighSuggestions); };
  auto fanLow = [&](ErrorCode code, Multilingual d) { t[code] = Entry(std::move(d), kFanLowCauses, kFanLowSuggestions); };
  fanHigh(MainBoardFanSpeedHigh, {"Fan (Chassis) speed too high.", "机箱风扇转速偏高"});
  fanLow(MainBoardFanSpeedLow, {"Fan (Chassis) speed too slow.", "机箱风扇转速偏低"});
  fanHigh(LeftFanSpeedHigh, {"Fan (Chassis) 1 speed too high.", "机箱风扇1转速偏高"});
  fanLow(LeftFanSpeedLow, {"Fan (Chassis) 1 speed too slow.", "机箱风扇1转速偏低"});
  fanHigh(RightFanSpeedHigh, {"Fan (Chassis) 2 speed too high.", "机箱风扇2转速偏高"});
  fanLow(RightFanSpeedLow, {"Fan (Chassis) 2 speed too slow.", "机箱风扇2转速偏低"});
  t[FPGAAFanSpeedHigh] =
      Entry({"FPGA_A fan speed too high.", "FPGA_A风扇转速偏高"}, kFpgaFanHighCauses, kFanHighSuggestions);
  fanLow(FPGAAFanSpeedLow, {"FPGA_A fan speed too low.", "FPGA_A风扇转速偏低"});
  t[FPGABFanSpeedHigh] =
      Entry({"FPGA_B fan speed height.", "FPGA_B风扇转速偏高"}, kFpgaFanHighCauses, kFanHighSuggestions);
  fanLow(FPGABFanSpeedLow, {"FPGA_B fan speed low.", "FPGA_B风扇转速偏低"});
  t[MainBoardFanSpeedNormal] = Recovery({"Fan (Chassis) speed normal.", "机箱风扇转速正常"});
  t[LeftFanSpeedNormal] = Recovery({"Fan (Chassis) 1 speed normal.", "机箱风扇1转速正常"});
  t[RightFanSpeedNormal] = Recovery({"Fan (Chassis) 2 speed normal.", "机箱风扇2转速正常"});
  t[FPGAAFanSpeedNormal] = Recovery({"FPGA_A fan speed normal.", "FPGA_A风扇转速正常"});
  t[FPGABFanSpeedNormal] = Recovery({"FPGA_B fan speed normal.", "FPGA_B风扇转速正常"});
  t[FpgaFanSpeedHigh] = Entry({"FPGA fan speed height.", "FPGA风扇转速偏高"},
                              {FanSignalIssue, {"", "风扇老化，引发控制异常"}, FanDustExcessive},
                              {{"Check if the fan is rotating properly.", "检测风扇旋转是否正常"}, ReplaceFanCheckSpeed,
                               CheckFanCables, {"Check if there is excessive dust on the fan.", "检测风扇上的灰尘是否过多"}});
  fanLow(FpgaFanSpeedLow, {"FPGA fan speed low.", "FPGA风扇转速偏低"});
  t[FpgaFanSpeedNormal] = Recovery({"FPGA fan speed normal.", "FPGA风扇转速正常"});
  fanHigh(CaseFan1SpeedHigh, {"Fan (Chassis) 1  speed too high.", "机箱风扇1转速偏高"});
  fanLow(CaseFan1SpeedLow, {"Fan (Chassis) 1 speed too slow.", "机箱风扇1转速偏低"});
  t[CaseFan1SpeedNormal] = Recovery({"Fan (Chassis) 1 speed normal.", "机箱风扇1转速正常"});
  fanHigh(CaseFan2SpeedHigh, {"Fan (Chassis) 2 speed too high.", "机箱风扇2转速偏高"});
  fanLow(CaseFan2SpeedLow, {"Fan (Chassis) 2 speed too slow.", "机箱风扇2转速偏低"});
  t[CaseFan2SpeedNormal] = Recovery({"Fan (Chassis) 2 speed normal.", "机箱风扇2转速正常"});
  fanHigh(CaseFan3SpeedHigh, {"Fan (Chassis) 3 speed too high.", "机箱风扇3转速偏高"});
  fanLow(CaseFan3SpeedLow, {"Fan (Chassis) 3 speed too slow.", "机箱风扇3转速偏低"});
  t[CaseFan3SpeedNormal] = Recovery({"Fan (Chassis) 3 speed normal.", "机箱风扇3转速正常"});
  fanHigh(CaseFan4SpeedHigh, {"Fan (Chassis) 4 speed too high.", "机箱风扇4转速偏高"});
  fanLow(CaseFan4SpeedLow, {"Fan (Chassis) 4 speed too slow.", "机箱风扇4转速偏低"});
  t[CaseFan4SpeedNormal] = Recovery({"Fan (Chassis) 4 speed normal.", "机箱风扇4转速正常"});
  fanHigh(CaseFan5SpeedHigh, {"Fan (Chassis) 5 speed too high.", "机箱风扇5转速偏高"});
  fanLow(CaseFan5SpeedLow, {"Fan (Chassis) 5 speed too slow.", "机箱风扇5转速偏低"});
  t[CaseFan5SpeedNormal] = Recovery({"Fan (Chassis) 5 speed normal.", "机箱风扇5转速正常"});
  fanHigh(CaseFan6SpeedHigh, {"Fan (Chassis) 6 speed too high.", "机箱风扇6转速偏高"});
  fanLow(CaseFan6SpeedLow, {"Fan (Chassis) 6 speed too slow.", "机箱风扇6转速偏低"});
  t[CaseFan6SpeedNormal] = Recovery({"Fan (Chassis) 6 speed normal.", "机箱风扇6转速正常"});

  // Input source.
  t[ScreenSourceDisconnect] =
      Entry({"Input source disconnected.", "输入源断开"},
            {{"The source cable is disconnected or loose.", "信号源线缆断开或松动"},
             {"The source device has no output.", "信号源设备无输出"}},
            {{"Check the source cable connection.", "请检查信号源线缆连接"},
             {"Check the output of the source device.", "请检查信号源设备输出"}});
  t[ScreenSourceNormal] = Recovery({"Input source connected.", "输入源连接"});
  t[Inactive] = Recovery({"Inactive.", "未上屏"});

  // Output ports and Genlock.
  t[NetPortDisconnect] = Entry({"Ethernet output port disconnected.", "输出网口断开"}, kEthernetCauses, kEthernetSuggestions);
  t[FiberPortDisconnect] = Entry({"OPT output port disconnected.", "输出光口断开"}, kFiberCauses, kFiberSuggestions);
  t[GenLockPortDisConnect] =
      Entry({"Genlock disconnected.", "Genlock断开"},
            {{"The Genlock signal cable is disconnected.", "Genlock信号线断开"},
             {"The Genlock source has no output.", "Genlock信号源无输出"}},
            {{"Check the Genlock signal cable connection.", "请检查Genlock信号线连接"},
             {"Check the output of the Genlock source.", "请检查Genlock信号源输出"}});
  t[NetPortNormal] = Recovery({"Ethernet output port connected.", "输出网口连接"});
  t[FiberPortNormal] = Recovery({"OPT output port connected.", "输出光口连接"});
  t[GenLockPortNormal] = Recovery({"Genlock connected.", "Genlock连接"});
  t[VirtualNetPortDisConnect] = Entry({"Ethernet port of OPT output port disconnected.", "输出光口下的网口断开"},
                                      kEthernetCauses, kEthernetSuggestions);
  t[VirtualNetPortNormal] = Recovery({"Ethernet port of OPT output port connected.", "输出光口下的网口连接"});
  t[NoTopologyNetPortDisconnect] = Recovery({"Ethernet output port connected.", "输出网口连接"});
  t[GenlockUnused] = Recovery({"Unused.", "未使用"});
  t[NoTopologyVirtualNetPortDisconnect] = Recovery({"Ethernet port of OPT output port connected.", "输出光口下的网口连接"});
  t[NoTopologyFiberPortDisconnect] = Recovery({"OPT output port connected.", "输出光口连接"});

  // Cabinet, module and receiving card.
  t[CabinetDisconnect] =
      Entry({"Ethernet cable disconnected.", "箱体网线断开"},
            {EthCablePoorContact, EthCableDamaged, {"The receiving card is powered off or faulty.", "接收卡断电或故障"}},
            {CheckEthCableConn, ReplaceEthCable,
             {"Check the power supply of the cabinet or replace the receiving card.", "请检查箱体供电或更换接收卡"}});
  const List cabinetVoltageCauses{CabinetPowerAbnormal,
                                  {"The output voltage of the cabinet power supply is abnormal.", "箱体电源输出电压异常"}};
  const List cabinetVoltageSuggestions{CheckPowerConnection, ReplacePower};
  t[CabinetVoltageHigh] =
      Entry({"Cabinet voltage too high.", "箱体电压偏高"}, cabinetVoltageCauses, cabinetVoltageSuggestions);
  t[CabinetVoltageLow] = Entry({"Cabinet voltage too low.", "箱体电压偏低"}, cabinetVoltageCauses, cabinetVoltageSuggestions);
  t[CabinetTempHigh] = Entry({"Receiving card temperature too high.", "接收卡温度偏高"}, kCabinetTempHighCauses,
                             kCabinetTempHighSuggestions);
  t[CabinetTempLow] = Entry({"Receiving card temperature too low.", "接收卡温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  const List moduleVoltageCauses{CabinetPowerAbnormal, {"The power cable of the module is loose.", "模组电源线松动"}};
  const List moduleVoltageSuggestions{{"Check the power cable of the module.", "请检查模组电源线连接"}, ReplacePower};
  t[ModuleVoltageHigh] = Entry({"Module voltage too high.", "模组电压偏高"}, moduleVoltageCauses, moduleVoltageSuggestions);
  t[ModuleVoltageLow] = Entry({"Module voltage too low.", "模组电压偏低"}, moduleVoltageCauses, moduleVoltageSuggestions);
  t[ModuleTempHigh] =
      Entry({"Module temperature too high.", "模组温度偏高"}, kCabinetTempHighCauses, kCabinetTempHighSuggestions);
  t[ModuleTempLow] = Entry({"Module temperature too low.", "模组温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[CabinetConnectNormal] = Recovery({"Ethernet cable connected.", "箱体网线连接"});
  t[CabinetVoltageNormal] = Recovery({"Cabinet voltage normal.", "箱体电压正常"});
  t[CabinetTempNormal] = Recovery({"Receiving card temperature normal.", "接收卡温度正常"});
  t[ModuleVoltageNormal] = Recovery({"Module voltage normal.", "模组电压正常"});
  t[ModuleTempNormal] = Recovery({"Module temperature normal.", "模组温度正常"});
  t[CabinetSmokeError] =
      Entry({"Cabinet smoke: smoke detected.", "箱体烟雾：有烟雾"},
            {{"Smoke or fire inside the cabinet.", "箱体内部有烟雾或起火"}, {"The smoke sensor is faulty.", "烟雾传感器故障"}},
            {{"Power off the cabinet at once and check it.", "请立即断开箱体电源并检查"},
             {"Check or replace the smoke sensor.", "请检查或更换烟雾传感器"}});
  t[CabinetSmokeNormal] = Recovery({"Cabinet smoke: no smoke.", "箱体烟雾：无烟雾"});
  t[ModuleCableError] =
      Entry({"Module flat cable faulty.", "模组排线故障"},
            {{"The module flat cable is loose.", "模组排线松动"}, {"The module flat cable is damaged.", "模组排线损坏"}},
            {{"Check the module flat cable connection.", "请检查模组排线连接"},
             {"Replace the module flat cable.", "请更换模组排线"}});
  t[ModuleCableNormal] = Recovery({"Module flat cable normal.", "模组排线正常"});
  t[RvCardPhyHigh] = Entry({"Receiving card PHY temperature too high.", "接收卡PHY温度偏高"}, kCabinetTempHighCauses,
                           kCabinetTempHighSuggestions);
  t[RvCardPhyLow] =
      Entry({"Receiving card PHY temperature too low.", "接收卡PHY温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[RvCardPhyNormal] = Recovery({"Receiving card PHY temperature normal.", "接收卡PHY温度正常"});
  t[HubTempHigh] =
      Entry({"Cabinet temperature too high.", "箱体温度偏高"}, kCabinetTempHighCauses, kCabinetTempHighSuggestions);
  t[HubTempLow] = Entry({"Cabinet temperature too low.", "箱体温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[HubTempNormal] = Recovery({"Cabinet temperature normal.", "箱体温度正常"});
  const List humidityCauses{{"The ambient humidity is abnormal.", "环境湿度异常"},
                            {"The humidity sensor is faulty.", "湿度传感器故障"}};
  const List humiditySuggestions{{"Check the ambient humidity of the cabinet.", "请检查箱体所处环境湿度"},
                                 {"Check or replace the humidity sensor.", "请检查或更换湿度传感器"}};
  t[CabinetHumidityHigh] = Entry({"Cabinet humidity too high.", "箱体湿度偏高"}, humidityCauses, humiditySuggestions);
  t[CabinetHumidityLow] = Entry({"Cabinet humidity too low.", "箱体湿度偏低"}, humidityCauses, humiditySuggestions);
  t[CabinetHumidityNormal] = Recovery({"Cabinet humidity normal.", "箱体湿度正常"});

  // Input cards.
  t[SubCardDisconnect] =
      Entry({"Input card disconnected", "输入子卡断开"},
            {{"The input card is loose or not seated.", "输入子卡松动或未插好"}, {"The input card is faulty.", "输入子卡故障"}},
            {{"Reinsert the input card.", "请重新插拔输入子卡"}, ReplaceInputCard});
  t[SubCardNormal] = Recovery({"Input card connected.", "输入子卡连接"});
  t[SubCardVersionOrModelIdDiffer] =
      Entry({"Input card mismatch.", "输入子卡不匹配"},
            {{"The input card model does not match the controller.", "输入子卡型号与控制器不匹配"},
             {"The input card firmware version does not match.", "输入子卡固件版本不匹配"}},
            {{"Upgrade the input card firmware.", "请升级输入子卡固件"}, ReplaceInputCard});
  t[SubCardVersionMatching] = Recovery({"Input card match.", "输入子卡匹配"});
  t[SubCardTempLow] = Entry({"Input card temperature too low.", "输入子卡温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[SubCardTempNormal] = Recovery({"Input card temperature normal.", "输入子卡温度正常"});
  t[SubCardTempHigh] =
      Entry({"Input card temperature too high.", "输入子卡温度偏高"}, kTempHighCauses, kTempHighSuggestions);
  const List inputVoltageCauses{AbnormalInputCardVT, ControllerPowerFaulty};
  const List inputVoltageSuggestions{ReplaceInputCard, ReplaceDevicePower};
  t[SubCardVolLow] = Entry({"Input card voltage too low.", "输入子卡电压偏低"}, inputVoltageCauses, inputVoltageSuggestions);
  t[SubCardVolNormal] = Recovery({"Input card voltage normal.", "输入子卡电压正常"});
  t[SubCardVolHigh] = Entry({"Input card voltage too high.", "输入子卡电压偏高"}, inputVoltageCauses, inputVoltageSuggestions);

  // Cabinet power.
  t[CabinetPowerDisconnect] =
      Entry({"Cabinet power fault.", "箱体电源故障"},
            {{"Cabinet power connection is disconnected.", "箱体电源连接断开"},
             {"Cabinet power supply is damaged.", "箱体电源有损坏"}},
            {CheckPowerConnection, ReplacePower});
  t[CabinetPowerNormal] = Recovery({"Cabinet power normal.", "箱体电源正常"});

  // Peripherals.
  t[MfCardOnLine] = Recovery({"Multifunction card connected.", "多功能卡连接"});
  t[MfCardOffLine] =
      Entry({"Multifunction card disconnected.", "多功能卡断开"},
            {EthCableDisconnected, {"The multifunction card is powered off or faulty.", "多功能卡断电或故障"}},
            {CheckEthCableConn,
             {"Check the power supply of the multifunction card or replace it.", "请检查多功能卡供电或更换多功能卡"}});
  t[LightSensorOnLine] = Recovery({"Light sensor connected.", "光探头连接"});
  t[LightSensorOffLine] =
      Entry({"Light sensor disconnected.", "光探头断开"},
            {{"The light sensor cable is loose or disconnected.", "光探头线缆松动或断开"},
             {"The light sensor is faulty.", "光探头故障"}},
            {{"Check the light sensor cable.", "请检查光探头线缆连接"}, {"Replace the light sensor.", "请更换光探头"}});
  t[TransmitterOnLine] = Recovery({"3D emitter connected.", "3D发射器连接"});
  t[TransmitterOffLine] =
      Entry({"3D emitter disconnected.", "3D发射器断开"},
            {{"The 3D emitter cable is loose or disconnected.", "3D发射器线缆松动或断开"},
             {"The 3D emitter is faulty.", "3D发射器故障"}},
            {{"Check the 3D emitter cable.", "请检查3D发射器线缆连接"}, {"Replace the 3D emitter.", "请更换3D发射器"}});

  // Input fibre ports.
  t[InputFiberDisconnect] = Entry({"ST 2110 OPT port disconnected.", "ST 2110光口断开"}, kFiberCauses, kFiberSuggestions);
  t[InputFiberNormal] = Recovery({"ST 2110 OPT port connected.", "ST 2110光口连接"});
  t[InputFiberInactive] = Recovery({"Inactive.", "未使用"});

  // Output cards: the input-card and PHY codes shifted by the card offset.
  constexpr ErrorCode out = OutPutInputCardErrCodeDiff;
  t[out + PHYTempHigh] =
      Entry({"Output card PHY temperature too high.", "输出子卡PHY温度偏高"}, kTempHighCauses, kTempHighSuggestions);
  t[out + PHYTempNormal] = Recovery({"Output card PHY temperature normal.", "输出子卡PHY温度正常"});
  t[out + PHYTempLow] =
      Entry({"Output card PHY temperature too low.", "输出子卡PHY温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[out + SubCardDisconnect] =
      Entry({"Output card disconnected.", "输出子卡断开"},
            {{"The output card is loose or not seated.", "输出子卡松动或未插好"},
             {"The output card is faulty.", "输出子卡故障"}},
            {{"Reinsert the output card.", "请重新插拔输出子卡"}, ReplaceOutputCard});
  t[out + SubCardNormal] = Recovery({"Output card connected.", "输出子卡连接"});
  t[out + SubCardVersionOrModelIdDiffer] =
      Entry({"Output card mismatch.", "输出子卡不匹配"},
            {{"The output card model does not match the controller.", "输出子卡型号与控制器不匹配"},
             {"The output card firmware version does not match.", "输出子卡固件版本不匹配"}},
            {{"Upgrade the output card firmware.", "请升级输出子卡固件"}, ReplaceOutputCard});
  t[out + SubCardVersionMatching] = Recovery({"Output card match.", "输出"});
  t[out + SubCardTempLow] =
      Entry({"Output card temperature too low.", "输出子卡温度偏低"}, kTempLowCauses, kTempLowSuggestions);
  t[out + SubCardTempNormal] = Recovery({"Output card temperature normal.", "输出子卡温度正常"});
  t[out + SubCardTempHigh] =
      Entry({"Output card temperature too high.", "输出子卡温度偏高"}, kTempHighCauses, kTempHighSuggestions);
  const List outputVoltageCauses{AbnormalOutputCardVT, ControllerPowerFaulty};
  const List outputVoltageSuggestions{ReplaceOutputCard, ReplaceDevicePower};
  t[out + SubCardVolLow] =
      Entry({"Output card voltage too low.", "输出子卡电压偏低"}, outputVoltageCauses, outputVoltageSuggestions);
  t[out + SubCardVolNormal] = Recovery({"Output card voltage normal.", "输出子卡电压正常"});
  t[out + SubCardVolHigh] =
      Entry({"Output card voltage too high.", "输出子卡电压偏高"}, outputVoltageCauses, outputVoltageSuggestions);
  return t;
}

}  // namespace

const ErrCodeTable& ErrCode() {
  static const ErrCodeTable table = Build();
  return table;
}

const ErrCodeDescribe& LookupErrCode(const ErrCodeTable& table, ErrorCode code) {
  static const ErrCodeDescribe empty;
  auto it = table.find(code);
  return it == table.end() ? empty : it->second;
}

screen::MonitorInfoTableItemProblemType GetDescribe(ErrorCode code, model::LanguageType lang,
                                                    const ErrCodeTable& table) {
  const ErrCodeDescribe& entry = LookupErrCode(table, code);
  screen::MonitorInfoTableItemProblemType out;
  out.Desc = entry.Describe.MultilingualSelect(lang);
  for (const Multilingual& m : entry.PossibleCauses) out.PossibleCauses.push_back(m.MultilingualSelect(lang));
  for (const Multilingual& m : entry.Suggestion) out.Suggestion.push_back(m.MultilingualSelect(lang));
  return out;
}

}  // namespace pylora::monitor
