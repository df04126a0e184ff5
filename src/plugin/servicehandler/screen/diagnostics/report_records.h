// The report record that fills the diagnosis report's page templates, and
// the records of its overview block and sections. Field names are those the
// templates address; the keys are those of its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/alarm_mail.h"

namespace pylora::diagnostics {

inline constexpr const char* kPDFSysType = "windows";

struct TableHeader {
  std::string Key;
  std::string Label;
  bool operator==(const TableHeader&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("key", &TableHeader::Key), json::Field("label", &TableHeader::Label));
  }
};

struct BaseInfoTableItem {
  std::string Code;
  std::string Desc;
  bool operator==(const BaseInfoTableItem&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &BaseInfoTableItem::Code), json::Field("desc", &BaseInfoTableItem::Desc));
  }
};

struct PDFInfoBaseInfo {
  std::string CoverTitle;
  std::string Title;
  std::vector<TableHeader> Headers;
  std::vector<BaseInfoTableItem> List;
  std::vector<std::string> Diagnostics;
  std::string DiagnosticsTitle;
  bool operator==(const PDFInfoBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using B = PDFInfoBaseInfo;
    return json::Fields(json::Field("coverTitle", &B::CoverTitle), json::Field("title", &B::Title),
                        json::Field("headers", &B::Headers), json::Field("list", &B::List),
                        json::Field("diagnostics", &B::Diagnostics),
                        json::Field("diagnosticsTitle", &B::DiagnosticsTitle));
  }
};

// ---- sections ----

struct LedDetectInfoTableItem {
  std::string ModuleCount;
  std::vector<std::string> ModulePosition;
  std::vector<std::string> DeadPointCount;  // parallel to ModulePosition
  bool operator==(const LedDetectInfoTableItem&) const = default;
  static constexpr auto JsonFields() {
    using T = LedDetectInfoTableItem;
    return json::Fields(json::Field("moduleCount", &T::ModuleCount), json::Field("modulePosition", &T::ModulePosition),
                        json::Field("deadPointCount", &T::DeadPointCount));
  }
};

struct LedDetectInfo {
  std::string Subtitle;
  std::string State;  // the normal word when the section found nothing
  std::vector<TableHeader> Headers;
  std::vector<LedDetectInfoTableItem> List;
  bool operator==(const LedDetectInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = LedDetectInfo;
    return json::Fields(json::Field("subtitle", &S::Subtitle), json::Field("state", &S::State),
                        json::Field("headers", &S::Headers), json::Field("list", &S::List));
  }
};

struct OriginCompareInfoTableItem {
  std::string ChangeObject;
  int64_t ChangeCount = 0;
  std::string ChangeCountString;  // for the templates only, never written
  std::vector<std::string> ChangePosition;
  std::vector<std::vector<std::string>> ChangeItem;
  bool operator==(const OriginCompareInfoTableItem&) const = default;
  static constexpr auto JsonFields() {
    using T = OriginCompareInfoTableItem;
    return json::Fields(json::Field("changeObject", &T::ChangeObject), json::Field("changeCount", &T::ChangeCount),
                        json::Field("changePosition", &T::ChangePosition),
                        json::Field("changeItem", &T::ChangeItem));
  }
};

struct OriginCompareInfo {
  std::string Subtitle;
  std::string State;
  std::vector<TableHeader> Headers;
  std::vector<OriginCompareInfoTableItem> List;
  std::string RemarkInfo;
  bool operator==(const OriginCompareInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = OriginCompareInfo;
    return json::Fields(json::Field("subtitle", &S::Subtitle), json::Field("state", &S::State),
                        json::Field("headers", &S::Headers), json::Field("list", &S::List),
                        json::Field("remarkInfo", &S::RemarkInfo));
  }
};

struct InspectInfoTableItem {
  std::string Level;
  std::vector<std::string> Position;
  std::vector<std::string> InspectInfo;  // parallel to Position
  bool operator==(const InspectInfoTableItem&) const = default;
  static constexpr auto JsonFields() {
    using T = InspectInfoTableItem;
    return json::Fields(json::Field("level", &T::Level), json::Field("position", &T::Position),
                        json::Field("inspectInfo", &T::InspectInfo));
  }
};

struct InspectInfo {
  std::string Subtitle;
  std::string State;
  std::vector<TableHeader> Headers;
  std::vector<InspectInfoTableItem> List;
  bool operator==(const InspectInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = InspectInfo;
    return json::Fields(json::Field("subtitle", &S::Subtitle), json::Field("state", &S::State),
                        json::Field("headers", &S::Headers), json::Field("list", &S::List));
  }
};

struct MonitorInfoSubHeader {
  std::string Reason;
  std::string Suggestion;
  std::string DetailedNote;
  std::string Location;
  std::string Time;
  std::string Details;
  bool operator==(const MonitorInfoSubHeader&) const = default;
  static constexpr auto JsonFields() {
    using H = MonitorInfoSubHeader;
    return json::Fields(json::Field("reason", &H::Reason), json::Field("suggestion", &H::Suggestion),
                        json::Field("detailedNote", &H::DetailedNote), json::Field("location", &H::Location),
                        json::Field("time", &H::Time), json::Field("details", &H::Details));
  }
};

