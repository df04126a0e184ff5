// The natural text form of a value ("%v"): texts as they are, errors by their
// message, null as "<nil>", numbers in decimal, lists as "[a b]", maps as
// "map[k:v]", records with a JSON field list as their JSON.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <fmt/format.h>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

namespace text_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};

}  // namespace text_detail

// True for the values that the joining rule of OrvikErr counts as texts.
template <class T>
constexpr bool kIsText = std::is_same_v<std::decay_t<T>, std::string> ||
                         std::is_same_v<std::decay_t<T>, std::string_view> ||
                         std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*> ||
                         std::is_same_v<std::decay_t<T>, char>;

template <class T>
void AppendText(std::string& out, const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_array_v<T> && kIsText<D>) {
    out.append(v);  // a literal, never null
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    out.append(v != nullptr ? v : "<nil>");
  } else if constexpr (kIsText<D>) {
    out += v;
  } else if constexpr (std::is_same_v<D, vyx::Error>) {
    out.append(v ? v.Text() : std::string("<nil>"));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    out.append("<nil>");
  } else if constexpr (std::is_same_v<D, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (requires { { v.String() } -> std::convertible_to<std::string>; }) {
    out.append(v.String());
  } else if constexpr (requires { { TextForm(v) } -> std::convertible_to<std::string>; }) {
    out.append(TextForm(v));  // a type that names its own text form (found by lookup in its namespace)
  } else if constexpr (text_detail::IsOptional<D>::value || text_detail::IsSmartPtr<D>::value ||
                       std::is_pointer_v<D> || json::detail::BoxLike<D>) {
    bool present;
    if constexpr (requires { v.has_value(); }) {
      present = v.has_value();
    } else {
      present = v != nullptr;
    }
    if (!present) {
      out.append("<nil>");
    } else if constexpr (std::is_same_v<D, const void*> || std::is_same_v<D, void*>) {
      out.append(fmt::format("{}", v));
    } else {
      AppendText(out, *v);
    }
  } else if constexpr (fmt::is_formattable<D>::value && !std::is_enum_v<D>) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else if constexpr (std::is_enum_v<D>) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (requires { typename D::mapped_type; v.begin(); }) {
    out.append("map[");
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(' ');
      first = false;
      AppendText(out, k);
      out.push_back(':');
      AppendText(out, e);
    }
    out.push_back(']');
  } else if constexpr (requires { v.begin(); v.end(); }) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(' ');
      first = false;
      AppendText(out, e);
    }
    out.push_back(']');
  } else if constexpr (json::Record<D>) {
    out.append(json::Encode(v));
  } else {
    out.append(json::detail::Demangle(typeid(D)));
  }
}

template <class T>
std::string ToText(const T& v) {
  std::string out;
  AppendText(out, v);
  return out;
}

// Joins values as a text: a blank goes only between two neighbours that are
// both not texts ("a", 1, 2, "b" gives "a1 2b").
inline std::string JoinParts() { return {}; }

template <class... Parts>
std::string JoinParts(const Parts&... parts) {
  std::string out;
  bool prevText = true;
  bool first = true;
  auto one = [&](const auto& part) {
    constexpr bool isText = kIsText<decltype(part)>;
    if (!first && !isText && !prevText) out.push_back(' ');
    AppendText(out, part);
    prevText = isText;
    first = false;
  };
  (one(parts), ...);
  return out;
}

}  // namespace pylora
