#include "plugin/servicehandler/monitor/mail_template.h"

#include <fmt/format.h>

#include "common/util/file.h"

namespace pylora::monitor {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

vyx::Result<MailTemplate> MailTemplate::Parse(std::string_view name, std::string_view text) {
  MailTemplate t;
  t.name_ = std::string(name);
  // The open containers: the top level, then at most one loop.
  std::vector<std::vector<Node>*> stack{&t.nodes_};
  int line = 1;
  auto fail = [&](const std::string& what) {
    return vyx::Error::New(fmt::format("template: {}:{}: {}", name, line, what));
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    std::string_view literal = text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    if (!literal.empty()) stack.back()->push_back(Node{Node::kText, std::string(literal), {}, line});
    for (char c : literal) line += c == '\n';
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("unclosed action");
    std::string_view action = Trim(text.substr(open + 2, close - open - 2));
    pos = close + 2;
    int breaks = 0;
    for (char c : action) breaks += c == '\n';
    if (action.starts_with("!")) {  // a comment may span lines
      line += breaks;
      continue;
    }
    if (breaks > 0) return fail("line break inside an action");
    if (action.starts_with("#each")) {
      std::string_view list = Trim(action.substr(5));
      if (!IsName(list)) return fail(fmt::format("bad list name {:?}", list));
      if (stack.size() > 1) return fail("nested {{#each}}");
      stack.back()->push_back(Node{Node::kLoop, std::string(list), {}, line});
      stack.push_back(&stack.back()->back().body);
      continue;
    }
    if (action == "/each") {
      if (stack.size() < 2) return fail("{{/each}} without {{#each}}");
      stack.pop_back();
      continue;
    }
    if (!IsName(action)) return fail(fmt::format("bad action {:?}", action));
    stack.back()->push_back(Node{Node::kField, std::string(action), {}, line});
  }
  if (stack.size() > 1) return fail("unclosed {{#each}}");
  return t;
}

vyx::Result<MailTemplate> MailTemplate::ParseFile(const std::string& path) {
  vyx::Result<std::string> text = ReadFile2Bytes(path);
  if (!text.ok()) return text.error();
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  return Parse(base, text.value());
}

vyx::Error MailTemplate::RenderNodes(const std::vector<Node>& nodes, const TemplateData& data,
                                     const TemplateData::Row* row, std::string* out, const std::string& name) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::kText:
        *out += n.text;
        break;
      case Node::kField: {
        const std::string* value = nullptr;
        if (row != nullptr) {
          if (auto it = row->find(n.text); it != row->end()) value = &it->second;
        }
        if (value == nullptr) {
          if (auto it = data.fields.find(n.text); it != data.fields.end()) value = &it->second;
        }
        if (value == nullptr) {
          return vyx::Error::New(fmt::format("template: {}:{}: no field {:?} in the data", name, n.line, n.text));
        }
        *out += HtmlEscape(*value);
        break;
      }
      case Node::kLoop: {
        auto it = data.lists.find(n.text);
        if (it == data.lists.end()) {
          return vyx::Error::New(fmt::format("template: {}:{}: no list {:?} in the data", name, n.line, n.text));
        }
        for (const TemplateData::Row& r : it->second) {
          if (vyx::Error e = RenderNodes(n.body, data, &r, out, name)) return e;
        }
        break;
      }
    }
  }
  return {};
}

vyx::Result<std::string> MailTemplate::Render(const TemplateData& data) const {
  std::string out;
  vyx::Error e = RenderNodes(nodes_, data, nullptr, &out, name_);
  return {std::move(out), e};
}

}  // namespace pylora::monitor
