// The words of an alarm record as a user reads them: the quantity and object
// an error code concerns, status texts, range verdicts, value texts, the
// state texts of connections, cards and ports, and where the part sits. Pure
// functions; the caller passes the language and the temperature unit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/multilingual.h"
#include "plugin/servicehandler/monitor/error_code.h"
#include "tandrel/common/report.h"

namespace pylora::monitor {

using model::LanguageType;
using model::Multilingual;
using tandrel::report::AlarmStatus;
using tandrel::report::CardSlotType;

// The text pairs of alarm rows. Trailing blanks belong to the texts.
namespace text {
// quantities
inline const Multilingual Connect{"Connect", "连接"};
inline const Multilingual Temp{"Temperature", "温度"};
inline const Multilingual Voltage{"Voltage", "电压"};
inline const Multilingual Speed{"Speed", "转速"};
inline const Multilingual Smoke{"Smoke", "烟雾"};
inline const Multilingual Cabling{"Cabling", "排线检测"};
inline const Multilingual Humidity{"Humidity", "湿度"};
inline const Multilingual Power{"Power Supply", "电源"};
// objects
inline const Multilingual MainBoard{"MainBoard", "主板"};
inline const Multilingual MainBoardFan{"MainBoardFan", "机箱风扇"};
inline const Multilingual FPGAAFan{"FPGAAFan", "FPG_A风扇"};
inline const Multilingual FPGABFan{"FPGABFan", "FPG_B风扇"};
inline const Multilingual DeviceBackup{"DeviceBackup", "设备备份"};
inline const Multilingual OutputCardPHY{"OutputCard PHY ", "输出子卡"};
inline const Multilingual InputSource{"Input source", "输入源"};
inline const Multilingual EthernetOutput{"Ethernet output port", "输出网口"};
inline const Multilingual OPTOutput{"OPT output port", "输出光口"};
inline const Multilingual GenLock{"Genlock", "Genlock"};
inline const Multilingual EthernetOPTOutput{"Ethernet port of OPT output port", "输出光口下的网口"};
inline const Multilingual EthernetCabinet{"Ethernet cable", "箱体网线"};
inline const Multilingual HubCabinet{"Cabinet", "箱体"};
inline const Multilingual Cabinet{"Receiving Card", "接收卡"};
inline const Multilingual Module{"Module", "模组"};
inline const Multilingual CabinetPHY{"Receiving Card PHY", "接收卡PHY"};
inline const Multilingual MultifunctionCard{"Multifunction card", "多功能卡"};
inline const Multilingual LightSensor{"Light sensor", "光探头"};
inline const Multilingual ThreeDEmitter{"3D emitter", "3D 发射器"};
inline const Multilingual InputFiber{"input Fiber", "输入光口"};
inline const Multilingual InputCard{"InputCard", "输入子卡"};
inline const Multilingual OutputCard{"OutputCard", "输出子卡"};
// statuses
inline const Multilingual NormalAlarmStatus{"Normal", "正常"};
inline const Multilingual WarningAlarmStatus{"Alarm", "告警"};
inline const Multilingual TroubleAlarmStatus{"Fault", "故障"};
inline const Multilingual RecoveredAlarmStatus{"Recovered", "恢复"};
// ranges
inline const Multilingual Lower{"Too low", "偏低"};
inline const Multilingual Higher{"Too high", "偏高"};
inline const Multilingual OtherNormalDescribe{"%s＜Measured＜%s", "%s＜采集值＜%s"};
inline const Multilingual NewOtherNormalDescribe{"%s＜=Measured＜=%s", "%s＜=采集值＜=%s"};
// power supplies and PHYs
inline const Multilingual CabinetPower{"Cabinet Power:", "箱体电源: "};
inline const Multilingual CabinetBackupPowerError{"Power %d: %s  ", "电源%d:%s "};
inline const Multilingual CabinetBackupPowerNormal{"All power supplies to the container are normal", "箱体电源全部正常"};
inline const Multilingual CabinetPHYTemp{"Receiving card PHY %s Temperature: %s ", "接收卡PHY %s 温度:%s "};
// connections
inline const Multilingual DeviceBackupRecoverDescribe{"Device backup: Primary in use, backup standby.",
                                                      "设备备份：主工作、备待命"};
inline const Multilingual DeviceBackupWarnError{"Device backup: Primary in use, backup in use.", "设备备份：主工作、备工作"};
inline const Multilingual DeviceBackupMasterError{"Device backup: Primary in use, backup failed.",
                                                  "设备备份：主工作、备失效"};
inline const Multilingual DeviceBackupSlaveError{"Device backup: Primary failed, backup in use.", "设备备份：主失效、备工作"};
inline const Multilingual InputSourceError{"%s: Active source disconnected.", "%s：上屏源断开"};
inline const Multilingual InputSourceNormal{"%s: Active source connected.", "%s：上屏源连接"};
inline const Multilingual NoInputSourceInScreen{"%s: Inactive.", "%s：未上屏"};
inline const Multilingual GenLockError{"Genlock IN: Genlock disconnected.", "GenLock in：GenLock断开"};
inline const Multilingual GenLockNormal{"Genlock IN: Genlock connected.", "GenLock in：GenLock连接"};
inline const Multilingual GenLockUnused{"Genlock IN: Unused.", "GenLock in：未使用"};
inline const Multilingual HubCabinetNetCableError{"Ethernet cable between topologized cabinets disconnected.",
                                                  "配屏箱体间网线断开"};
inline const Multilingual HubCabinetNetCableNormal{
    "Topologized cabinets connected by Ethernet cable or they have been removed.", "配屏箱体间网线连接或箱体被删除"};
inline const Multilingual MultifunctionCardError{"Multifunction card %d Disconnected.", "多功能卡 %d：连接断开"};
inline const Multilingual MultifunctionCardNormal{"Multifunction card %d Connected.", "多功能卡 %d：连接正常"};
inline const Multilingual LightSensorError{"Light sensor %d Disconnected.", "光探头 %d：连接断开"};
inline const Multilingual LightSensorNormal{"Light sensor %d Connected.", "光探头 %d：连接正常"};
inline const Multilingual ThreeDEmitterError{"3D Emitter %d: Disconnected.", "3D 发射器 %d：连接断开"};
inline const Multilingual ThreeDEmitterNormal{"3D Emitter %d: Connected.", "3D发射器 %d：连接正常"};
inline const Multilingual InputFiberError{"%s: Input disconnected.", "%s：输入断开"};
inline const Multilingual InputFiberNormal{"%s: Input connected.", "%s：输入连接"};
inline const Multilingual NoInputFiberInScreen{"%s: Inactive.", "%s：未使用"};
// cards
inline const Multilingual InputCardError{"IN %d: Input disconnected.", "IN%d：输入断开"};
inline const Multilingual InputCardNormal{"IN %d: Input connected.", "IN%d：输入连接"};
inline const Multilingual OutputCardError{"OUT %d: Output disconnected.", "OUT%d：输出断开"};
inline const Multilingual OutputCardNormal{"OUT %d: Output connected.", "OUT%d：输出连接"};
inline const Multilingual InputCardMatchError{"IN %d: Input card mismatch.", "IN%d：输入子卡不匹配"};
inline const Multilingual InputCardMatchNormal{"IN %d: Input card match.", "IN%d：输入子卡匹配"};
inline const Multilingual OutputCardMatchError{"OUT %d: Output card mismatch.", "OUT%d：输出子卡不匹配"};
inline const Multilingual OutputCardMatchNormal{"OUT %d: Output card match.", "OUT%d：输出子卡匹配"};
inline const Multilingual InputCardTemp{"Input Card %d Temperature: %s.", "IN%d：%s"};
inline const Multilingual OutputCardTemp{"Output Card %d Temperature: %s.", "OUT%d：%s"};
inline const Multilingual InputCardVoltage{"Input Card %d Voltage: %s.", "IN%d：%s"};
inline const Multilingual OutputCardVoltage{"Output Card %d Voltage: %s.", "OUT%d：%s"};
inline const Multilingual OutputCardPHYTemp{"Output Card %d PHYTemperature: %s ", "OUT%d 温度:%s "};
inline const Multilingual InputCardLocation{"IN %d/", "IN%d_"};
// ports
inline const Multilingual OutputCardLocation{"Out %d_", "OUT%d_"};
inline const Multilingual EthernetOutputError{"Port %d: Topologized cabinets added. Output disconnected.",
                                              "网口%d:有配屏箱体，输出断开"};
inline const Multilingual EthernetOutputNormal{"Port %d: Topologized cabinets added. Output connected.",
                                               "网口%d:有配屏箱体，输出连接"};
inline const Multilingual EthernetOutputNoCabinetInScreen{"Port %d: No topologized cabinets.", "网口%d:无配屏箱体"};
inline const Multilingual OPTOutputError{"OPT %d: Output disconnected.", "光口%d：输出断开"};
inline const Multilingual OPTOutputNormal{"OPT %d: Output connected.", "光口%d：输出连接"};
inline const Multilingual OPTOutputNoTopology{"OPT %d: No topologized cabinets.", "光口%d：无配屏箱体"};
inline const Multilingual EthernetOPTOutputError{"OPT %d_Port %d: Topologized cabinets added. Output disconnected.",
                                                 "光口%d_网口%d：有配屏箱体，输出断开"};
inline const Multilingual EthernetOPTOutputNormal{"OPT %d_Port %d: Topologized cabinets added. Output connected.",
                                                  "光口%d_网口%d：有配屏箱体，输出连接"};
inline const Multilingual EthernetOPTOutputNoCabinetInScreen{"OPT %d_Port %d: No topologized cabinets.",
                                                             "光口%d_网口%d：无配屏箱体"};
// smoke and cabling
inline const Multilingual CabinetSmokeWarn{"Cabinet Smoke: Smoke Detected.", "箱体烟雾：有烟雾"};
inline const Multilingual CabinetSmokeNormal{"Cabinet Smoke: No Smoke.", "箱体烟雾：无烟雾"};
inline const Multilingual ModuleCableError{"Module Flat Cable: Fault.", "模组排线：故障"};
inline const Multilingual ModuleCableNormal{"Module Flat Cable: Normal.", "模组排线：正常"};
}  // namespace text

// The two device models that number their card slots in locations.
inline constexpr uint32_t kCardNumberedModelA = 5377;
inline constexpr uint32_t kCardNumberedModelB = 5378;

// ---- helpers ----

// Fills the %d and %s placeholders of a text, in order, with the given
// texts; placeholders beyond the arguments stay, arguments beyond the
// placeholders are dropped.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> args);
// The value widened to double, to the nearest tenth (ties to even).
std::string OneDecimal(float v);
// The value widened to double, to the nearest whole number (ties to even).
std::string NoDecimals(float v);

// The number of an output-card PHY: its extension index less 40.
int64_t PhyNumber(int64_t index);

// The entries of an "errorCodeExtend" text. A text that is not a JSON list
// gives none; a member of the wrong kind stays zero.
std::vector<tandrel::report::ErrorCodeExtendInfo> DecodeErrorCodeExtend(std::string_view text);

// ---- the operations ----

// (quantity, object); both empty for a code outside the category table.
std::pair<std::string, std::string> getIndexByErrorCode(ErrorCode code, LanguageType lang);
// "Normal" / "Alarm" / "Fault"; empty for other values.
std::string getMonitorStatus(AlarmStatus status, LanguageType lang);
// As getMonitorStatus, but 0 reads "Recovered".
std::string getAlarmStatus(AlarmStatus status, LanguageType lang);
// "Too low" / "Too high" / empty; no verdict when the minimum or maximum is 0.
std::string ValueSize(float value, float min, float max, LanguageType lang);
// v × 1.8 + 32 in single precision.
float CelsiusToFahrenheit(float v);
// (current, normal) texts of a temperature. `device` equal to the receiving
// card PHY object text lists every PHY of the extension instead of the value.
std::pair<std::string, std::string> getTempCurrentValue(std::string_view extend, std::string_view device, float value,
                                                        float min, float max, int64_t temperatureType,
                                                        LanguageType lang);
// The temperature text of the report's alarm tables. `device` equal to the
// PHY kind's text lists every PHY of the extension, one line each, numbered
// from index 40; receiving-card lines lead with the PHY kind's text,
// output-card lines with nothing.
std::string getTempCurrentValue(int64_t temperatureType, LanguageType lang, std::string_view extend,
                                std::string_view device, float value, const Multilingual& phyKind);
std::pair<std::string, std::string> getCabinetPowerCurrentValue(ErrorCode code, LanguageType lang,
                                                                std::string_view extend);
// (current, normal); some still hold a %s or %d for the caller.
std::pair<std::string, std::string> getConnectValue(ErrorCode code, LanguageType lang);
std::pair<std::string, std::string> getCardValue(ErrorCode code, LanguageType lang, CardSlotType cardType, uint8_t n);
std::pair<std::string, std::string> getNetPortValue(ErrorCode code, LanguageType lang, uint8_t out, int8_t port,
                                                    int8_t opt);
// (port − 1) / 10 in 8-bit arithmetic.
int8_t convertNumberToPort(int8_t port);
std::string getSmokeCurrentValue(ErrorCode code, LanguageType lang);
std::string getCablingCurrentValue(ErrorCode code, LanguageType lang);
// Card numbers in 8-bit arithmetic; 0 for models without card numbers.
uint8_t getInputCardIndex(uint32_t model, uint8_t slot);
uint8_t getOutputCardIndex(uint32_t model, uint8_t slot);
std::string getLocation(uint32_t model, uint8_t slot, CardSlotType cardType, std::string_view portText,
                        std::string_view indexText, std::string_view name, std::string_view moduleText);
std::string getDeviceAlarmLocation(std::string_view name, std::string_view ip);
// The address part of "ip:port"; empty unless the key has exactly one colon.
std::string getDeviceIP(std::string_view deviceKey);
// "HDMI1(Backup)" / "HDMI1(主)"; empty for languages other than 0 and 1.
std::string constructInputFiberName(const tandrel::report::InputFiberAlarmInfo& info, LanguageType lang);

}  // namespace pylora::monitor
