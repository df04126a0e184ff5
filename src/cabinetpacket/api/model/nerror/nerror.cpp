#include "cabinetpacket/api/model/nerror/nerror.h"

#include <cctype>

namespace pylora::cabinetpacket::nerror {

namespace detail {

std::string FillVerbs(std::string_view format, const std::string* args, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    size_t j = i + 1;
    if (format[j] == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    // Flags and widths are read past; the argument's text is printed as it is.
    while (j < format.size() && (format[j] == '+' || format[j] == '#' || format[j] == '-' || format[j] == ' ' ||
                                 std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.')) {
      ++j;
    }
    if (j == format.size()) {
      out.append(format.substr(i));
      break;
    }
    if (next < count) {
      out += args[next++];
    } else {
      out += "%!";
      out.push_back(format[j]);
      out += "(MISSING)";
    }
    i = j;
  }
  if (next < count) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < count; ++k) {
      if (k > next) out += ", ";
      out += args[k];
    }
    out += ")";
  }
  return out;
}

}  // namespace detail

}  // namespace pylora::cabinetpacket::nerror
