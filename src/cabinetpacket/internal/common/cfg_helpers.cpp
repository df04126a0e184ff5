#include "cabinetpacket/internal/common/cfg_helpers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace pylora::cabinetpacket {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string ParseError(std::string_view function, std::string_view text, std::string_view reason) {
  return fmt::format("strconv.{}: parsing {:?}: {}", function, text, reason);
}

bool ModuleLess(const ModuleBaseInfo& a, const ModuleBaseInfo& b) {
  const Coordinate& x = a.Bus.Coordinate;
  const Coordinate& y = b.Bus.Coordinate;
  if (x.XCoordinate != y.XCoordinate) return x.XCoordinate < y.XCoordinate;
  return x.YCoordinate < y.YCoordinate;
}

}  // namespace

int GetCfgIndex(const std::vector<CabinetConfigInfo>& cfgFiles, const CabinetFileParam& cfgParam) {
  for (size_t i = 0; i < cfgFiles.size(); ++i) {
    const CabinetFileParam& p = cfgFiles[i].FileParam;
    if (p.ManufacturerName == cfgParam.ManufacturerName && p.CabinetName == cfgParam.CabinetName &&
        p.CardModel == cfgParam.CardModel && p.Status == cfgParam.Status && p.Version == cfgParam.Version &&
        p.Issue == cfgParam.Issue) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool ModelBaseInfoList::Less(size_t i, size_t j) const { return ModuleLess(modules_[i], modules_[j]); }

void ModelBaseInfoList::Swap(size_t i, size_t j) { std::swap(modules_[i], modules_[j]); }

void ModelBaseInfoList::Sort() { std::sort(modules_.begin(), modules_.end(), ModuleLess); }

bool ParseInt64(std::string_view text, int64_t* out, std::string* error) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    *error = ParseError("ParseInt", text, "invalid syntax");
    return false;
  }
  // Accumulated as a magnitude so that the most negative value reads too.
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : digits) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      *error = ParseError("ParseInt", text, "value out of range");
      return false;
    }
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseFloat64(std::string_view text, double* out, std::string* error) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // digits [. digits] [e [sign] digits], with at least one mantissa digit
  size_t pos = 0;
  size_t mantissaDigits = 0;
  size_t point = std::string_view::npos;
  for (; pos < rest.size(); ++pos) {
    if (IsDigit(rest[pos])) {
      ++mantissaDigits;
    } else if (rest[pos] == '.' && point == std::string_view::npos) {
      point = pos;
    } else {
      break;
    }
  }
  const size_t mantissaEnd = pos;
  bool valid = mantissaDigits > 0;
  int64_t exponent = 0;
  if (valid && pos < rest.size() && (rest[pos] == 'e' || rest[pos] == 'E')) {
    ++pos;
    bool expNegative = false;
    if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) expNegative = rest[pos++] == '-';
    size_t expStart = pos;
    for (; pos < rest.size() && IsDigit(rest[pos]); ++pos) {
      if (exponent < 1000000) exponent = exponent * 10 + (rest[pos] - '0');
    }
    if (pos == expStart) valid = false;
    if (expNegative) exponent = -exponent;
  }
  if (!valid || pos != rest.size()) {
    *error = ParseError("ParseFloat", text, "invalid syntax");
    return false;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond 64 bits: too large is an error, too small reads as zero. The
    // decimal power of the first non-zero digit tells the two apart.
    std::string_view mantissa = rest.substr(0, mantissaEnd);
    size_t first = mantissa.find_first_of("123456789");
    if (point == std::string_view::npos) point = mantissaEnd;
    int64_t power = first < point ? static_cast<int64_t>(point - first) - 1 : -static_cast<int64_t>(first - point);
    if (first != std::string_view::npos && power + exponent > 0) {
      *error = ParseError("ParseFloat", text, "value out of range");
      return false;
    }
    value = 0;
  } else if (ec != std::errc() || ptr != rest.data() + rest.size()) {
    *error = ParseError("ParseFloat", text, "invalid syntax");
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace pylora::cabinetpacket
