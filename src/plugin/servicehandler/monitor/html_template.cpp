#include "plugin/servicehandler/monitor/html_template.h"

#include <charconv>

#include <fmt/format.h>

#include "common/util/file.h"

namespace pylora::monitor {

struct HtmlTemplate::Expr {
  enum Kind { kPath, kInt, kText, kThis, kIndex, kCall } kind = kPath;
  std::string name;  // the path, the text or the function
  int64_t number = 0;
  std::vector<Expr> args;
};

struct HtmlTemplate::Node {
  enum Kind { kText, kValue, kEach, kIf } kind = kText;
  std::string text;  // literal text, or the action as written
  Expr expr;
  std::vector<Node> body;
  std::vector<Node> otherwise;  // {{else}} of an if
  int line = 0;
};

namespace {

using Expr = HtmlTemplate::Expr;
using Node = HtmlTemplate::Node;

constexpr const char* kBuiltins[] = {"eq", "len", "index"};
// Blocks and parentheses nest at most this deep.
constexpr size_t kMaxDepth = 64;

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

bool IsInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

const char* KindName(TemplateValue::Kind kind) {
  switch (kind) {
    case TemplateValue::kNull: return "nothing";
    case TemplateValue::kBool: return "a flag";
    case TemplateValue::kInt: return "an integer";
    case TemplateValue::kText: return "a text";
    case TemplateValue::kList: return "a list";
    case TemplateValue::kRecord: return "a record";
  }
  return "?";
}

// An action's words: names, numbers, quoted texts (kept with their quotes)
// and parentheses.
vyx::Result<std::vector<std::string>> Tokens(std::string_view action) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < action.size()) {
    char c = action[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '(' || c == ')') {
      out.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      std::string text = "\"";
      ++i;
      bool closed = false;
      while (i < action.size()) {
        char d = action[i++];
        if (d == '\\' && i < action.size()) {
          text += action[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          text += d;
        }
      }
      if (!closed) return vyx::Error::New("unterminated quoted text");
      out.push_back(std::move(text));
    } else {
      size_t start = i;
      while (i < action.size() && action[i] != ' ' && action[i] != '\t' && action[i] != '(' && action[i] != ')' &&
             action[i] != '"') {
        ++i;
      }
      out.emplace_back(action.substr(start, i - start));
    }
  }
  return out;
}

class ExprParser {
 public:
  ExprParser(const std::vector<std::string>& tokens, const TemplateFuncs& funcs, std::string_view action)
      : tokens_(tokens), funcs_(funcs), action_(action) {}

  vyx::Result<Expr> Whole() {
    vyx::Result<Expr> e = Pipeline(0);
    if (!e.ok()) return e;
    if (pos_ != tokens_.size()) return Bad();
    return e;
  }

 private:
  bool IsFunc(const std::string& word) const {
    for (const char* b : kBuiltins) {
      if (word == b) return true;
    }
    return funcs_.count(word) > 0;
  }
  bool AtEnd() const { return pos_ == tokens_.size() || tokens_[pos_] == ")"; }
  vyx::Error Bad() const { return vyx::Error::New(fmt::format("bad action {:?}", action_)); }

  // A call with its arguments, or one term.
  vyx::Result<Expr> Pipeline(size_t depth) {
    if (depth > kMaxDepth) return vyx::Error::New("calls nested too deep");
    if (AtEnd()) return Bad();
    const std::string& first = tokens_[pos_];
    bool word = first != "(" && first.front() != '"' && !IsInteger(first);
    if (word && IsFunc(first)) {
      Expr call;
      call.kind = Expr::kCall;
      call.name = first;
      ++pos_;
      while (!AtEnd()) {
        vyx::Result<Expr> arg = Term(depth);
        if (!arg.ok()) return arg;
        call.args.push_back(std::move(arg.value()));
      }
      return call;
    }
    if (word && IsName(first) && pos_ + 1 < tokens_.size() && tokens_[pos_ + 1] != ")" && first.find('.') == std::string::npos &&
        first.front() >= 'a' && first.front() <= 'z') {
      return vyx::Error::New(fmt::format("function {:?} not defined", first));
    }
    vyx::Result<Expr> term = Term(depth);
    if (!term.ok()) return term;
    if (!AtEnd()) return Bad();
    return term;
  }

