#include "plugin/servicehandler/screen/diagnostics/origin_compare.h"

#include <filesystem>
#include <algorithm>
#include <map>
#include <span>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/model/opdItem/item_codes.h"
#include "common/model/opdItem/opd_item.h"
#include "common/model/orvik_error.h"
#include "common/util/file.h"
#include "tandrel/common/opd_item_code.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::diagnostics {

PYLORA_JSON_CODEC_DEFINE(OpdCompareResult)
PYLORA_JSON_CODEC_DEFINE(CompareOPDReply)

namespace {

using tandrel::Items;

std::string Label(int64_t code) { return std::string(opditem::GetItemName(code)); }

// The labels of the distinct codes of the items, in order of first
// appearance.
std::vector<std::string> deduplicateItemCodes(const std::vector<const OPDCompareResultInfo*>& items) {
  std::set<int64_t> seen;
  std::vector<std::string> out;
  for (const OPDCompareResultInfo* item : items)
    if (seen.insert(item->Item).second) out.push_back(Label(item->Item));
  return out;
}

// One row of the items of a kind grouped by location within each result.
void LocationRow(const std::vector<OpdCompareResult>& results, tandrel::List<OPDCompareResultInfo> OpdCompareResult::*kind,
                 int64_t object, std::vector<OriginCompareInfoTableItem>* rows) {
  OriginCompareInfoTableItem row;
  for (const OpdCompareResult& r : results) {
    std::vector<std::pair<RvCardLocation, std::vector<const OPDCompareResultInfo*>>> groups;
    for (const OPDCompareResultInfo& item : Items(r.*kind)) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == item.Location; });
      if (it == groups.end()) it = groups.insert(groups.end(), {item.Location, {}});
      it->second.push_back(&item);
    }
    for (const auto& [location, items] : groups) {
      ++row.ChangeCount;
      row.ChangePosition.push_back(r.ControllerName + transferIdToPosition(location, r.DeviceType));
      row.ChangeItem.push_back(deduplicateItemCodes(items));
    }
  }
  if (row.ChangeCount == 0) return;
  row.ChangeObject = Label(object);
  rows->push_back(std::move(row));
}

// The first code point of UTF-8 text; U+FFFD when it is cut or malformed.
char32_t FirstRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || n > 4 || s.size() < n) return 0xFFFD;
  char32_t r = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(i) & 0x3F);
  }
  return r;
}

// White space as Unicode defines it.
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

void AppendLine(std::string* out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out->push_back(',');
    first = false;
    out->append(CsvField(f));
  }
  out->push_back('\n');
}

