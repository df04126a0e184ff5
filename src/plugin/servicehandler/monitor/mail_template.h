// The HTML templates of the alarm and verification mails, in a small syntax
// of our own:
//   {{ Name }}                    a field, HTML-escaped
//   {{#each List}} ... {{/each}}  the part repeated once per row of List;
//                                 inside it, fields name the row's members
//   {{! any text }}               a comment
// Any other "{{" is a parse error. Rendering stops at the first field the
// data lacks, keeping what was rendered before it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::monitor {

struct TemplateData {
  using Row = std::map<std::string, std::string>;
  std::map<std::string, std::string> fields;
  std::map<std::string, std::vector<Row>> lists;
};

class MailTemplate {
 public:
  // "template: <name>:<line>: <what>" on failure.
  static vyx::Result<MailTemplate> Parse(std::string_view name, std::string_view text);
  // Reads and parses a file.
  static vyx::Result<MailTemplate> ParseFile(const std::string& path);

  // The rendered text, and the error that stopped it, if any.
  vyx::Result<std::string> Render(const TemplateData& data) const;

 private:
  struct Node {
    enum Kind { kText, kField, kLoop } kind = kText;
    std::string text;  // literal text, field name or list name
    std::vector<Node> body;
    int line = 0;
  };
  static vyx::Error RenderNodes(const std::vector<Node>& nodes, const TemplateData& data,
                                const TemplateData::Row* row, std::string* out, const std::string& name);

  std::string name_;
  std::vector<Node> nodes_;
};

// <, >, &, ' and " as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace pylora::monitor
