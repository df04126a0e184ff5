// The JSON binding layer and its pull parser: whatever decodes, encodes and
// decodes again to an equal record; numbers kept as text stay as they came.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace {

struct Inner {
  uint8_t small = 0;
  int64_t big = 0;
  std::string text;
  bool operator==(const Inner&) const = default;
  static constexpr auto JsonFields() {
    using pylora::json::Field;
    return pylora::json::Fields(Field("small", &Inner::small), Field("big", &Inner::big), Field("text", &Inner::text));
  }
};

struct Record {
  uint16_t port = 0;
  int32_t level = 0;
  double ratio = 0;
  float rate = 0;
  bool on = false;
  std::string name;
  std::optional<std::vector<Inner>> list;
  std::map<std::string, int64_t> table;
  pylora::json::RawMessage raw;
  pylora::json::Base64Bytes bytes;
  bool operator==(const Record&) const = default;
  static constexpr auto JsonFields() {
    using pylora::json::Field;
    return pylora::json::Fields(Field("port", &Record::port), Field("level", &Record::level),
                                Field("ratio", &Record::ratio), Field("rate", &Record::rate), Field("on", &Record::on),
                                Field("name", &Record::name), Field("list", &Record::list),
                                Field("table", &Record::table), Field("raw", &Record::raw),
                                Field("bytes", &Record::bytes));
  }
};

// Floats whose text round-trips through the shortest form compare equal;
// NaN never does, and it cannot come from JSON.
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Record r;
  if (!pylora::json::Decode(text, &r)) {
    auto encoded = pylora::json::TryEncode(r);
    if (!encoded.ok()) std::abort();
    Record again;
    if (pylora::json::Decode(encoded.value(), &again)) std::abort();
    // A raw value is written compacted, so it is compared through the
    // encodings: the second one must equal the first.
    auto reencoded = pylora::json::TryEncode(again);
    if (!reencoded.ok() || reencoded.value() != encoded.value()) std::abort();
    again.raw = r.raw;
    if (!(again == r)) std::abort();
  }
  size_t consumed = 0;
  Record first;
  (void)pylora::json::DecodeFirst(text, &first, &consumed);
  if (consumed > size) std::abort();
  auto kept = pylora::json::Reencode(text, pylora::json::NumberForm::kKeepText);
  if (kept.ok()) {
    auto twice = pylora::json::Reencode(kept.value(), pylora::json::NumberForm::kKeepText);
    if (!twice.ok() || twice.value() != kept.value()) std::abort();
  }
  (void)pylora::json::Reencode(text, pylora::json::NumberForm::kFloat64);
  return 0;
}