  vyx::Result<Expr> Term(size_t depth) {
    if (pos_ == tokens_.size()) return Bad();
    const std::string& t = tokens_[pos_++];
    Expr e;
    if (t == "(") {
      vyx::Result<Expr> inner = Pipeline(depth + 1);
      if (!inner.ok()) return inner;
      if (pos_ == tokens_.size() || tokens_[pos_] != ")") return vyx::Error::New("unclosed parenthesis");
      ++pos_;
      return inner;
    }
    if (t.front() == '"') {
      e.kind = Expr::kText;
      e.name = t.substr(1);
      return e;
    }
    if (IsInteger(t)) {
      e.kind = Expr::kInt;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), e.number);
      if (ec != std::errc() || end != t.data() + t.size()) return vyx::Error::New(fmt::format("bad number {:?}", t));
      return e;
    }
    if (t == "this") {
      e.kind = Expr::kThis;
      return e;
    }
    if (t == "@index") {
      e.kind = Expr::kIndex;
      return e;
    }
    if (!IsName(t)) return Bad();
    e.kind = IsFunc(t) ? Expr::kCall : Expr::kPath;
    e.name = t;
    return e;
  }

  const std::vector<std::string>& tokens_;
  const TemplateFuncs& funcs_;
  std::string_view action_;
  size_t pos_ = 0;
};

// The flat data as a record: field and list names as they are.
TemplateValue FromData(const TemplateData& data) {
  TemplateValue::Record root;
  for (const auto& [name, value] : data.fields) root[name] = value;
  for (const auto& [name, rows] : data.lists) {
    TemplateValue::List list;
    for (const TemplateData::Row& row : rows) {
      TemplateValue::Record r;
      for (const auto& [k, v] : row) r[k] = v;
      list.emplace_back(std::move(r));
    }
    root[name] = std::move(list);
  }
  return root;
}

class Renderer {
 public:
  Renderer(const std::string& name, const TemplateFuncs& funcs, const TemplateValue& root, std::string* out)
      : name_(name), funcs_(funcs), root_(root), out_(out) {}

