#include "common/json/toml.h"

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace pylora::json::detail {

namespace {

using Ordered = nlohmann::ordered_json;

bool EmitJson(Writer& w, const toml::node& node, std::string* error) {
  if (const auto* table = node.as_table()) {
    w.Raw('{');
    bool first = true;
    for (const auto& [key, value] : *table) {
      if (!first) w.Raw(',');
      first = false;
      w.String(key.str());
      w.Raw(':');
      if (!EmitJson(w, value, error)) return false;
    }
    w.Raw('}');
    return true;
  }
  if (const auto* array = node.as_array()) {
    w.Raw('[');
    bool first = true;
    for (const auto& value : *array) {
      if (!first) w.Raw(',');
      first = false;
      if (!EmitJson(w, value, error)) return false;
    }
    w.Raw(']');
    return true;
  }
  if (const auto* s = node.as_string()) {
    w.String(s->get());
  } else if (const auto* i = node.as_integer()) {
    w.Int(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    if (!std::isfinite(f->get())) {
      *error = "toml: nan and inf values are not supported";
      return false;
    }
    w.Float64(f->get());
  } else if (const auto* b = node.as_boolean()) {
    w.Bool(b->get());
  } else {
    // Dates and times are handed over in their TOML text.
    std::ostringstream text;
    if (const auto* d = node.as_date()) {
      text << d->get();
    } else if (const auto* t = node.as_time()) {
      text << t->get();
    } else if (const auto* dt = node.as_date_time()) {
      text << dt->get();
    }
    w.String(text.str());
  }
  return true;
}

void AppendQuoted(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void AppendKey(std::string& out, const std::string& key) {
  bool bare = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    bare = bare && ok;
  }
  if (bare) {
    out.append(key);
  } else {
    AppendQuoted(out, key);
  }
}

bool IsArrayOfTables(const Ordered& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

void AppendValue(std::string& out, const Ordered& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::string:
      AppendQuoted(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::detail::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return;
    case nlohmann::detail::value_t::number_integer:
      out.append(std::to_string(v.get<int64_t>()));
      return;
    case nlohmann::detail::value_t::number_unsigned:
      out.append(std::to_string(v.get<uint64_t>()));
      return;
    case nlohmann::detail::value_t::number_float: {
      Writer w(true);
      w.Float64(v.get<double>());
      out.append(w.Out());
      return;
    }
    case nlohmann::detail::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (e.is_null()) continue;
        if (!first) out.append(", ");
        first = false;
        AppendValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::detail::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (e.is_null()) continue;
        if (!first) out.append(", ");
        first = false;
        AppendKey(out, k);
        out.append(" = ");
        AppendValue(out, e);
      }
      out.push_back('}');
      return;
    }
    default:
      return;
  }
}

class TomlLayout {
 public:
  std::string Take() { return std::move(out_); }

  void Table(const Ordered& obj, std::vector<std::string>& path) {
    for (const auto& [k, v] : obj.items()) {
      if (v.is_null() || v.is_object() || IsArrayOfTables(v)) continue;
      Indent(path.size());
      AppendKey(out_, k);
      out_.append(" = ");
      AppendValue(out_, v);
      out_.push_back('\n');
    }
    for (const auto& [k, v] : obj.items()) {
      if (v.is_object()) {
        path.push_back(k);
        // Top-level tables are set apart by a blank line.
        if (path.size() == 1 && !out_.empty()) out_.push_back('\n');
        Indent(path.size() - 1);
        out_.push_back('[');
        JoinPath(path);
        out_.append("]\n");
        Table(v, path);
        path.pop_back();
      } else if (IsArrayOfTables(v)) {
        path.push_back(k);
        for (const auto& e : v) {
          if (!out_.empty()) out_.push_back('\n');
          Indent(path.size() - 1);
          out_.append("[[");
          JoinPath(path);
          out_.append("]]\n");
          Table(e, path);
        }
        path.pop_back();
      }
    }
  }

 private:
  void Indent(size_t levels) { out_.append(levels * 2, ' '); }
  void JoinPath(const std::vector<std::string>& path) {
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_.push_back('.');
      AppendKey(out_, path[i]);
    }
  }
  std::string out_;
};

}  // namespace

vyx::Result<std::string> TomlToJsonText(std::string_view toml) {
  toml::table table;
  try {
    table = toml::parse(toml);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return vyx::Error::New("toml: " + std::string(e.description()) + " (line " + std::to_string(where.line) +
                           ", column " + std::to_string(where.column) + ")");
  }
  Writer w;
  std::string error;
  if (!EmitJson(w, table, &error)) return vyx::Error::New(error);
  return std::move(w.Out());
}

vyx::Result<std::string> JsonTextToToml(const std::string& jsonText) {
  // Read by our own reader: a raw text may hold what the document parser
  // would throw on, such as a number beyond 64-bit float range.
  Ordered doc;
  if (vyx::Error err = Decode(jsonText, &doc)) return err;
  if (!doc.is_object()) return vyx::Error::New("toml: a document must be a table");
  TomlLayout layout;
  std::vector<std::string> path;
  layout.Table(doc, path);
  return layout.Take();
}

}  // namespace pylora::json::detail