struct MonitorInfo {
  std::string Subtitle;
  std::string State;
  bool IsEmpty = false;
  std::vector<TableHeader> Headers;
  MonitorInfoSubHeader SubHeaders;
  std::vector<screen::MonitorInfoTableItem> List;
  bool operator==(const MonitorInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = MonitorInfo;
    return json::Fields(json::Field("subtitle", &S::Subtitle), json::Field("state", &S::State),
                        json::Field("isEmpty", &S::IsEmpty), json::Field("headers", &S::Headers),
                        json::Field("subHeaders", &S::SubHeaders), json::Field("list", &S::List));
  }
};

// A row of positions and counts in step; sections 5 and 6.
struct PositionNumberTableItem {
  std::vector<std::string> Position;
  std::vector<std::string> Number;
  bool operator==(const PositionNumberTableItem&) const = default;
  static constexpr auto JsonFields() {
    using T = PositionNumberTableItem;
    return json::Fields(json::Field("position", &T::Position), json::Field("number", &T::Number));
  }
};
using SignalInterruptionTableItem = PositionNumberTableItem;
using ErrorBitTableItem = PositionNumberTableItem;

struct PositionNumberSection {
  std::string Subtitle;
  std::string State;
  std::vector<TableHeader> Headers;
  std::vector<PositionNumberTableItem> List;
  bool operator==(const PositionNumberSection&) const = default;
  static constexpr auto JsonFields() {
    using S = PositionNumberSection;
    return json::Fields(json::Field("subtitle", &S::Subtitle), json::Field("state", &S::State),
                        json::Field("headers", &S::Headers), json::Field("list", &S::List));
  }
};
using SignalInterruptions = PositionNumberSection;
using ErrorBit = PositionNumberSection;

// One optional record per section: absent when the section was not built.
struct ContentList {
  std::optional<diagnostics::LedDetectInfo> LedDetectInfo;
  std::optional<diagnostics::OriginCompareInfo> OriginCompareInfo;
  std::optional<diagnostics::InspectInfo> InspectInfo;
  std::optional<diagnostics::MonitorInfo> MonitorInfo;
  std::optional<diagnostics::SignalInterruptions> SignalInterruptions;
  std::optional<diagnostics::ErrorBit> ErrorBit;
  bool operator==(const ContentList&) const = default;
  static constexpr auto JsonFields() {
    using C = ContentList;
    return json::Fields(json::Field("ledDetectInfo", &C::LedDetectInfo),
                        json::Field("originCompareInfo", &C::OriginCompareInfo),
                        json::Field("inspectInfo", &C::InspectInfo), json::Field("monitorInfo", &C::MonitorInfo),
                        json::Field("signalInterruptions", &C::SignalInterruptions),
                        json::Field("errorBit", &C::ErrorBit));
  }
};

struct PDFContent {
  std::string Title;
  ContentList List;
  std::vector<int64_t> Item;  // the order in which the sections are shown
  std::string Status;
  bool operator==(const PDFContent&) const = default;
  static constexpr auto JsonFields() {
    using C = PDFContent;
    return json::Fields(json::Field("title", &C::Title), json::Field("list", &C::List),
                        json::Field("item", &C::Item), json::Field("status", &C::Status));
  }
};

struct PDFInfo {
  std::string SysType = kPDFSysType;
  std::string StaticPath;
  PDFInfoBaseInfo BaseInfo;
  PDFContent Contents;
  int64_t FirstType = 0;
  std::string LangType;
  bool operator==(const PDFInfo&) const = default;
  static constexpr auto JsonFields() {
    using P = PDFInfo;
    return json::Fields(json::Field("sysType", &P::SysType), json::Field("staticPath", &P::StaticPath),
                        json::Field("baseInfo", &P::BaseInfo), json::Field("contents", &P::Contents),
                        json::Field("firstType", &P::FirstType), json::Field("langType", &P::LangType));
  }
};

// The header and footer pages.
struct PDFHeaderInfo {
  std::string SysType = kPDFSysType;
  std::string Content;  // the report's cover title
  std::string StaticPath;
  bool operator==(const PDFHeaderInfo&) const = default;
  static constexpr auto JsonFields() {
    using H = PDFHeaderInfo;
    return json::Fields(json::Field("sysType", &H::SysType), json::Field("content", &H::Content),
                        json::Field("staticPath", &H::StaticPath));
  }
};
struct PDFFooterInfo : PDFHeaderInfo {
  bool operator==(const PDFFooterInfo&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::EmbedBase<PDFHeaderInfo>()); }
};

// The JSON forms, each compiled once.
std::string EncodePDFInfo(const PDFInfo& info);
std::string EncodePDFHeaderInfo(const PDFHeaderInfo& info);
std::string EncodePDFFooterInfo(const PDFFooterInfo& info);

}  // namespace pylora::diagnostics
