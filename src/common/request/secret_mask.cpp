#include "common/request/secret_mask.h"

#include <cctype>
#include <cstdlib>

namespace pylora {

namespace {

// The end of the string that opens at `start` (one past its closing quote,
// or the end of the text when it is cut short).
size_t StringEnd(std::string_view text, size_t start) {
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The key's letters with escapes resolved, lower case; escapes of characters
// outside ASCII make it no match.
bool IsKey(std::string_view raw, std::string_view lowerKey) {
  std::string key;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char e = raw[++i];
      if (e == 'u' && i + 4 < raw.size()) {
        long v = std::strtol(std::string(raw.substr(i + 1, 4)).c_str(), nullptr, 16);
        if (v <= 0 || v > 0x7f) return false;
        c = static_cast<char>(v);
        i += 4;
      } else {
        c = e;
      }
    }
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (key.size() > lowerKey.size()) return false;
  }
  return key == lowerKey;
}

size_t SkipSpace(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

// One past the value that starts at `i`.
size_t ValueEnd(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return StringEnd(text, i);
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        i = StringEnd(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
  return i;
}

}  // namespace

std::string MaskDeviceSecrets(std::string_view text) { return MaskJsonMembers(text, "randompassword", "\"***\""); }

std::string MaskJsonMembers(std::string_view text, std::string_view lowerKey, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = StringEnd(text, i);
    out.append(text.substr(i, end - i));
    size_t colon = SkipSpace(text, end);
    if (end - i < 2 || colon >= text.size() || text[colon] != ':' ||
        !IsKey(text.substr(i + 1, end - i - 2), lowerKey)) {
      i = end;
      continue;
    }
    size_t value = SkipSpace(text, colon + 1);
    out.append(text.substr(end, value - end));
    if (value < text.size()) out.append(replacement);
    i = ValueEnd(text, value);
  }
  return out;
}

}  // namespace pylora
