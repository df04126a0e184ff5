#include "cabinetpacket/internal/common/register_script.h"

#include <algorithm>
#include <optional>

#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

namespace {

constexpr std::string_view kEmptyInput = "SerializeBinBinary input size is empty";

bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Hexadecimal digits only, value within a byte; leading zeros allowed.
std::optional<uint8_t> ParseByte(std::string_view digits, std::string* why) {
  if (digits.empty()) {
    *why = "invalid syntax";
    return std::nullopt;
  }
  unsigned value = 0;
  bool tooBig = false;
  for (char c : digits) {
    int d = HexValue(c);
    if (d < 0) {
      *why = "invalid syntax";
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(d);
    if (value > 0xFF) {
      tooBig = true;
      value = 0x100;  // stays out of range without overflowing
    }
  }
  if (tooBig) {
    *why = "value out of range";
    return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

std::string_view Replace(std::string_view arg, const ScriptDefines& defines) {
  auto it = defines.find(arg);
  return it == defines.end() ? arg : std::string_view(it->second);
}

// Calls f with each argument of the matches, trimmed, in order.
template <class F>
void ForEachArg(const std::vector<CommandMatch>& matches, F&& f) {
  for (size_t m = 0; m < matches.size(); ++m) {
    std::string_view rest = matches[m].args;
    while (true) {
      size_t comma = rest.find(',');
      f(m, Trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

}  // namespace

ScriptDefines CollectDefines(std::string_view text) {
  constexpr std::string_view kDefine = "#define ";
  ScriptDefines out;
  size_t pos = 0;
  while ((pos = text.find(kDefine, pos)) != std::string_view::npos) {
    size_t p = pos + kDefine.size();
    size_t nameStart = p;
    while (p < text.size() && IsWordChar(text[p])) ++p;
    size_t nameEnd = p;
    if (nameEnd > nameStart && p + 3 < text.size() && text[p] == ' ' && text[p + 1] == '0' && text[p + 2] == 'x' &&
        HexValue(text[p + 3]) >= 0) {
      size_t valueStart = p + 1;
      p += 3;
      while (p < text.size() && HexValue(text[p]) >= 0) ++p;
      out[std::string(text.substr(nameStart, nameEnd - nameStart))] =
          std::string(text.substr(valueStart, p - valueStart));
      pos = p;
    } else {
      ++pos;
    }
  }
  return out;
}

std::vector<CommandMatch> FindCommands(std::string_view text, std::string_view word) {
  std::vector<CommandMatch> out;
  std::string head = std::string(word) + "(";
  size_t pos = 0;
  size_t close = 0;  // the next ")" at or after the arguments' start; only moves forward
  while ((pos = text.find(head, pos)) != std::string_view::npos) {
    size_t argsStart = pos + head.size();
    if (close < argsStart || close == std::string_view::npos) close = text.find(')', argsStart);
    if (close == std::string_view::npos) break;
    if (close > argsStart && close + 1 < text.size() && text[close + 1] == ';') {
      out.push_back({text.substr(pos, close + 2 - pos), text.substr(argsStart, close - argsStart)});
      pos = close + 2;
    } else {
      ++pos;
    }
  }
  return out;
}

nerror::Result<std::vector<std::string>> SerializeBinBinary(const std::vector<CommandMatch>& matches,
                                                           const ScriptDefines& defines) {
  if (matches.empty()) return nerror::OrvikErr(nerror::InvalidParam, kEmptyInput);
  std::vector<std::string> out(matches.size());
  ForEachArg(matches, [&](size_t m, std::string_view arg) {
    std::string text(Replace(arg, defines));
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view digits = text;
    if (digits.starts_with("0x")) digits.remove_prefix(2);
    std::string why;
    std::optional<uint8_t> byte = ParseByte(digits, &why);
    if (!byte) {
      vyx::DefaultLogger()->Error("argument \"{}\" is not a byte: {}", digits, why);
      return;
    }
    out[m].push_back(static_cast<char>(*byte));
  });
  return out;
}

namespace {

// At least the address and the length, and as many data bytes as the length says (modulo 65536).
bool Whole(std::string_view bytes) {
  if (bytes.size() < 6) return false;
  const uint16_t length = static_cast<uint16_t>((static_cast<uint8_t>(bytes[4]) << 8) | static_cast<uint8_t>(bytes[5]));
  return bytes.size() == static_cast<uint16_t>(length + 6);
}

}  // namespace

bool JudgeWriteParam(const std::vector<CommandMatch>& matches, const ScriptDefines& defines) {
  std::string bytes;
  std::vector<std::string> commands(matches.size());
  bool ok = true;
  ForEachArg(matches, [&](size_t m, std::string_view arg) {
    if (!ok) return;
    std::string_view digits = Replace(arg, defines);
    if (digits.starts_with("0x")) digits.remove_prefix(2);
    std::string why;
    std::optional<uint8_t> byte = ParseByte(digits, &why);
    if (!byte) {
      ok = false;
      return;
    }
    bytes.push_back(static_cast<char>(*byte));
    commands[m].push_back(static_cast<char>(*byte));
  });
  // The line's bytes are judged together, and each command on its own: the
  // pieces of a command split over several would each become a record.
  return ok && Whole(bytes) && std::all_of(commands.begin(), commands.end(), Whole);
}

nerror::Result<std::vector<std::string>> SerializeWriteBinary(std::string_view info) {
  const ScriptDefines defines = CollectDefines(info);
  std::vector<CommandMatch> all;
  std::string_view rest = info;
  while (true) {
    size_t lf = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, lf));
    // Definition lines hold no command: they are skipped like comments.
    if (!line.empty() && !line.starts_with("//") && line.find("delay") == std::string_view::npos &&
        !line.starts_with("#define")) {
      std::vector<CommandMatch> matches = FindCommands(line, "REGS.WRITE");
      if (!JudgeWriteParam(matches, defines)) {
        vyx::DefaultLogger()->Info("worng line {}", line);
        return nerror::OrvikErr(nerror::InvalidParam, "command data worng");
      }
      all.insert(all.end(), matches.begin(), matches.end());
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return SerializeBinBinary(all, defines);
}

nerror::Result<std::vector<std::string>> SerializeReadBinary(std::string_view info) {
  return SerializeBinBinary(FindCommands(info, "REGS.READ"), CollectDefines(info));
}

}  // namespace pylora::cabinetpacket
