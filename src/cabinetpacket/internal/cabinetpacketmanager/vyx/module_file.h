// The module description file: an XML document written by hand, since its
// bytes (declaration, indentation, escapes, no final line feed) are fixed.
#pragma once

#include <string>
#include <string_view>

#include "cabinetpacket/api/model/module_file.h"

namespace pylora::cabinetpacket {

// The whole file for the module.
std::string RenderModuleFile(const ModuleFileBody& module);

// Text as XML character data: & < > " ' tab LF CR escaped, bytes that are
// no UTF-8 and characters XML does not allow written as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace pylora::cabinetpacket
