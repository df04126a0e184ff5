// The coded error value: a 32-bit code from the shared table and an optional
// description (see coded_error.h). It is a vyx::Error, so it goes wherever an
// error goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/coded_error.h"

namespace pylora {

// The shared table: the 21 codes of every table, then its own to 36.
struct OrvikCodes {
  static constexpr auto kNames = WithSharedCodeNames(std::array<std::string_view, 16>{
      "RvCardSoftSpaceHeaderInvalid",
      "TagNotMatch",
      "UnknownSubBoardType",
      "FindComponentObjErr",
      "InterfaceConvertErr",
      "SerializeDataFailed",
      "FunctionalRestrictions",
      "InvalidPointer",
      "LowDelayFunctionalRestrictions",
      "ThreadDFunctionalRestrictions",
      "GenLockFunctionalRestrictions",
      "AdditionFrameDelayFunctionalRestrictions",
      "MultiplierFunctionalRestrictions",
      "ScreenYPosIsNotEqualForOpenLowDelay",
      "NoScreenLayoutInfo",
      "NotImplement",
  });
};

// A code prints by its name (see CodeString), in log lines and joined texts
// alike; JSON carries the number.
using ErrCodeType = CodeTable<OrvikCodes>::ErrCodeType;
using enum CodeTable<OrvikCodes>::ErrCodeType;
inline constexpr ErrCodeType RvCardSoftSpaceHeaderInvalid{21};
inline constexpr ErrCodeType TagNotMatch{22};
inline constexpr ErrCodeType UnknownSubBoardType{23};
inline constexpr ErrCodeType FindComponentObjErr{24};
inline constexpr ErrCodeType InterfaceConvertErr{25};
inline constexpr ErrCodeType SerializeDataFailed{26};
inline constexpr ErrCodeType FunctionalRestrictions{27};
inline constexpr ErrCodeType InvalidPointer{28};
inline constexpr ErrCodeType LowDelayFunctionalRestrictions{29};
inline constexpr ErrCodeType ThreadDFunctionalRestrictions{30};
inline constexpr ErrCodeType GenLockFunctionalRestrictions{31};
inline constexpr ErrCodeType AdditionFrameDelayFunctionalRestrictions{32};
inline constexpr ErrCodeType MultiplierFunctionalRestrictions{33};
inline constexpr ErrCodeType ScreenYPosIsNotEqualForOpenLowDelay{34};
inline constexpr ErrCodeType NoScreenLayoutInfo{35};
inline constexpr ErrCodeType NotImplement{36};
// Named codes beyond the table; they print in the numeric form.
inline constexpr ErrCodeType DeviceNoAction{42};
inline constexpr ErrCodeType FileMismatch{48};
inline constexpr ErrCodeType FileVerifyFailure{49};
inline constexpr ErrCodeType NetDisConnect{70};
inline constexpr ErrCodeType CloudVerifiFaild{72};

// The code's name for 0 to 36, otherwise "ErrCodeType(<n>)".
inline std::string CodeString(ErrCodeType code) { return CodeTable<OrvikCodes>::Name(code); }

// A coded error; the parts are joined into its description by JoinParts
// (no parts, or only empty texts, leave it empty).
template <class... Parts>
vyx::Error OrvikErr(ErrCodeType code, const Parts&... parts) {
  return CodeTable<OrvikCodes>::Err(code, parts...);
}

// The code of a coded error; none for success and for uncoded errors.
inline std::optional<ErrCodeType> GetCode(const vyx::Error& err) {
  std::optional<uint32_t> code = err.Code();
  if (!code) return std::nullopt;
  return static_cast<ErrCodeType>(*code);
}

// The JSON form of a coded error: {"code": ..., "message": description}.
using ErrorRecord = CodeTable<OrvikCodes>::Record;
PYLORA_JSON_CODEC(ErrorRecord);

// Code 0 and an empty message for an uncoded or empty error.
inline ErrorRecord ToRecord(const vyx::Error& err) { return CodeTable<OrvikCodes>::ToRecord(err); }

}  // namespace pylora

template <>
struct fmt::formatter<pylora::ErrCodeType> : fmt::formatter<std::string> {
  auto format(pylora::ErrCodeType code, format_context& ctx) const {
    return fmt::formatter<std::string>::format(pylora::CodeString(code), ctx);
  }
};
