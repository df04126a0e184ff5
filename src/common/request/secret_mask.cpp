#include "common/request/secret_mask.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace pylora {

namespace {

constexpr std::string_view kSecretKeys[] = {"randompassword", "password", "ftpserverpassword"};
constexpr size_t kLongestKey = 17;

// ASCII lower case, as the "C" locale's tolower.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `c` stands in `text` from `from` on; npos when it does not.
size_t FindByte(std::string_view text, size_t from, char c) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + from, c, text.size() - from);
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// Whether a secret member may stand in the text: every key ends in
// "password", and a key may be written with escapes. Only the rare bytes
// '\\', 'w' and 'W' are searched for, each with memchr; the letters around
// a 'w' are compared only there.
bool MayHoldSecret(std::string_view text) {
  constexpr std::string_view kTail = "ssword";
  constexpr size_t kW = 2;  // where 'w' stands in kTail
  for (size_t i = FindByte(text, 0, '\\'); i != std::string_view::npos; i = FindByte(text, i + 1, '\\')) {
    if (i + 1 < text.size() && text[i + 1] == 'u') return true;
  }
  if (text.size() < kTail.size()) return false;
  for (char w : {'w', 'W'}) {
    for (size_t i = FindByte(text, kW, w); i != std::string_view::npos; i = FindByte(text, i + 1, w)) {
      if (text.size() - i < kTail.size() - kW) break;
      size_t k = 0;
      while (k < kTail.size() && Lower(text[i - kW + k]) == kTail[k]) ++k;
      if (k == kTail.size()) return true;
    }
  }
  return false;
}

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

// The key's letters with escapes resolved, lower case, when it is at most
// `longest` letters; none when it is longer or escapes a character outside
// ASCII.
std::optional<std::string> LowerKey(std::string_view raw, size_t longest) {
  std::string key;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char e = raw[++i];
      if (e == 'u' && i + 4 < raw.size()) {
        long v = std::strtol(std::string(raw.substr(i + 1, 4)).c_str(), nullptr, 16);
        if (v <= 0 || v > 0x7f) return std::nullopt;
        c = static_cast<char>(v);
        i += 4;
      } else {
        c = e;
      }
    }
    key.push_back(Lower(c));
    if (key.size() > longest) return std::nullopt;
  }
  return key;
}

bool IsSecretKey(std::string_view raw) {
  std::optional<std::string> key = LowerKey(raw, kLongestKey);
  if (!key) return false;
  for (std::string_view secret : kSecretKeys) {
    if (*key == secret) return true;
  }
  return false;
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

// The text with the value of every member whose raw key `matches` replaced
// by `replacement`. Every quote is tried as the start of a key, so a line
// whose quotes do not pair (a cut-short text before the member, a lone quote
// in prose) still has its members found.
template <class Match>
std::string MaskMembers(std::string_view text, Match matches, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = StringEnd(text, i);
    size_t colon = SkipSpace(text, end);
    if (end - i < 2 || colon >= text.size() || text[colon] != ':' || !matches(text.substr(i + 1, end - i - 2))) {
      out.push_back(text[i++]);
      continue;
    }
    size_t value = SkipSpace(text, colon + 1);
    out.append(text.substr(i, value - i));
    if (value < text.size()) out.append(replacement);
    i = ValueEnd(text, value);
  }
  return out;
}

}  // namespace

std::string MaskSecrets(std::string_view text) { return MaskMembers(text, IsSecretKey, "\"***\""); }

std::string MaskJsonMembers(std::string_view text, std::string_view lowerKey, std::string_view replacement) {
  return MaskMembers(
      text, [lowerKey](std::string_view raw) { return LowerKey(raw, lowerKey.size()) == lowerKey; }, replacement);
}

void MaskSecretsInPlace(std::string& text) {
  if (!MayHoldSecret(text)) return;
  std::string masked = MaskSecrets(text);
  if (masked != text) text = std::move(masked);
}

}  // namespace pylora
