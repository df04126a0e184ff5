#include "plugin/protocolhandler/http/handler/body_parser.h"

#include <cctype>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace pylora::httphandler {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "application/vnd.x+json" -> "application/json"; other types unchanged.
std::string WithoutVendor(std::string type) {
  const size_t slash = type.find('/');
  if (slash == std::string::npos) return type;
  const std::string_view sub = std::string_view(type).substr(slash + 1);
  if (!sub.starts_with("vnd.")) return type;
  const size_t plus = sub.rfind('+');
  if (plus == std::string_view::npos) return type;
  return type.substr(0, slash + 1) + std::string(sub.substr(plus + 1));
}

}  // namespace

BodyKind BodyKindOf(std::string_view contentType) {
  const std::string type = WithoutVendor(Lower(Trim(contentType.substr(0, contentType.find(';')))));
  if (type.starts_with("application/json")) return BodyKind::kJson;
  if (type == "application/x-www-form-urlencoded" || type == "multipart/form-data") return BodyKind::kForm;
  if (type == "text/xml" || type == "application/xml") return BodyKind::kXml;
  return BodyKind::kOther;
}

namespace body_detail {

namespace {

// A value read from a form or an XML document: a text, or members, each
// with every occurrence of its name in document order.
struct Node {
  bool leaf = true;
  std::string text;
  std::vector<std::pair<std::string, std::vector<Node>>> members;
  std::unordered_map<std::string, size_t> index;  // name -> place in members

  std::vector<Node>& Member(const std::string& name) {
    auto [it, added] = index.try_emplace(name, members.size());
    if (added) {
      leaf = false;
      members.emplace_back(name, std::vector<Node>{});
    }
    return members[it->second].second;
  }
};

// A JSON number or true/false, written as it is.
bool IsLiteral(std::string_view s) {
  if (s == "true" || s == "false") return true;
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Writes values into JSON, asking the record what each place accepts.
class Renderer {
 public:
  explicit Renderer(const FitTest& fits) : fits_(fits) {}

  std::string Object(const Node& node) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, occurrences] : node.members) {
      if (!first) out.push_back(',');
      first = false;
      std::string key = json::Encode(name);
      out += key;
      out.push_back(':');
      path_.push_back(std::move(key));
      out += Member(occurrences);
      path_.pop_back();
    }
    out.push_back('}');
    return out;
  }

 private:
  static constexpr const char* kElement = "";  // a path step into a list

  // The members of one name: a list when repeated, else fitted to its place.
  std::string Member(const std::vector<Node>& occurrences) {
    if (occurrences.size() > 1) return List(occurrences);
    const Node& node = occurrences.front();
    if (!node.leaf) {
      if (!Fits("{}") && Fits("[]")) return List(occurrences);
      return Object(node);
    }
    const std::string quoted = json::Encode(node.text);
    if (IsLiteral(node.text) && Fits(node.text)) return node.text;
    if (Fits(quoted)) return quoted;
    if (node.text.empty() && Fits("{}")) return "{}";
    if (Fits("[]")) return List(occurrences);
    return quoted;  // the final decode reports the mismatch
  }

  std::string List(const std::vector<Node>& occurrences) {
    path_.emplace_back(kElement);
    std::string out = "[";
    bool first = true;
    for (const Node& node : occurrences) {
      if (!first) out.push_back(',');
      first = false;
      out += node.leaf ? Leaf(node.text) : Object(node);
    }
    out.push_back(']');
    path_.pop_back();
    return out;
  }

  std::string Leaf(const std::string& text) {
    if (IsLiteral(text) && Fits(text)) return text;
    return json::Encode(text);
  }

  // Whether `value` decodes at the current place, everything else absent
  // (the first step is always a key of the root object).
  bool Fits(std::string_view value) const {
    std::string probe;
    for (const std::string& step : path_) {
      if (step.empty()) {
        probe.push_back('[');
      } else {
        probe.push_back('{');
        probe += step;
        probe.push_back(':');
      }
    }
    probe.append(value);
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) probe.push_back(it->empty() ? ']' : '}');
    return fits_(probe);
  }

  const FitTest& fits_;
  std::vector<std::string> path_;  // quoted keys; "" for a list element
};

// The local part of an XML name ("ns:item" -> "item").
std::string LocalName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.rfind(':');
  return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

const vyx::Error& kTooManyValues = vyx::Error::Sentinel("too many values in the body");

vyx::Error ReadElement(const pugi::xml_node& element, int depth, size_t* count, Node* out) {
  if (depth > kMaxXmlDepth) return vyx::Error::New("xml: elements nested too deep");
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) {
      if (++*count > kMaxValues) return kTooManyValues;
      Node node;
      if (vyx::Error e = ReadElement(child, depth + 1, count, &node)) return e;
      out->Member(LocalName(child.name())).push_back(std::move(node));
    } else if (out->leaf && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)) {
      out->text += child.value();
    }
  }
  if (!out->leaf) out->text.clear();
  return {};
}

}  // namespace

vyx::Result<std::string> FormToJson(const web::FormData& form, const FitTest& fits) {
  if (form.values.size() > kMaxValues) return kTooManyValues;
  Node root;
  root.leaf = false;
  for (const auto& [key, value] : form.values) {
    Node leaf;
    leaf.text = value;
    root.Member(key).push_back(std::move(leaf));
  }
  return Renderer(fits).Object(root);
}

vyx::Result<std::string> XmlToJson(std::string_view body, const FitTest& fits) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return vyx::Error::New(std::string("xml: ") + parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return vyx::Error::New("EOF");
  Node node;
  size_t count = 0;
  if (vyx::Error e = ReadElement(root, 1, &count, &node)) return e;
  node.leaf = false;  // a root holding only text fills nothing
  return Renderer(fits).Object(node);
}

}  // namespace body_detail
}  // namespace pylora::httphandler
