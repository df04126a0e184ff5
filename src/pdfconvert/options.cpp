#include "pdfconvert/options.h"

#include <fmt/format.h>

namespace pylora::pdfconvert {

namespace {

std::string Flag(const std::string& option) { return "--" + option; }

void Append(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

template <class T>
vyx::Error Unmarshal(std::string_view text, T* option) {
  return json::Decode(text, option);
}

}  // namespace

std::vector<std::string> boolOption::Parse() const {
  if (!value) return {};
  return {Flag(option)};
}

std::vector<std::string> stringOption::Parse() const {
  if (value.empty()) return {};
  return {Flag(option), value};
}

std::vector<std::string> uintOption::Parse() const {
  if (!isSet) return {};
  return {Flag(option), std::to_string(value)};
}

std::vector<std::string> floatOption::Parse() const {
  if (!isSet) return {};
  return {Flag(option), fmt::format("{:.3f}", value)};
}

std::vector<std::string> mapOption::Parse() const {
  std::vector<std::string> out;
  if (!value) return out;
  for (const auto& [k, v] : *value) {
    out.push_back(Flag(option));
    out.push_back(k);
    out.push_back(v);
  }
  return out;
}

std::vector<std::string> sliceOption::Parse() const {
  std::vector<std::string> out;
  for (const auto& v : value) {
    out.push_back(Flag(option));
    out.push_back(v);
  }
  return out;
}

std::string boolOption::MarshalJSON() const { return json::Encode(*this); }
std::string stringOption::MarshalJSON() const { return json::Encode(*this); }
std::string uintOption::MarshalJSON() const { return json::Encode(*this); }
std::string floatOption::MarshalJSON() const { return json::Encode(*this); }
std::string mapOption::MarshalJSON() const { return json::Encode(*this); }
std::string sliceOption::MarshalJSON() const { return json::Encode(*this); }

vyx::Error boolOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }
vyx::Error stringOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }
vyx::Error uintOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }
vyx::Error floatOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }
vyx::Error mapOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }
vyx::Error sliceOption::UnmarshalJSON(std::string_view text) { return Unmarshal(text, this); }

#define PDFCONVERT_APPEND_ARGS(name, kind, flag) Append(out, name.Parse());
#define PDFCONVERT_SET_ARGS(type, list) \
  std::vector<std::string> type::Args() const { \
    std::vector<std::string> out;               \
    list(PDFCONVERT_APPEND_ARGS)                \
    return out;                                 \
  }

PDFCONVERT_SET_ARGS(globalOptions, PDFCONVERT_GLOBAL_OPTIONS)
PDFCONVERT_SET_ARGS(outlineOptions, PDFCONVERT_OUTLINE_OPTIONS)
PDFCONVERT_SET_ARGS(pageOptions, PDFCONVERT_PAGE_OPTIONS)
PDFCONVERT_SET_ARGS(headerAndFooterOptions, PDFCONVERT_HEADER_AND_FOOTER_OPTIONS)
PDFCONVERT_SET_ARGS(tocOptions, PDFCONVERT_TOC_OPTIONS)

#undef PDFCONVERT_SET_ARGS
#undef PDFCONVERT_APPEND_ARGS

std::vector<std::string> PageOptions::Args() const {
  std::vector<std::string> out = pageOptions::Args();
  Append(out, headerAndFooterOptions::Args());
  return out;
}

}  // namespace pylora::pdfconvert

namespace pylora::json {

bool PdfEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace pylora::json