  vyx::Error Nodes(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::kText:
          *out_ += n.text;
          break;
        case Node::kValue: {
          TemplateValue holder;
          const TemplateValue* v = nullptr;
          if (vyx::Error e = Eval(n.expr, n, "field", &v, &holder)) return e;
          switch (v->kind) {
            case TemplateValue::kNull: break;
            case TemplateValue::kBool: *out_ += v->flag ? "true" : "false"; break;
            case TemplateValue::kInt: *out_ += std::to_string(v->number); break;
            case TemplateValue::kText: *out_ += HtmlEscape(v->text); break;
            default: return Fail(n, fmt::format("{:?} is {}, not a value to print", n.text, KindName(v->kind)));
          }
          break;
        }
        case Node::kEach: {
          TemplateValue holder;
          const TemplateValue* v = nullptr;
          if (vyx::Error e = Eval(n.expr, n, "list", &v, &holder)) return e;
          if (v->kind == TemplateValue::kNull) break;
          if (v->kind != TemplateValue::kList) {
            return Fail(n, fmt::format("{:?} is {}, not a list", n.text, KindName(v->kind)));
          }
          for (size_t i = 0; i < v->list.size(); ++i) {
            loops_.push_back({&v->list[i], static_cast<int64_t>(i)});
            vyx::Error e = Nodes(n.body);
            loops_.pop_back();
            if (e) return e;
          }
          break;
        }
        case Node::kIf: {
          TemplateValue holder;
          const TemplateValue* v = nullptr;
          if (vyx::Error e = Eval(n.expr, n, "field", &v, &holder)) return e;
          if (vyx::Error e = Nodes(v->Truth() ? n.body : n.otherwise)) return e;
          break;
        }
      }
    }
    return {};
  }

 private:
  struct Loop {
    const TemplateValue* row;
    int64_t index;
  };

  vyx::Error Fail(const Node& n, const std::string& what) const {
    return vyx::Error::New(fmt::format("template: {}:{}: {}", name_, n.line, what));
  }

  // The value at a path of a record: the whole path as one name, else a
  // leading part as a name and the rest below it. Null when the record has
  // none; an error when a part on the way holds nothing.
  static const TemplateValue* Find(const TemplateValue& v, std::string_view path, std::string* missing) {
    if (v.kind != TemplateValue::kRecord) return nullptr;
    if (auto it = v.record.find(std::string(path)); it != v.record.end()) return &it->second;
    for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
      auto it = v.record.find(std::string(path.substr(0, dot)));
      if (it == v.record.end()) continue;
      if (it->second.kind == TemplateValue::kNull) {
        *missing = std::string(path.substr(0, dot));
        return nullptr;
      }
      if (const TemplateValue* found = Find(it->second, path.substr(dot + 1), missing)) return found;
      if (!missing->empty()) {
        *missing = std::string(path.substr(0, dot)) + "." + *missing;
        return nullptr;
      }
    }
    return nullptr;
  }

  vyx::Error Lookup(const std::string& path, const Node& n, const char* what, const TemplateValue** out) const {
    std::string missing;
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if ((*out = Find(*it->row, path, &missing))) return {};
      if (!missing.empty()) break;
    }
    if (missing.empty() && (*out = Find(root_, path, &missing))) return {};
    if (!missing.empty()) return Fail(n, fmt::format("{:?} holds nothing in {:?}", missing, path));
    return Fail(n, fmt::format("no {} {:?} in the data", what, path));
  }

  vyx::Error Eval(const Expr& e, const Node& n, const char* what, const TemplateValue** out, TemplateValue* holder) {
    switch (e.kind) {
      case Expr::kPath:
        return Lookup(e.name, n, what, out);
      case Expr::kThis:
        *out = loops_.empty() ? &root_ : loops_.back().row;
        return {};
      case Expr::kIndex:
        if (loops_.empty()) return Fail(n, "@index outside a loop");
        *holder = loops_.back().index;
        *out = holder;
        return {};
      case Expr::kInt:
        *holder = e.number;
        *out = holder;
        return {};
      case Expr::kText:
        *holder = e.name;
        *out = holder;
        return {};
      case Expr::kCall:
        break;
    }
    std::vector<TemplateValue> args;
    args.reserve(e.args.size());
    for (const Expr& a : e.args) {
      TemplateValue h;
      const TemplateValue* v = nullptr;
      if (vyx::Error err = Eval(a, n, "field", &v, &h)) return err;
      args.push_back(v == &h ? std::move(h) : *v);
    }
    vyx::Result<TemplateValue> r = Call(e.name, args);
    if (!r.ok()) return Fail(n, fmt::format("{}: {}", e.name, r.error().Text()));
    *holder = std::move(r.value());
    *out = holder;
    return {};
  }

  vyx::Result<TemplateValue> Call(const std::string& fn, const std::vector<TemplateValue>& args) const {
    if (fn == "eq") {
      if (args.size() != 2) return vyx::Error::New("wants two arguments");
      const TemplateValue& a = args[0];
      const TemplateValue& b = args[1];
      if (a.kind != b.kind) return vyx::Error::New(fmt::format("{} compared with {}", KindName(a.kind), KindName(b.kind)));
      switch (a.kind) {
        case TemplateValue::kNull: return TemplateValue(true);
        case TemplateValue::kBool: return TemplateValue(a.flag == b.flag);
        case TemplateValue::kInt: return TemplateValue(a.number == b.number);
        case TemplateValue::kText: return TemplateValue(a.text == b.text);
        default: return vyx::Error::New(fmt::format("{} cannot be compared", KindName(a.kind)));
      }
    }
    if (fn == "len") {
      if (args.size() != 1) return vyx::Error::New("wants one argument");
      const TemplateValue& a = args[0];
      switch (a.kind) {
        case TemplateValue::kNull: return TemplateValue(0);
        case TemplateValue::kText: return TemplateValue(static_cast<int64_t>(a.text.size()));
        case TemplateValue::kList: return TemplateValue(static_cast<int64_t>(a.list.size()));
        case TemplateValue::kRecord: return TemplateValue(static_cast<int64_t>(a.record.size()));
        default: return vyx::Error::New(fmt::format("{} has no length", KindName(a.kind)));
      }
    }
    if (fn == "index") {
      if (args.size() != 2) return vyx::Error::New("wants a list and a position");
      if (args[0].kind != TemplateValue::kList || args[1].kind != TemplateValue::kInt) {
        return vyx::Error::New(fmt::format("wants a list and a position, not {} and {}", KindName(args[0].kind),
                                           KindName(args[1].kind)));
      }
      int64_t i = args[1].number;
      if (i < 0 || static_cast<uint64_t>(i) >= args[0].list.size()) {
        return vyx::Error::New(fmt::format("index out of range: {}", i));
      }
      return args[0].list[static_cast<size_t>(i)];
    }
    auto it = funcs_.find(fn);
    if (it == funcs_.end()) return vyx::Error::New("not defined");
    return it->second(args);
  }

  const std::string& name_;
  const TemplateFuncs& funcs_;
  const TemplateValue& root_;
  std::string* out_;
  std::vector<Loop> loops_;
};

}  // namespace

TemplateValue TemplateValue::Texts(const std::vector<std::string>& texts) {
  List list;
  list.reserve(texts.size());
  for (const std::string& t : texts) list.emplace_back(t);
  return list;
}

