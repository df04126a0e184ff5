// Register scripts: "#define NAME 0x.." definitions and the commands
// REGS.WRITE(..); and REGS.READ(..); whose arguments are bytes. Read by a
// hand scanner in one pass over the text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/api/model/nerror/nerror.h"

namespace pylora::cabinetpacket {

// One command found in a script: the whole matched text and its arguments.
struct CommandMatch {
  std::string_view text;
  std::string_view args;
};

using ScriptDefines = std::map<std::string, std::string, std::less<>>;

// Every definition of the text, comment lines included; a later one wins.
ScriptDefines CollectDefines(std::string_view text);

// Every command "<word>(args);" of the text, left to right, not overlapping;
// word is "REGS.WRITE" or "REGS.READ".
std::vector<CommandMatch> FindCommands(std::string_view text, std::string_view word);

// The bytes of each match's arguments; an argument that does not read as a
// byte (after its NAME is replaced and it is lower-cased) is logged and left
// out. No matches: InvalidParam "SerializeBinBinary input size is empty".
nerror::Result<std::vector<std::string>> SerializeBinBinary(const std::vector<CommandMatch>& matches,
                                                           const ScriptDefines& defines);

// Whether the write commands of one line form exactly one whole command:
// every argument a byte with a lower-case "0x" at most, and the length at
// bytes 4-5 (big-endian) plus 6 equal to the count, modulo 65536, for the
// line's bytes together and for each command's own.
bool JudgeWriteParam(const std::vector<CommandMatch>& matches, const ScriptDefines& defines);

// The write commands of a script, line by line; the first bad line fails it
// with InvalidParam "command data worng".
nerror::Result<std::vector<std::string>> SerializeWriteBinary(std::string_view info);

// The read commands of the whole text, unchecked.
nerror::Result<std::vector<std::string>> SerializeReadBinary(std::string_view info);

}  // namespace pylora::cabinetpacket