// The item's path as its note: the parts joined by one blank.
std::string JoinNote(const tandrel::List<std::string>& path) {
  std::string out;
  std::span<const std::string> parts = Items(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

void AppendItem(std::string* out, const std::string& object, const OPDCompareResultInfo& item) {
  opditem::ItemTexts texts = opditem::Get(item.Item, item.Current.text, item.Origin.text);
  AppendLine(out, {object, texts.label, texts.current, texts.origin, JoinNote(item.Path)});
}

std::tm LocalTime(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

vyx::Error DecodeCompareReply(std::string_view data, OpdCompareResult* out) { return json::Decode(data, out); }

std::vector<OpdCompareResult> ResultsFromDiagnostics(const std::vector<json::RawMessage>& records, vyx::ILogger& log) {
  std::vector<OpdCompareResult> out;
  out.reserve(records.size());
  for (const json::RawMessage& record : records) {
    OpdCompareResult r;
    if (!record.text.empty()) {
      if (vyx::Error e = json::Decode(record.text, &r)) {
        log.Warn("origin compare record of a diagnosis result ignored: {}", e);
        r = OpdCompareResult();
      }
    }
    r.DeviceKey.clear();
    // The device's values took the form of decoded JSON values on the way.
    for (auto kind : {&OpdCompareResult::ControllerInfo, &OpdCompareResult::CabinetInfo, &OpdCompareResult::RvCardInfo,
                      &OpdCompareResult::ModuleInfo}) {
      for (OPDCompareResultInfo& item : Items(r.*kind)) {
        for (json::RawMessage* value : {&item.Current, &item.Origin}) {
          if (value->text.empty()) continue;
          vyx::Result<std::string> again = json::Reencode(value->text, json::NumberForm::kFloat64);
          if (again.ok()) value->text = std::move(again.value());
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

void AddMissingControllers(std::vector<OpdCompareResult>* results) {
  std::map<std::string, std::string> partners;  // serial -> device name
  std::set<std::string> present;
  for (const OpdCompareResult& r : *results) {
    present.insert(r.SN);
    for (const PartnerDeviceInfo& p : Items(r.Partners.Partners)) partners[p.Sn] = p.DeviceName;
  }
  for (const auto& [sn, name] : partners) {
    if (present.count(sn) != 0) continue;
    OPDCompareResultInfo item;
    item.Name = name;
    item.Item = tandrel::screen::OPDItemControllerConnectionCode;
    item.Current = json::RawMessage{"2"};
    item.Origin = json::RawMessage{"1"};
    OpdCompareResult missing;
    missing.SN = sn;
    missing.ControllerInfo.emplace().push_back(std::move(item));
    results->push_back(std::move(missing));
  }
}

std::string transferIdToPosition(const RvCardLocation& location, int64_t deviceType) {
  // Each + 1 wraps in its field's width: card 255 is card 0.
  unsigned card = static_cast<uint8_t>(location.OutputCardIndex + 1);
  int64_t output = static_cast<int64_t>(static_cast<uint64_t>(location.OutputIndex) + 1);
  unsigned cabinet = static_cast<uint32_t>(location.CabinetIndex + 1u);
  if (deviceType != 0) return fmt::format("_OUT{}_P{}_{}", card, output, cabinet);
  return fmt::format("_P{}_{}", output, cabinet);
}

std::vector<OriginCompareInfoTableItem> transferOPDCompareResult(const std::vector<OpdCompareResult>& results) {
  std::vector<OriginCompareInfoTableItem> rows;
  OriginCompareInfoTableItem controllers;
  for (const OpdCompareResult& r : results) {
    if (Items(r.ControllerInfo).empty()) continue;
    std::vector<const OPDCompareResultInfo*> items;
    for (const OPDCompareResultInfo& item : Items(r.ControllerInfo)) items.push_back(&item);
    ++controllers.ChangeCount;
    controllers.ChangePosition.push_back(r.ControllerName);
    controllers.ChangeItem.push_back(deduplicateItemCodes(items));
  }
  if (controllers.ChangeCount > 0) {
    controllers.ChangeObject = Label(opditem::OPDItemController);
    rows.push_back(std::move(controllers));
  }
  LocationRow(results, &OpdCompareResult::CabinetInfo, opditem::OPDItemCabinet, &rows);
  LocationRow(results, &OpdCompareResult::RvCardInfo, opditem::OPDItemRvCard, &rows);
  LocationRow(results, &OpdCompareResult::ModuleInfo, opditem::OPDItemModule, &rows);
  return rows;
}

std::string sanitizeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      out.push_back(c);
  }
  return out;
}

std::string CompareFileName(const std::string& screenName, const std::tm& local) {
  std::string stamp = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return sanitizeFileName(Label(opditem::OPDItemFileTitle) + "_" + screenName + "_" + stamp) + ".csv";
}

std::string CsvField(std::string_view field) {
  bool quote = false;
  if (field == "\\.") {
    quote = true;
  } else if (!field.empty()) {
    quote = field.find_first_of(",\"\r\n") != std::string_view::npos || IsSpace(FirstRune(field));
  }
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ComparisonCsv(const std::vector<OpdCompareResult>& results, const std::tm& local) {
  std::string out;
  std::string time = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  AppendLine(&out, {Label(opditem::OPDItemComparisonTime), time});
  AppendLine(&out, {Label(opditem::OPDItemItemName), Label(opditem::OPDItemZQKOption),
                    Label(opditem::OPDItemCurrentValue), Label(opditem::OPDItemOriginValue),
                    Label(opditem::OPDItemNote)});
  for (const OpdCompareResult& r : results)
    for (const OPDCompareResultInfo& item : Items(r.ControllerInfo)) AppendItem(&out, item.Name, item);
  for (auto kind : {&OpdCompareResult::CabinetInfo, &OpdCompareResult::RvCardInfo, &OpdCompareResult::ModuleInfo}) {
    for (const OpdCompareResult& r : results) {
      for (const OPDCompareResultInfo& item : Items(r.*kind))
        AppendItem(&out, r.ControllerName + transferIdToPosition(item.Location, r.DeviceType), item);
    }
  }
  return out;
}

vyx::Result<std::string> resultTransferToCsv(const std::vector<OpdCompareResult>& results, const std::string& path,
                                             const std::tm& local) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return OrvikErr(WriteFileFailed, fmt::format("csv path {}: {}", path, ec.message()));
  std::string target = absolute.lexically_normal().string();
  if (vyx::Error e = MakeFolders(absolute.parent_path().string())) return OrvikErr(WriteFileFailed, e.Text());
  if (vyx::Error e = WriteFileAtomic(target, ComparisonCsv(results, local))) {
    return OrvikErr(WriteFileFailed, e.Text());
  }
  return target;
}

ComparisonOutcome compareOriginPointData(std::vector<OpdCompareResult> results, const std::string& opdFolder,
                                         std::chrono::system_clock::time_point now, vyx::ILogger& log) {
  ComparisonOutcome out;
  std::string screenName = results.empty() ? std::string() : results.front().ScreenName;
  AddMissingControllers(&results);
  out.rows = transferOPDCompareResult(results);
  if (vyx::Error e = MakeFolders(opdFolder)) {
    out.error = OrvikErr(WriteFileFailed, fmt::format("create OPD folder {}: {}", opdFolder, e.Text()));
    return out;
  }
  std::tm local = LocalTime(now);
  std::string path = opdFolder + "/" + CompareFileName(screenName, local);
  vyx::Result<std::string> written = resultTransferToCsv(results, path, local);
  if (!written.ok()) {
    log.Error("resultTransferToCsv Create File is failed {}", written.error());
    log.Error("csv Transfer fail:{}", written.error());
    out.error = written.error();
    return out;
  }
  out.results = std::move(results);
  out.csvPath = std::move(written.value());
  return out;
}

OriginPointCompare::OriginPointCompare(FolderSource opdFolder, LogSource log)
    : opdFolder_(std::move(opdFolder)), log_(std::move(log)) {}

vyx::Result<OriginComparison> OriginPointCompare::CompareOriginPointDataFromDiagnostics(
    const std::vector<json::RawMessage>& results) {
  vyx::LoggerPtr log = log_ ? log_() : nullptr;
  if (!log) log = vyx::DefaultLogger();
  ComparisonOutcome outcome = compareOriginPointData(ResultsFromDiagnostics(results, *log), opdFolder_(),
                                                     std::chrono::system_clock::now(), *log);
  if (outcome.error) return outcome.error;
  return OriginComparison{std::move(outcome.rows), std::move(outcome.csvPath)};
}

}  // namespace pylora::diagnostics