bool TemplateValue::Truth() const {
  switch (kind) {
    case kNull: return false;
    case kBool: return flag;
    case kInt: return number != 0;
    case kText: return !text.empty();
    case kList: return !list.empty();
    case kRecord: return !record.empty();
  }
  return false;
}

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

vyx::Result<HtmlTemplate> HtmlTemplate::Parse(std::string_view name, std::string_view text, const TemplateFuncs& funcs) {
  HtmlTemplate t;
  t.name_ = std::string(name);
  auto nodes = std::make_shared<std::vector<Node>>();
  // The open blocks: the top level, then each open {{#each}} or {{#if}}.
  struct Open {
    std::vector<Node>* into;
    Node* block;  // null at the top level
    bool inElse;
  };
  std::vector<Open> stack{{nodes.get(), nullptr, false}};
  int line = 1;
  auto fail = [&](const std::string& what) {
    return vyx::Error::New(fmt::format("template: {}:{}: {}", name, line, what));
  };
  auto expr = [&](std::string_view source, Expr* out) -> vyx::Error {
    vyx::Result<std::vector<std::string>> tokens = Tokens(source);
    if (!tokens.ok()) return fail(tokens.error().Text());
    vyx::Result<Expr> e = ExprParser(tokens.value(), funcs, source).Whole();
    if (!e.ok()) return fail(e.error().Text());
    *out = std::move(e.value());
    return {};
  };
  auto open = [&](Node::Kind kind, std::string_view source) -> vyx::Error {
    if (stack.size() > kMaxDepth) return fail("blocks nested too deep");
    Node n{kind, std::string(source), {}, {}, {}, line};
    if (vyx::Error e = expr(source, &n.expr)) return e;
    stack.back().into->push_back(std::move(n));
    Node* block = &stack.back().into->back();
    stack.push_back({&block->body, block, false});
    return {};
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find("{{", pos);
    std::string_view literal = text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (!literal.empty()) stack.back().into->push_back(Node{Node::kText, std::string(literal), {}, {}, {}, line});
    for (char c : literal) line += c == '\n';
    if (at == std::string_view::npos) break;
    size_t close = text.find("}}", at + 2);
    if (close == std::string_view::npos) return fail("unclosed action");
    std::string_view action = Trim(text.substr(at + 2, close - at - 2));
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
      if (list.empty()) return fail(fmt::format("bad list name {:?}", list));
      if (vyx::Error e = open(Node::kEach, list)) return e;
      continue;
    }
    if (action.starts_with("#if")) {
      if (vyx::Error e = open(Node::kIf, Trim(action.substr(3)))) return e;
      continue;
    }
    if (action == "else") {
      Open& top = stack.back();
      if (top.block == nullptr || top.block->kind != Node::kIf || top.inElse) return fail("{{else}} outside {{#if}}");
      top.into = &top.block->otherwise;
      top.inElse = true;
      continue;
    }
    if (action == "/each" || action == "/if") {
      Node::Kind kind = action == "/each" ? Node::kEach : Node::kIf;
      const char* word = kind == Node::kEach ? "each" : "if";
      if (stack.size() < 2 || stack.back().block->kind != kind) {
        return fail(fmt::format("{{{{/{}}}}} without {{{{#{}}}}}", word, word));
      }
      stack.pop_back();
      continue;
    }
    Node n{Node::kValue, std::string(action), {}, {}, {}, line};
    if (vyx::Error e = expr(action, &n.expr)) return e;
    stack.back().into->push_back(std::move(n));
  }
  if (stack.size() > 1) {
    return fail(fmt::format("unclosed {{{{#{}}}}}", stack.back().block->kind == Node::kEach ? "each" : "if"));
  }
  t.nodes_ = std::move(nodes);
  t.funcs_ = std::make_shared<const TemplateFuncs>(funcs);
  return t;
}

vyx::Result<HtmlTemplate> HtmlTemplate::ParseFile(const std::string& path, const TemplateFuncs& funcs) {
  vyx::Result<std::string> text = ReadFile2Bytes(path);
  if (!text.ok()) return text.error();
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  return Parse(base, text.value(), funcs);
}

vyx::Result<std::string> HtmlTemplate::Render(const TemplateValue& data) const {
  std::string out;
  if (!nodes_) return {std::move(out), vyx::Error::New(fmt::format("template: {}: not parsed", name_))};
  Renderer r(name_, *funcs_, data, &out);
  vyx::Error e = r.Nodes(*nodes_);
  return {std::move(out), e};
}

vyx::Result<std::string> HtmlTemplate::Render(const TemplateData& data) const { return Render(FromData(data)); }

}  // namespace pylora::monitor
