// The HTML templates of the mails and of the diagnosis report, in a small
// syntax of our own:
//   {{ Name }}, {{ A.B.C }}       a value, HTML-escaped; a name is looked up
//                                 in the innermost loop row first, then
//                                 outwards up to the data itself
//   {{ fn arg ... }}              the result of a function; an argument is a
//                                 name, an integer, a "text", `this`, `@index`
//                                 or a call in parentheses
//   {{#each X}} ... {{/each}}     the part repeated once per entry of X;
//                                 inside it `this` is the entry and `@index`
//                                 its position from 0
//   {{#if X}} ... {{else}} ... {{/if}}
//                                 the first part when X is set (not false,
//                                 0, empty or absent), else the second
//   {{! any text }}               a comment
// Built-in functions: eq (equal integers, texts or flags), len, index (an
// entry of a list by position). Others are given at parsing. Any other
// "{{" is a parse error. Rendering stops at the first value the data lacks,
// keeping what was rendered before it. Values are never placed unescaped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::monitor {

// A value the templates reach by name: nothing, a flag, an integer, a text,
// a list or a record of named values.
struct TemplateValue {
  enum Kind { kNull, kBool, kInt, kText, kList, kRecord };
  using List = std::vector<TemplateValue>;
  using Record = std::map<std::string, TemplateValue>;

  Kind kind = kNull;
  bool flag = false;
  int64_t number = 0;
  std::string text;
  List list;
  Record record;

  TemplateValue() = default;
  TemplateValue(bool b) : kind(kBool), flag(b) {}  // NOLINT: values read as literals
  TemplateValue(int64_t n) : kind(kInt), number(n) {}  // NOLINT
  TemplateValue(int n) : kind(kInt), number(n) {}  // NOLINT
  TemplateValue(std::string s) : kind(kText), text(std::move(s)) {}  // NOLINT
  TemplateValue(const char* s) : kind(kText), text(s) {}  // NOLINT
  TemplateValue(List l) : kind(kList), list(std::move(l)) {}  // NOLINT
  TemplateValue(Record r) : kind(kRecord), record(std::move(r)) {}  // NOLINT

  // A list of texts.
  static TemplateValue Texts(const std::vector<std::string>& texts);
  // False, 0, an empty text, list or record, and nothing are not set.
  bool Truth() const;
};

using TemplateFunc = std::function<vyx::Result<TemplateValue>(const std::vector<TemplateValue>& args)>;
using TemplateFuncs = std::map<std::string, TemplateFunc>;

// Flat data of the mail templates: fields and lists of rows by name (a name
// may hold dots: "AlarmInfo.ScreenName").
struct TemplateData {
  using Row = std::map<std::string, std::string>;
  std::map<std::string, std::string> fields;
  std::map<std::string, std::vector<Row>> lists;
};

class HtmlTemplate {
 public:
  // "template: <name>:<line>: <what>" on failure. Calls name the built-in
  // functions or those of `funcs`.
  static vyx::Result<HtmlTemplate> Parse(std::string_view name, std::string_view text,
                                         const TemplateFuncs& funcs = {});
  // Reads and parses a file.
  static vyx::Result<HtmlTemplate> ParseFile(const std::string& path, const TemplateFuncs& funcs = {});

  // The rendered text, and the error that stopped it, if any.
  vyx::Result<std::string> Render(const TemplateValue& data) const;
  vyx::Result<std::string> Render(const TemplateData& data) const;

  struct Node;
  struct Expr;

 private:
  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
  std::shared_ptr<const TemplateFuncs> funcs_;
};

// <, >, &, ' and " as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace pylora::monitor
