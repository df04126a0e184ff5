// TOML reading and writing through the JSON field lists: a TOML document is
// turned into JSON text and decoded by the same rules, and a record's JSON
// (members in declaration order) is laid out as TOML.
#pragma once

#include <string>
#include <string_view>

#include "common/json/json.h"

namespace pylora::json {

namespace detail {
vyx::Result<std::string> TomlToJsonText(std::string_view toml);
vyx::Result<std::string> JsonTextToToml(const std::string& jsonText);

template <class T>
vyx::Result<std::string> EncodeTomlText(const T& value, bool strict) {
  static_assert(Record<T> || IsMap<T>::value, "a TOML document is a record or a map");
  Writer w(true);
  Codec<T>::Write(w, value);
  if (strict && !w.failure().empty()) return vyx::Error::New(w.failure());
  return JsonTextToToml(w.Out());
}
}  // namespace detail

// TOML through the same field lists: the plain keys of a record first, then
// one table per nested record (in field order), key lines of sub-tables
// indented by two blanks. Empty optional values are left out, and so are
// values without a JSON form (NaN, infinity). Empty text when the value
// cannot be laid out (a raw text holding a number beyond 64-bit float range).
template <class T>
std::string EncodeToml(const T& value) {
  auto toml = detail::EncodeTomlText(value, false);
  return toml.ok() ? std::move(toml.value()) : std::string();
}

// As EncodeToml, but every failure, NaN and infinity included, is reported.
template <class T>
vyx::Result<std::string> TryEncodeToml(const T& value) {
  return detail::EncodeTomlText(value, true);
}

template <class T>
vyx::Error DecodeToml(std::string_view text, T* out) {
  auto jsonText = detail::TomlToJsonText(text);
  if (!jsonText.ok()) return jsonText.error();
  detail::Parser p(jsonText.value(), "toml");
  return detail::DecodeWith(p, out, true);
}

}  // namespace pylora::json
