// Code tables of coded errors. A coded error is a vyx::Error with a 32-bit
// code and an optional description; the empty error is success, and an error
// with code 0 is still an error. Every table starts with the same 21 codes
// (0 to 20) and names its codes in order; a code past its names prints as
// "ErrCodeType(<n>)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/model/text_form.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// The names of the codes every table starts with.
inline constexpr std::array<std::string_view, 21> kSharedCodeNames = {
    "Success",        "InvalidParam",    "SendFailed",      "InternalErr",    "AnalysisFailed",
    "Busying",        "NotSupport",      "LengthError",     "SerializeError", "NoSupportIrModule",
    "OpenFileFailed", "CloseFileFailed", "ReadError",       "CreateDirFailed", "ReadFileFailed",
    "DecodeFailed",   "EncodeFailed",    "WriteFileFailed", "RequestTimeout", "ResponseErr",
    "DBOperErr",
};

// The shared names followed by a table's own.
template <size_t N>
constexpr std::array<std::string_view, kSharedCodeNames.size() + N> WithSharedCodeNames(
    const std::array<std::string_view, N>& own) {
  std::array<std::string_view, kSharedCodeNames.size() + N> names{};
  for (size_t i = 0; i < kSharedCodeNames.size(); ++i) names[i] = kSharedCodeNames[i];
  for (size_t i = 0; i < N; ++i) names[kSharedCodeNames.size() + i] = own[i];
  return names;
}

// A code table: `Table::kNames` names its codes. Each table has a code type
// of its own, so that a code prints by the name its table gives it.
template <class Table>
struct CodeTable {
  enum ErrCodeType : uint32_t {
    Success = 0,
    InvalidParam = 1,
    SendFailed = 2,
    InternalErr = 3,
    AnalysisFailed = 4,
    Busying = 5,
    NotSupport = 6,
    LengthError = 7,
    SerializeError = 8,
    NoSupportIrModule = 9,
    OpenFileFailed = 10,
    CloseFileFailed = 11,
    ReadError = 12,
    CreateDirFailed = 13,
    ReadFileFailed = 14,
    DecodeFailed = 15,
    EncodeFailed = 16,
    WriteFileFailed = 17,
    RequestTimeout = 18,
    ResponseErr = 19,
    DBOperErr = 20,
  };

  // The code's name, otherwise "ErrCodeType(<n>)".
  static std::string Name(ErrCodeType code) {
    if (code < Table::kNames.size()) return std::string(Table::kNames[code]);
    return "ErrCodeType(" + std::to_string(static_cast<uint32_t>(code)) + ")";
  }

  // How a code prints inside joined texts: by its name. A friend, so that
  // JoinParts finds it for every table's code type, whatever its namespace.
  friend std::string TextForm(ErrCodeType code) { return Name(code); }

  // A coded error whose description is the parts joined by JoinParts (no
  // parts, or only empty texts, leave it empty).
  template <class... Parts>
  static vyx::Error Err(ErrCodeType code, const Parts&... parts) {
    return vyx::Error::Coded(code, JoinParts(parts...), Name(code));
  }

  // The JSON form of a coded error: {"code": ..., "message": description}.
  struct Record {
    ErrCodeType code = Success;
    std::string message;
    bool operator==(const Record&) const = default;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("code", &Record::code), json::Field("message", &Record::message));
    }
  };

  // Code 0 and an empty message for an uncoded or empty error.
  static Record ToRecord(const vyx::Error& err) {
    return Record{static_cast<ErrCodeType>(err.Code().value_or(0)), err.Description()};
  }
};

}  // namespace pylora
