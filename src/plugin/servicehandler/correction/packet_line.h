// One line of a coefficient packet file: a JSON list of cabinets whose
// coefficient texts may be 100 MB long.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "tandrel/common/cabinet.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::correction {

// A packet line decoded without copying its coefficient texts: every
// "coefficient" string without escapes is read where it lies in the line,
// and only the rest of the line goes through the JSON decoder, in which each
// such text stands as a short mark that names it. A line of 100 MB is then
// neither copied nor scanned by the decoder.
class PacketLineDecoder {
 public:
  vyx::Error Decode(std::string_view line, tandrel::cabinet::CabinetsCoefficient* list) {
    spans_.clear();
    reduced_.clear();
    // A line that holds the mark's own escape is decoded as it is.
    if (line.find(kMarkEscape) != std::string_view::npos || !Reduce(line)) {
      spans_.clear();
      return json::Decode(line, list);
    }
    vyx::Error e = json::Decode(reduced_, list);
    std::string().swap(reduced_);
    return e;
  }

  // The base64 text of a region of the last decoded line; it may lie in
  // that line, so it is valid while the line is.
  std::string_view Text(const tandrel::cabinet::RegionCoefficient& region) const {
    const std::string& text = region.CoefficientBase64;
    if (text.size() < 2 || text[0] != kMark) return text;
    size_t index = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9' || index > spans_.size()) return text;
      index = index * 10 + static_cast<size_t>(text[i] - '0');
    }
    return index < spans_.size() ? spans_[index] : std::string_view(text);
  }

 private:
  static constexpr char kMark = '\x01';
  static constexpr std::string_view kMarkEscape = "\\u0001";

  // The end (closing quote) of the string whose opening quote is at `open`,
  // or npos; *escaped tells whether it holds a backslash.
  static size_t StringEnd(std::string_view line, size_t open, bool* escaped) {
    *escaped = false;
    size_t from = open + 1;
    for (;;) {
      size_t close = line.find('"', from);
      if (close == std::string_view::npos) return close;
      size_t back = close;
      while (back > open + 1 && line[back - 1] == '\\') --back;
      if (back != close || line.find('\\', from) < close) *escaped = true;
      if ((close - back) % 2 == 0) return close;
      from = close + 1;
    }
  }
  static size_t SkipSpace(std::string_view line, size_t i) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    return i;
  }
  static bool IsCoefficientKey(std::string_view key) {
    constexpr std::string_view name = "coefficient";
    if (key.size() != name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(key[i])) != name[i]) return false;
    }
    return true;
  }

  // Copies the line into reduced_ with the coefficient texts marked; false
  // for a line whose strings do not end (the decoder then says why).
  bool Reduce(std::string_view line) {
    size_t copied = 0, i = 0;
    for (;;) {
      size_t open = line.find('"', i);
      if (open == std::string_view::npos) break;
      bool escaped = false;
      size_t close = StringEnd(line, open, &escaped);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      size_t colon = SkipSpace(line, i);
      if (escaped || colon >= line.size() || line[colon] != ':' ||
          !IsCoefficientKey(line.substr(open + 1, close - open - 1))) {
        continue;
      }
      size_t value = SkipSpace(line, colon + 1);
      if (value >= line.size() || line[value] != '"') continue;
      size_t end = StringEnd(line, value, &escaped);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      std::string_view text = line.substr(value + 1, end - value - 1);
      // Texts the decoder itself must judge: escapes, control characters,
      // bytes beyond ASCII (it mends invalid UTF-8).
      auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80; };
      if (escaped || std::any_of(text.begin(), text.end(), control)) continue;
      reduced_.append(line.substr(copied, value - copied));
      reduced_.append(fmt::format("\"{}{}\"", kMarkEscape, spans_.size()));
      spans_.push_back(text);
      copied = end + 1;
    }
    reduced_.append(line.substr(copied));
    return true;
  }

  std::vector<std::string_view> spans_;
  std::string reduced_;
};

}  // namespace pylora::correction
