// The coded error value: a 32-bit code from one shared table and an optional
// description. It is a vyx::Error, so it goes wherever an error goes; the
// empty error is success, and an error with code 0 is still an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/json.h"
#include "common/model/text_form.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// A code prints by its name (see CodeString), in log lines and joined texts
// alike; JSON carries the number.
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
  RvCardSoftSpaceHeaderInvalid = 21,
  TagNotMatch = 22,
  UnknownSubBoardType = 23,
  FindComponentObjErr = 24,
  InterfaceConvertErr = 25,
  SerializeDataFailed = 26,
  FunctionalRestrictions = 27,
  InvalidPointer = 28,
  LowDelayFunctionalRestrictions = 29,
  ThreadDFunctionalRestrictions = 30,
  GenLockFunctionalRestrictions = 31,
  AdditionFrameDelayFunctionalRestrictions = 32,
  MultiplierFunctionalRestrictions = 33,
  ScreenYPosIsNotEqualForOpenLowDelay = 34,
  NoScreenLayoutInfo = 35,
  NotImplement = 36,
  // Named codes beyond the table; they print in the numeric form.
  DeviceNoAction = 42,
  FileMismatch = 48,
  FileVerifyFailure = 49,
  NetDisConnect = 70,
  CloudVerifiFaild = 72,
};

// The code's name for 0 to 36, otherwise "ErrCodeType(<n>)".
std::string CodeString(ErrCodeType code);
// The text form of a code for AppendText and JoinParts.
inline std::string TextForm(ErrCodeType code) { return CodeString(code); }

// A coded error; the parts are joined into its description by JoinParts
// (no parts, or only empty texts, leave it empty).
template <class... Parts>
vyx::Error OrvikErr(ErrCodeType code, const Parts&... parts) {
  return vyx::Error::Coded(code, JoinParts(parts...), CodeString(code));
}

// The code of a coded error; none for success and for uncoded errors.
inline std::optional<ErrCodeType> GetCode(const vyx::Error& err) {
  std::optional<uint32_t> code = err.Code();
  if (!code) return std::nullopt;
  return static_cast<ErrCodeType>(*code);
}

// The JSON form of a coded error: {"code": ..., "message": description}.
struct ErrorRecord {
  ErrCodeType code = Success;
  std::string message;
  bool operator==(const ErrorRecord&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &ErrorRecord::code), json::Field("message", &ErrorRecord::message));
  }
};
PYLORA_JSON_CODEC(ErrorRecord);

// Code 0 and an empty message for an uncoded or empty error.
ErrorRecord ToRecord(const vyx::Error& err);

}  // namespace pylora

template <>
struct fmt::formatter<pylora::ErrCodeType> : fmt::formatter<std::string> {
  auto format(pylora::ErrCodeType code, format_context& ctx) const {
    return fmt::formatter<std::string>::format(pylora::CodeString(code), ctx);
  }
};
