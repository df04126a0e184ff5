// The named bilingual texts of the diagnosis report and the result mail,
// and the two lookup tables built from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/model/email_config.h"

namespace pylora::diagnostics {

// One text in both languages. Not the alarm catalogue's record: this one
// reads Chinese for every language but 0 and never falls back.
struct Multilingual {
  std::string_view En;
  std::string_view CN;
  std::string ToString(model::LanguageType lang) const { return std::string(lang != 0 ? CN : En); }
};

namespace text {
// Report frame and overview block.
inline constexpr Multilingual CoverTitle{"Diagnosis Report", "诊断报告"};
inline constexpr Multilingual ContentTitle{"Diagnosis Result", "诊断结果"};
inline constexpr Multilingual PDFFileName{"%sDiagnosis Report_%s.pdf", "%s诊断报告_%s.pdf"};
inline constexpr Multilingual BaseInfoTitle{"Overview", "基本信息"};
inline constexpr Multilingual BaseInfoHeaderCode{"Overview", "基本信息"};
inline constexpr Multilingual BaseInfoHeaderDesc{"Description", "说明"};
inline constexpr Multilingual BaseInfoTr1{"Diagnosis Date", "诊断日期"};
inline constexpr Multilingual BaseInfoTr2{"Diagnosis Time", "诊断时间"};
inline constexpr Multilingual BaseInfoTr3{"Screen Name", "屏幕名称"};
inline constexpr Multilingual BaseInfoTr4{"Controller Model", "控制器型号"};
inline constexpr Multilingual BaseInfoTr5{"Receiving Card Model", "接收卡型号"};
inline constexpr Multilingual BaseInfoDiagnosticsTitle{"Diagnostics", "诊断项"};

// Section titles, also the names of the diagnosis types 1 to 6.
inline constexpr Multilingual LEDFrameError{"LED Errors", "LED 侦错"};
inline constexpr Multilingual OriginInfoComparison{"Compare Origin Data", "原点信息比对"};
inline constexpr Multilingual DeviceSelfCheck{"Controller Diagnosis", "设备自检"};
inline constexpr Multilingual MonitoringItems{"Monitoring Parameters", "监测项"};
inline constexpr Multilingual RvCardSignInterruptNum{"Receiving Card Signal Interruptions", "接收卡信号中断次数"};
inline constexpr Multilingual CumulativeBitErrors{"Packet Loss", "累计误码"};

// Column and part captions.
inline constexpr Multilingual LedDetectModuleCount{"Abnormal Module Count", "异常模组数量"};
inline constexpr Multilingual LedDetectModulePosition{"Abnormal Module Location", "异常模组位置"};
inline constexpr Multilingual LedDetectDeadPointCount{"Abnormal Module Dead Pixels", "异常模组坏灯数"};
inline constexpr Multilingual OriginCompareChangeObject{"Item", "变更对象"};
inline constexpr Multilingual OriginCompareChangeCount{"Quantity", "变更数量"};
inline constexpr Multilingual OriginCompareChangePosition{"Location", "变更位置"};
inline constexpr Multilingual OriginCompareChangeItem{"Data Change", "变更数据项"};
inline constexpr Multilingual InspectLevel{"Severity", "级别"};
inline constexpr Multilingual InspectPosition{"Position", "位置"};
inline constexpr Multilingual InspectInfo{"Diagnostic Result", "自检结果"};
inline constexpr Multilingual MonitorLevel{"Severity", "级别"};
inline constexpr Multilingual MonitorCount{"Count", "数量"};
inline constexpr Multilingual MonitorProblemType{"Issue", "问题类型"};
inline constexpr Multilingual MonitorPossibleCauses{"Possible Causes", "可能原因"};
inline constexpr Multilingual MonitorSuggestion{"Suggestion", "建议措施"};
inline constexpr Multilingual MonitorDetailedNote{"Detailed Note", "详细说明"};
inline constexpr Multilingual MonitorLocation{"Location", "发生位置"};
inline constexpr Multilingual MonitorTime{"Time", "发生时间"};
inline constexpr Multilingual MonitorDetails{"Details", "问题描述"};
inline constexpr Multilingual SignInterruptPosition{"Location", "发生位置"};
inline constexpr Multilingual SignInterruptNumber{"Number of Interruptions", "中断次数"};
inline constexpr Multilingual BitErrorPosition{"Location", "发生位置"};
inline constexpr Multilingual BitErrorNumber{"Packet Loss", "累计误码"};
inline constexpr Multilingual OriginCompareRemarkInfo{
    "Please refer to the \"Origin Information Comparison Results.csv\" for detailed change data.",
    "详细变更数据详见原点信息比对结果.csv"};

// Severity words and units; the English units are empty on purpose, so
// English reports show bare numbers.
inline constexpr Multilingual SeverityNormal{"Normal", "正常"};
inline constexpr Multilingual SeverityWarning{"Alarm", "告警"};
inline constexpr Multilingual SeverityError{"Fault", "故障"};
inline constexpr Multilingual NumberUint{"", "个"};
inline constexpr Multilingual DeviceUint{"", "台"};
inline constexpr Multilingual RvCardUnit{"", "张"};
inline constexpr Multilingual TimeUnit{"", "次"};

// Result mail.
inline constexpr Multilingual EmailTitle{"Diagnostic Result", "诊断结果通知"};
inline constexpr Multilingual EmailSubTitle{"Diagnostic Result - Quorvane ", "诊断结果通知 Merovel"};
inline constexpr Multilingual EmailDateLabel{"Date & Time", "日期时间"};
inline constexpr Multilingual EmailStateLabel{"Status", "状态"};
inline constexpr Multilingual EmailDesc{"Please refer to the attached diagnostic report for detailed results. ",
                                        "详细诊断结果请查看附件诊断报告"};
inline constexpr Multilingual EmailRemark{"Please attend to the alarm or malfunction on-site as soon as possible. ",
                                          "请及时到现场处理故障或告警！"};
}  // namespace text

// Monitor status (0 normal, 1 warning, 2 fault) to its severity word.
extern const std::map<uint8_t, Multilingual> SeverityLevelMap;
// Diagnosis type (1 to 6) to its name.
extern const std::map<int64_t, Multilingual> DiagnosticOptions;

// The entry of a table, or null when the key has none.
const Multilingual* FindSeverityLevel(uint8_t status);
const Multilingual* FindDiagnosticOption(int64_t type);

}  // namespace pylora::diagnostics
