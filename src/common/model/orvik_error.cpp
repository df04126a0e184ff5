#include "common/model/orvik_error.h"

#include <array>
#include <string_view>

namespace pylora {

namespace {
constexpr std::array<std::string_view, 37> kCodeNames = {
    "Success",
    "InvalidParam",
    "SendFailed",
    "InternalErr",
    "AnalysisFailed",
    "Busying",
    "NotSupport",
    "LengthError",
    "SerializeError",
    "NoSupportIrModule",
    "OpenFileFailed",
    "CloseFileFailed",
    "ReadError",
    "CreateDirFailed",
    "ReadFileFailed",
    "DecodeFailed",
    "EncodeFailed",
    "WriteFileFailed",
    "RequestTimeout",
    "ResponseErr",
    "DBOperErr",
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
};
}  // namespace

std::string CodeString(ErrCodeType code) {
  if (code < kCodeNames.size()) return std::string(kCodeNames[code]);
  return "ErrCodeType(" + std::to_string(static_cast<uint32_t>(code)) + ")";
}

ErrorRecord ToRecord(const vyx::Error& err) {
  return ErrorRecord{static_cast<ErrCodeType>(err.Code().value_or(0)), err.Description()};
}

}  // namespace pylora
