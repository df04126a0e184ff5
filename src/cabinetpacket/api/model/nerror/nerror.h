// The coded error of the cabinet packet component: a code from its own table
// of 25 codes (0 to 20 as in the shared table, 21 to 24 its own) and an
// optional description. A value is made once and shared; the empty value
// means success, and a value with code 0 is still an error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/model/coded_error.h"

namespace pylora::cabinetpacket::nerror {

// The component's table: the 21 shared codes, then its own to 24.
struct CabinetPacketCodes {
  static constexpr auto kNames = WithSharedCodeNames(
      std::array<std::string_view, 4>{"MemoryNotEnough", "CfgFileNotExist", "CfgFileMisMatch", "NonStandardFileName"});
};

using ErrCodeType = CodeTable<CabinetPacketCodes>::ErrCodeType;
using enum CodeTable<CabinetPacketCodes>::ErrCodeType;
inline constexpr ErrCodeType MemoryNotEnough{21};
inline constexpr ErrCodeType CfgFileNotExist{22};
inline constexpr ErrCodeType CfgFileMisMatch{23};
inline constexpr ErrCodeType NonStandardFileName{24};

// The code's name for 0 to 24, otherwise "ErrCodeType(<n>)".
inline std::string CodeString(ErrCodeType code) { return CodeTable<CabinetPacketCodes>::Name(code); }

// The JSON form of an error: {"code": ..., "message": description}.
using OrvikError = CodeTable<CabinetPacketCodes>::Record;

// A coded error, or none. It is a vyx::Error, so it travels wherever errors
// do; its readings are those of the component's callers.
class Error : public vyx::Error {
 public:
  Error() = default;
  // Any error taken back from the generic road; an uncoded one reads code 0.
  Error(const vyx::Error& e) : vyx::Error(e) {}  // NOLINT: implicit by design

  // The description as given, also when empty.
  const std::string& Description() const noexcept { return vyx::Error::Description(); }
  // The description, or the code's name when it is empty (the Error reading).
  const std::string& Text() const noexcept { return vyx::Error::Text(); }
  ErrCodeType GetCode() const noexcept { return static_cast<ErrCodeType>(Code().value_or(0)); }
  const std::string& Message() const noexcept { return Text(); }
  const std::string& String() const noexcept { return Text(); }
  // {"code", "message"}; code 0 and an empty message for none.
  OrvikError Record() const { return CodeTable<CabinetPacketCodes>::ToRecord(*this); }
};

// A value with a coded error; either may be absent.
template <class T>
class [[nodiscard]] Result {
 public:
  Result() = default;
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  Result(T value, Error error) : value_(std::move(value)), error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  const Error& error() const noexcept { return error_; }
  T& value() & noexcept { return value_; }
  const T& value() const& noexcept { return value_; }
  T&& value() && noexcept { return std::move(value_); }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

 private:
  T value_{};
  Error error_;
};

// A coded error whose description is the parts printed one after another,
// with one blank only between two neighbours that are both not texts.
template <class... Parts>
Error OrvikErr(ErrCodeType code, const Parts&... parts) {
  return Error(CodeTable<CabinetPacketCodes>::Err(code, parts...));
}

namespace detail {

// Fills the verbs of a printf-style format (%v, %+v, %d, %s; %% is a percent
// sign) in turn with the texts of the arguments. A verb without an argument
// prints "%!<verb>(MISSING)"; arguments left over follow as "%!(EXTRA a, b)".
std::string FillVerbs(std::string_view format, const std::string* args, size_t count);

}  // namespace detail

// A coded error with a printf-style description. Without arguments the
// format is the description, unchanged.
template <class... Args>
Error OrvikErrf(ErrCodeType code, std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Error(vyx::Error::Coded(code, std::string(format), CodeString(code)));
  } else {
    const std::string texts[] = {ToText(args)...};
    return Error(vyx::Error::Coded(code, detail::FillVerbs(format, texts, sizeof...(Args)), CodeString(code)));
  }
}

}  // namespace pylora::cabinetpacket::nerror

template <>
struct fmt::formatter<pylora::cabinetpacket::nerror::ErrCodeType> : fmt::formatter<std::string> {
  auto format(pylora::cabinetpacket::nerror::ErrCodeType code, format_context& ctx) const {
    return fmt::formatter<std::string>::format(pylora::cabinetpacket::nerror::CodeString(code), ctx);
  }
};

template <>
struct fmt::formatter<pylora::cabinetpacket::nerror::Error> : fmt::formatter<vyx::Error> {};
