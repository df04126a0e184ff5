#include "tandrel/common/report.h"

#include <array>

#include <fmt/format.h>

namespace pylora::tandrel::report {

namespace {

using Decoder = vyx::Result<ReportRecord> (*)(std::string_view);

template <class T>
vyx::Result<ReportRecord> DecodeAs(std::string_view data) {
  T record;
  if (vyx::Error err = json::Decode(data, &record)) return err;
  return ReportRecord(std::move(record));
}

struct Entry {
  std::string_view type;
  Decoder decode;
};

template <class... T>
constexpr auto MakeTable(std::variant<T...>*) {
  return std::array<Entry, sizeof...(T)>{Entry{kReportType<T>, &DecodeAs<T>}...};
}

constexpr auto kTable = MakeTable(static_cast<ReportRecord*>(nullptr));

constexpr auto kTypes = [] {
  std::array<std::string_view, kTable.size()> types{};
  for (size_t i = 0; i < kTable.size(); ++i) types[i] = kTable[i].type;
  return types;
}();

}  // namespace

std::span<const std::string_view> ReportTypes() { return kTypes; }

bool HasReportRecord(std::string_view eventType) {
  for (const auto& e : kTable) {
    if (e.type == eventType) return true;
  }
  return false;
}

vyx::Result<ReportRecord> DecodeReportRecord(std::string_view eventType, std::string_view eventData) {
  for (const auto& e : kTable) {
    if (e.type == eventType) return e.decode(eventData);
  }
  return vyx::Error::New(fmt::format("no record for report type {:?}", eventType));
}

std::string_view ReportTypeOf(const ReportRecord& record) {
  return std::visit([](const auto& r) { return kReportType<std::decay_t<decltype(r)>>; }, record);
}

}  // namespace pylora::tandrel::report
