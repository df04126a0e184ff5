// What the item value formatters share: the texts of codes, the number
// forms, and the common contract of reading one raw JSON value.
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/json.h"
#include "common/model/opdItem/item_codes.h"
#include "common/model/opdItem/opd_item.h"

namespace pylora::opditem::forms {

// The text of a code in the current language.
inline std::string_view Name(ItemCode code) { return GetItemName(code); }

template <class... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

template <class I>
  requires std::is_integral_v<I>
std::string Number(I v) {
  if constexpr (std::is_same_v<I, bool>) {
    return v ? "true" : "false";
  } else {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
}

// The fewest digits that read back as the same value at the field's own
// width: plain for decimal exponents -4 to 5, otherwise "d[.ddd]e±XX".
std::string Shortest(float v);
std::string Shortest(double v);
// Exactly `decimals` digits after the point, rounded from the exact binary
// value with ties to even.
std::string Fixed(double v, int decimals);
// The ratio as a percentage rounded to one decimal, written with five.
std::string percentTransfer(double ratio);

inline std::string ValueText(const std::string& v) { return v; }
inline std::string ValueText(float v) { return Shortest(v); }
inline std::string ValueText(double v) { return Shortest(v); }
template <class I>
  requires std::is_integral_v<I>
std::string ValueText(I v) {
  return Number(v);
}

// The input read as one T: the bytes unchanged when they are not one, the
// text of nullCode for null, otherwise what the rule makes of the value.
template <class T, class Rule>
std::string Transfer(std::string_view raw, Rule&& rule, ItemCode nullCode = OPDItemNullCode) {
  std::optional<T> value;
  if (json::Decode(raw, &value)) return std::string(raw);
  if (!value) return std::string(Name(nullCode));
  return rule(*value);
}

// One piece per element, in list order.
template <class T, class Piece>
std::string Pieces(std::string_view raw, Piece&& piece) {
  return Transfer<std::vector<T>>(raw, [&](const std::vector<T>& list) {
    std::string out;
    for (const T& e : list) out.append(piece(e));
    return out;
  });
}

}  // namespace pylora::opditem::forms
