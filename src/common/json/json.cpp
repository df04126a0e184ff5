#include "common/json/json.h"

#include <cxxabi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace pylora::json {
namespace detail {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p, or 0 when it is not one.
int Utf8Length(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
    if (p[1] < lo || p[1] > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

std::string_view KindWord(Parser::Kind kind) {
  switch (kind) {
    case Parser::Kind::kObject:
      return "object";
    case Parser::Kind::kArray:
      return "array";
    case Parser::Kind::kString:
      return "string";
    case Parser::Kind::kNumber:
      return "number";
    case Parser::Kind::kTrue:
    case Parser::Kind::kFalse:
      return "bool";
    case Parser::Kind::kNull:
      return "null";
    default:
      return "value";
  }
}

// Decimal magnitude of a valid number token, to tell underflow from overflow.
bool IsUnderflow(std::string_view token) {
  size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  long intDigits = 0;
  long firstNonZero = -1;
  long index = 0;
  bool inFraction = false;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (!inFraction) ++intDigits;
    if (c != '0' && firstNonZero < 0) firstNonZero = index;
    ++index;
  }
  if (firstNonZero < 0) return true;
  long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    for (; i < token.size() && IsDigit(token[i]); ++i) {
      if (exponent < 1000000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return intDigits - 1 - firstNonZero + exponent < 0;
}

template <class F>
bool ParseFloatToken(std::string_view token, F* out) {
  F v{};
  auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
    *out = v;
    return true;
  }
  // Values too small for the type become zero, as the peers read them.
  if (r.ec == std::errc::result_out_of_range && IsUnderflow(token)) {
    *out = token.front() == '-' ? -F(0) : F(0);
    return true;
  }
  return false;
}

// Shortest round-trip text; exponent form only for tiny or huge magnitudes,
// with the exponent written without a leading zero ("1e-7", "1e+21").
template <class F>
void AppendShortest(std::string& out, F v, bool fixedForm) {
  F a = std::fabs(v);
  bool expo = false;
  if (!fixedForm && a != 0) expo = a < F(1e-6) || a >= F(1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (expo) {
    out.append(sci);
    size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out[n - 2] = out[n - 1];
      out.pop_back();
    }
    return;
  }
  // Rebuild the fixed form from the shortest digits: the fixed form of
  // to_chars prints every digit of a large float, not the shortest ones.
  size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  char digits[32];
  long len = 0;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[len++] = sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + i + (sci[i + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  long intLen = exponent + 1;
  if (intLen <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-intLen), '0');
    out.append(digits, static_cast<size_t>(len));
  } else if (intLen >= len) {
    out.append(digits, static_cast<size_t>(len));
    out.append(static_cast<size_t>(intLen - len), '0');
    if (fixedForm) out.append(".0");
  } else {
    out.append(digits, static_cast<size_t>(intLen));
    out.push_back('.');
    out.append(digits + intLen, static_cast<size_t>(len - intLen));
  }
}

template <class F>
std::string NonFiniteText(F v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

constexpr size_t kNone = static_cast<size_t>(-1);

// Where the values of a checked text are: each container with its members
// (objects: decoded key and value offset; arrays: value offsets). Scalars
// stay in the text and are read again when written.
struct TextIndex {
  struct Container {
    size_t begin;  // offset of '{' or '['
    bool object;
    size_t first;  // in members (objects) or elements (arrays)
    size_t count;
  };
  struct Member {
    size_t keyBegin;  // in keys
    size_t keyLength;
    size_t value;
  };
  std::vector<Container> containers;  // in text order
  std::vector<Member> members;
  std::vector<size_t> elements;
  std::string keys;

  std::string_view Key(size_t member) const {
    return std::string_view(keys).substr(members[member].keyBegin, members[member].keyLength);
  }
  const Container& ContainerAt(size_t offset) const {
    return *std::lower_bound(containers.begin(), containers.end(), offset,
                             [](const Container& c, size_t at) { return c.begin < at; });
  }
};

// First pass: checks one value and indexes it, without recursion.
bool IndexValue(Parser& p, NumberForm numbers, TextIndex* index, size_t* root) {
  using Kind = Parser::Kind;
  struct Open {
    size_t container;
    size_t pendingStart;  // its first entry in the pending lists
  };
  std::vector<Open> open;
  // Entries of the open containers, innermost last; moved to the index when
  // their container closes, so each container's entries end up together.
  std::vector<TextIndex::Member> members;
  std::vector<size_t> elements;
  std::string key;
  *root = kNone;
  for (bool more = true; more;) {
    Kind kind = p.Next();
    const size_t at = p.Offset();
    if (open.empty()) {
      *root = at;
    } else if (index->containers[open.back().container].object) {
      members.back().value = at;
    } else {
      elements.push_back(at);
    }
    switch (kind) {
      case Kind::kObject:
      case Kind::kArray: {
        const bool object = kind == Kind::kObject;
        if (!(object ? p.BeginObject() : p.BeginArray())) return false;
        open.push_back({index->containers.size(), object ? members.size() : elements.size()});
        index->containers.push_back({at, object, 0, 0});
        break;
      }
      case Kind::kNumber: {
        std::string_view token;
        if (!p.ReadNumber(&token)) return false;
        double d = 0;
        if (numbers == NumberForm::kFloat64 && !ParseFloat64(token, &d)) return p.NumberMismatch(token, "float64");
        break;
      }
      case Kind::kString:
      case Kind::kTrue:
      case Kind::kFalse:
      case Kind::kNull:
        if (!p.SkipValue()) return false;
        break;
      default:
        return p.Unexpected(kind, "");
    }
    // Close what ends here, then stop before the next member or element.
    more = false;
    while (!open.empty() && !more) {
      TextIndex::Container& c = index->containers[open.back().container];
      const size_t start = open.back().pendingStart;
      int r = c.object ? p.NextKey(&key) : p.NextElement();
      if (r < 0) return false;
      if (r == 1) {
        if (c.object) {
          members.push_back({index->keys.size(), key.size(), 0});
          index->keys += key;
        }
        more = true;
      } else if (c.object) {
        c.first = index->members.size();
        c.count = members.size() - start;
        index->members.insert(index->members.end(), members.begin() + static_cast<std::ptrdiff_t>(start),
                              members.end());
        members.resize(start);
        open.pop_back();
      } else {
        c.first = index->elements.size();
        c.count = elements.size() - start;
        index->elements.insert(index->elements.end(), elements.begin() + static_cast<std::ptrdiff_t>(start),
                               elements.end());
        elements.resize(start);
        open.pop_back();
      }
    }
  }
  return true;
}

// Writes the scalar at the start of text, checked before.
void WriteScalar(std::string_view text, Writer& w, NumberForm numbers, std::string& buffer) {
  using Kind = Parser::Kind;
  Parser p(text);
  switch (p.Next()) {
    case Kind::kString:
      p.ReadString(&buffer);
      w.String(buffer);
      return;
    case Kind::kNumber: {
      std::string_view token;
      p.ReadNumber(&token);
      if (numbers == NumberForm::kKeepText) {
        w.Raw(token);
      } else {
        double d = 0;
        ParseFloat64(token, &d);
        w.Float64(d);
      }
      return;
    }
    case Kind::kTrue:
      w.Bool(true);
      return;
    case Kind::kFalse:
      w.Bool(false);
      return;
    default:
      w.Null();
      return;
  }
}

// Re-encodes one value with object members sorted (a repeated key keeps its
// last value). Every member is written once, straight into w, whatever its
// depth: the text is checked and indexed first, then written in key order.
bool TranscribeSorted(Parser& p, Writer& w, NumberForm numbers) {
  TextIndex index;
  size_t root = kNone;
  if (!IndexValue(p, numbers, &index, &root)) return false;
  const std::string_view text = p.Text();
  w.Out().reserve(w.Out().size() + text.size());

  struct Frame {
    const TextIndex::Container* container;
    size_t orderBegin;  // objects: their members in writing order, in `order`
    size_t orderEnd;
    size_t next;
  };
  std::vector<Frame> stack;
  std::vector<size_t> order;
  std::string buffer;
  // Writes the value at offset `at`; a container is opened and left on the stack.
  auto writeAt = [&](size_t at) {
    if (text[at] != '{' && text[at] != '[') {
      WriteScalar(text.substr(at), w, numbers, buffer);
      return;
    }
    const TextIndex::Container& c = index.ContainerAt(at);
    Frame f{&c, order.size(), order.size(), 0};
    if (c.object) {
      for (size_t i = 0; i < c.count; ++i) order.push_back(c.first + i);
      auto begin = order.begin() + static_cast<std::ptrdiff_t>(f.orderBegin);
      // Ties broken by text order: stable without the buffer stable_sort takes.
      std::sort(begin, order.end(), [&](size_t a, size_t b) {
        int byKey = index.Key(a).compare(index.Key(b));
        return byKey != 0 ? byKey < 0 : a < b;
      });
      // Of a run of equal keys only the last, the one read last, is kept.
      auto last = std::unique(std::make_reverse_iterator(order.end()), std::make_reverse_iterator(begin),
                              [&](size_t a, size_t b) { return index.Key(a) == index.Key(b); });
      order.erase(begin, last.base());
      f.orderEnd = order.size();
      w.Raw('{');
    } else {
      w.Raw('[');
    }
    stack.push_back(f);
  };

  writeAt(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const TextIndex::Container& c = *f.container;
    const size_t count = c.object ? f.orderEnd - f.orderBegin : c.count;
    if (f.next == count) {
      w.Raw(c.object ? '}' : ']');
      order.resize(f.orderBegin);
      stack.pop_back();
      continue;
    }
    if (f.next > 0) w.Raw(',');
    const size_t i = f.next++;
    if (c.object) {
      const size_t member = order[f.orderBegin + i];
      w.String(index.Key(member));
      w.Raw(':');
      writeAt(index.members[member].value);
    } else {
      writeAt(index.elements[c.first + i]);
    }
  }
  return true;
}

// Appends a valid JSON text without the whitespace between its tokens.
// String contents stay byte for byte, except the characters that must not
// reach HTML or JavaScript unescaped.
void AppendCompact(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  auto flush = [&](size_t end) {
    if (end > run) out.append(text.data() + run, end - run);
  };
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      if (IsSpace(static_cast<char>(c))) {
        flush(i);
        run = i + 1;
      } else if (c == '"') {
        inString = true;
      }
      continue;
    }
    if (c == '\\') {
      ++i;  // the escaped character is ASCII and stays as written
    } else if (c == '"') {
      inString = false;
    } else if (c == '<' || c == '>' || c == '&') {
      flush(i);
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      run = i + 1;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
      run = i + 1;
    }
  }
  flush(text.size());
}

template <class J>
void WriteAny(Writer& w, const J& root) {
  using T = nlohmann::detail::value_t;
  // Containers being written, each with its members in writing order; kept
  // on the heap, as a document may be deep.
  struct Frame {
    bool object;
    std::vector<std::pair<const std::string*, const J*>> members;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  for (const J* v = &root; v != nullptr;) {
    switch (v->type()) {
      case T::boolean:
        w.Bool(v->template get<bool>());
        break;
      case T::number_integer:
        w.Int(v->template get<int64_t>());
        break;
      case T::number_unsigned:
        w.Int(v->template get<uint64_t>());
        break;
      case T::number_float:
        w.Float64(v->template get<double>());
        break;
      case T::string:
        w.String(v->template get_ref<const std::string&>());
        break;
      case T::binary: {
        w.Raw('[');
        bool first = true;
        for (uint8_t b : v->get_binary()) {
          if (!first) w.Raw(',');
          first = false;
          w.Int(b);
        }
        w.Raw(']');
        break;
      }
      case T::array: {
        Frame f{false, {}};
        f.members.reserve(v->size());
        for (const auto& e : *v) f.members.emplace_back(nullptr, &e);
        w.Raw('[');
        stack.push_back(std::move(f));
        break;
      }
      case T::object: {
        Frame f{true, {}};
        f.members.reserve(v->size());
        for (auto it = v->begin(); it != v->end(); ++it) f.members.emplace_back(&it.key(), &it.value());
        if constexpr (!std::is_same_v<J, nlohmann::json>) {
          std::sort(f.members.begin(), f.members.end(),
                    [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        w.Raw('{');
        stack.push_back(std::move(f));
        break;
      }
      default:
        w.Null();
        break;
    }
    v = nullptr;
    while (!stack.empty() && v == nullptr) {
      Frame& f = stack.back();
      if (f.next == f.members.size()) {
        w.Raw(f.object ? '}' : ']');
        stack.pop_back();
        continue;
      }
      if (f.next > 0) w.Raw(',');
      const auto& [k, e] = f.members[f.next++];
      if (k != nullptr) {
        w.String(*k);
        w.Raw(':');
      }
      v = e;
    }
  }
}

// A number as the document parser keeps it: integers that fit 64 bits
// exactly, others as 64-bit floats. False when out of float range.
template <class J>
bool SetNumber(std::string_view token, J* slot) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    if (token.front() == '-') {
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        *slot = v;
        return true;
      }
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        *slot = v;
        return true;
      }
    }
  }
  double d = 0;
  if (!ParseFloat64(token, &d)) return false;
  *slot = d;
  return true;
}

// Builds a document straight from the parser, without recursion; broken
// UTF-8 reads as U+FFFD and a repeated key keeps its last value, as the
// string reader and the document parser have it.
template <class J>
bool ReadAny(Parser& p, J* out) {
  using Kind = Parser::Kind;
  if (p.Next() == Kind::kNull) return p.ConsumeNull();
  J root;
  std::vector<J*> open;
  std::string text;
  for (J* slot = &root; slot != nullptr;) {
    Kind kind = p.Next();
    switch (kind) {
      case Kind::kObject:
        if (!p.BeginObject()) return false;
        *slot = J::object();
        open.push_back(slot);
        break;
      case Kind::kArray:
        if (!p.BeginArray()) return false;
        *slot = J::array();
        open.push_back(slot);
        break;
      case Kind::kString:
        if (!p.ReadString(&text)) return false;
        *slot = std::move(text);
        break;
      case Kind::kNumber: {
        std::string_view token;
        if (!p.ReadNumber(&token)) return false;
        if (!SetNumber(token, slot)) return p.NumberMismatch(token, "float64");
        break;
      }
      case Kind::kTrue:
      case Kind::kFalse: {
        bool b = false;
        if (!p.ReadBool(&b)) return false;
        *slot = b;
        break;
      }
      case Kind::kNull:
        if (!p.ConsumeNull()) return false;
        *slot = nullptr;
        break;
      default:
        return p.Unexpected(kind, "");
    }
    // Only the innermost open container grows, so pointers to the open ones
    // stay valid.
    slot = nullptr;
    while (!open.empty() && slot == nullptr) {
      J* top = open.back();
      int r = top->is_object() ? p.NextKey(&text) : p.NextElement();
      if (r < 0) return false;
      if (r == 0) {
        open.pop_back();
      } else if (top->is_object()) {
        slot = &(*top)[text];
      } else {
        top->push_back(J());
        slot = &top->back();
      }
    }
  }
  *out = std::move(root);
  return true;
}

}  // namespace

std::string Demangle(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return result;
}

// ---- Parser ------------------------------------------------------------------

Parser::Parser(std::string_view text, std::string_view prefix) : text_(text), prefix_(prefix) {}

void Parser::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

Parser::Kind Parser::Next() {
  SkipSpace();
  if (pos_ >= text_.size()) return Kind::kEnd;
  switch (text_[pos_]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      return Kind::kTrue;
    case 'f':
      return Kind::kFalse;
    case 'n':
      return Kind::kNull;
    default:
      return text_[pos_] == '-' || IsDigit(text_[pos_]) ? Kind::kNumber : Kind::kInvalid;
  }
}

bool Parser::Syntax(std::string text) {
  if (failed_) return false;
  failed_ = true;
  typeError_ = false;
  message_ = std::move(text);
  return false;
}

bool Parser::EndOfInput() { return Syntax(stream_ ? "unexpected EOF" : "unexpected end of JSON input"); }

bool Parser::SyntaxAt(std::string_view context) {
  if (pos_ >= text_.size()) return EndOfInput();
  return Syntax("invalid character " + QuoteChar(text_[pos_]) + " " + std::string(context));
}

bool Parser::Literal(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i >= text_.size()) {
      pos_ += i;
      return EndOfInput();
    }
    if (text_[pos_ + i] != word[i]) {
      pos_ += i;
      return SyntaxAt("in literal " + std::string(word) + " (expecting " + QuoteChar(word[i]) + ")");
    }
  }
  pos_ += word.size();
  return true;
}

bool Parser::ConsumeNull() { return Literal("null"); }

bool Parser::ReadBool(bool* out) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    if (!Literal("true")) return false;
    *out = true;
    return true;
  }
  if (!Literal("false")) return false;
  *out = false;
  return true;
}

bool Parser::ReadNumber(std::string_view* token) {
  SkipSpace();
  size_t start = pos_;
  auto at = [&](size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  if (at(pos_) == '-') ++pos_;
  if (at(pos_) == '0') {
    ++pos_;
  } else if (IsDigit(at(pos_))) {
    while (IsDigit(at(pos_))) ++pos_;
  } else {
    return SyntaxAt("in numeric literal");
  }
  if (at(pos_) == '.') {
    ++pos_;
    if (!IsDigit(at(pos_))) return SyntaxAt("after decimal point in numeric literal");
    while (IsDigit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!IsDigit(at(pos_))) return SyntaxAt("in exponent of numeric literal");
    while (IsDigit(at(pos_))) ++pos_;
  }
  *token = text_.substr(start, pos_ - start);
  return true;
}

bool Parser::ReadString(std::string* out) {
  SkipSpace();
  out->clear();
  return ScanString(out);
}

// Reads a string at pos_ into out (skips it when out is null). Broken UTF-8
// and lone surrogates become U+FFFD.
bool Parser::ScanString(std::string* out) {
  if (pos_ >= text_.size() || text_[pos_] != '"') return SyntaxAt("looking for beginning of value");
  ++pos_;
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  size_t run = pos_;
  auto flush = [&]() {
    if (out != nullptr && pos_ > run) out->append(text_.data() + run, pos_ - run);
  };
  while (pos_ < n) {
    unsigned char c = data[pos_];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    if (c == '"') {
      flush();
      ++pos_;
      return true;
    }
    if (c < 0x20) return SyntaxAt("in string literal");
    if (c >= 0x80) {
      int len = Utf8Length(data + pos_, n - pos_);
      if (len > 0) {
        pos_ += static_cast<size_t>(len);
        continue;
      }
      flush();
      if (out != nullptr) out->append(kReplacement);
      ++pos_;
      run = pos_;
      continue;
    }
    // backslash
    flush();
    ++pos_;
    if (pos_ >= n) return EndOfInput();
    char e = text_[pos_];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return SyntaxAt("in string escape code");
    }
    if (simple != 0) {
      if (out != nullptr) out->push_back(simple);
      ++pos_;
      run = pos_;
      continue;
    }
    auto hex4 = [&](size_t at, uint32_t* cp) -> bool {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) {
        if (at + i >= n) {
          pos_ = at + i;
          return EndOfInput();
        }
        int h = HexValue(text_[at + i]);
        if (h < 0) {
          pos_ = at + i;
          return SyntaxAt("in \\u hexadecimal character escape");
        }
        v = v * 16 + static_cast<uint32_t>(h);
      }
      *cp = v;
      return true;
    };
    uint32_t cp = 0;
    if (!hex4(pos_ + 1, &cp)) return false;
    pos_ += 5;
    if (cp >= 0xD800 && cp < 0xDC00) {
      uint32_t low = 0;
      if (pos_ + 1 < n && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
        if (!hex4(pos_ + 2, &low)) return false;
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        } else {
          cp = 0xFFFD;
        }
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (out != nullptr) AppendUtf8(out, cp);
    run = pos_;
  }
  return EndOfInput();
}

bool Parser::Enter(bool isObject) {
  if (open_.size() >= kMaxDepth) return Syntax("exceeded max depth of " + std::to_string(kMaxDepth));
  ++pos_;
  open_.push_back({isObject, true});
  return true;
}

bool Parser::BeginObject() {
  SkipSpace();
  return Enter(true);
}

bool Parser::BeginArray() {
  SkipSpace();
  return Enter(false);
}

int Parser::NextKey(std::string* key) {
  SkipSpace();
  if (pos_ >= text_.size()) return EndOfInput(), -1;
  Open& top = open_.back();
  if (text_[pos_] == '}') {
    ++pos_;
    open_.pop_back();
    return 0;
  }
  if (!top.first) {
    if (text_[pos_] != ',') return SyntaxAt("after object key:value pair"), -1;
    ++pos_;
    SkipSpace();
  }
  top.first = false;
  if (pos_ >= text_.size()) return EndOfInput(), -1;
  if (text_[pos_] != '"') return SyntaxAt("looking for beginning of object key string"), -1;
  key->clear();
  if (!ScanString(key)) return -1;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return SyntaxAt("after object key"), -1;
  ++pos_;
  return 1;
}

int Parser::NextElement() {
  SkipSpace();
  if (pos_ >= text_.size()) return EndOfInput(), -1;
  Open& top = open_.back();
  if (text_[pos_] == ']') {
    ++pos_;
    open_.pop_back();
    return 0;
  }
  if (!top.first) {
    if (text_[pos_] != ',') return SyntaxAt("after array element"), -1;
    ++pos_;
  }
  top.first = false;
  return 1;
}

bool Parser::SkipValue() {
  const size_t level = open_.size();
  bool needValue = true;
  for (;;) {
    if (needValue) {
      Kind kind = Next();
      switch (kind) {
        case Kind::kObject: {
          if (!BeginObject()) return false;
          int r = NextKey(&skipKey_);
          if (r < 0) return false;
          needValue = r == 1;
          if (needValue) continue;
          break;
        }
        case Kind::kArray: {
          if (!BeginArray()) return false;
          int r = NextElement();
          if (r < 0) return false;
          needValue = r == 1;
          if (needValue) continue;
          break;
        }
        case Kind::kString:
          if (!ScanString(nullptr)) return false;
          break;
        case Kind::kNumber: {
          std::string_view token;
          if (!ReadNumber(&token)) return false;
          break;
        }
        case Kind::kTrue:
          if (!Literal("true")) return false;
          break;
        case Kind::kFalse:
          if (!Literal("false")) return false;
          break;
        case Kind::kNull:
          if (!Literal("null")) return false;
          break;
        default:
          return Unexpected(kind, "");
      }
      needValue = false;
    }
    if (open_.size() == level) return true;
    int r = open_.back().object ? NextKey(&skipKey_) : NextElement();
    if (r < 0) return false;
    needValue = r == 1;
  }
}

bool Parser::CaptureValue(std::string_view* raw) {
  SkipSpace();
  size_t start = pos_;
  if (!SkipValue()) return false;
  *raw = text_.substr(start, pos_ - start);
  return true;
}

bool Parser::Unexpected(Kind found, const std::string& typeName) {
  if (found == Kind::kEnd) return EndOfInput();
  if (found == Kind::kInvalid) return SyntaxAt("looking for beginning of value");
  if (failed_) return false;
  failed_ = true;
  typeError_ = true;
  message_ = std::string(KindWord(found));
  typeName_ = typeName;
  return false;
}

bool Parser::NumberMismatch(std::string_view token, const std::string& typeName) {
  if (failed_) return false;
  failed_ = true;
  typeError_ = true;
  message_ = "number " + std::string(token);
  typeName_ = typeName;
  return false;
}

bool Parser::Fail(std::string text) {
  if (failed_) return false;
  failed_ = true;
  typeError_ = true;
  message_ = std::move(text);
  typeName_.clear();
  return false;
}

void Parser::AddPathKey(std::string_view key) {
  if (typeError_) pathRev_.emplace_back(key);
}

void Parser::AddPathIndex(std::size_t index) {
  if (typeError_) pathRev_.push_back("[" + std::to_string(index) + "]");
}

bool Parser::Finish() {
  SkipSpace();
  if (pos_ < text_.size()) return SyntaxAt("after top-level value");
  return true;
}

vyx::Error Parser::TakeError(bool wholeText) {
  if (!typeError_) return vyx::Error::New(message_);
  // A syntax error anywhere in the text outranks the type error.
  Parser check(text_, prefix_);
  check.stream_ = stream_;
  if (!check.SkipValue() || (wholeText && !check.Finish())) return vyx::Error::New(check.message_);
  std::string path;
  for (auto it = pathRev_.rbegin(); it != pathRev_.rend(); ++it) {
    if (!path.empty() && (*it)[0] != '[') path.push_back('.');
    path += *it;
  }
  std::string where = path.empty() ? "value" : "field " + path;
  if (typeName_.empty()) {
    // A failure of its own kind (such as bad base64).
    return vyx::Error::New(std::string(prefix_) + ": " + message_ + (path.empty() ? "" : " in " + where));
  }
  return vyx::Error::New(std::string(prefix_) + ": cannot unmarshal " + message_ + " into " + where + " of type " +
                         typeName_);
}

// ---- Writer ------------------------------------------------------------------

void Writer::Fail(std::string text) {
  if (failure_.empty()) failure_ = std::move(text);
}

void Writer::Float32(float v) {
  if (!std::isfinite(v)) {
    Fail("json: unsupported value: " + NonFiniteText(v));
    Null();
    return;
  }
  AppendShortest(out_, v, fixedFloats_);
}

void Writer::Float64(double v) {
  if (!std::isfinite(v)) {
    Fail("json: unsupported value: " + NonFiniteText(v));
    Null();
    return;
  }
  AppendShortest(out_, v, fixedFloats_);
}

void Writer::String(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out_.push_back('"');
  size_t run = 0;
  size_t i = 0;
  auto flush = [&]() {
    if (i > run) out_.append(s.data() + run, i - run);
  };
  while (i < n) {
    unsigned char c = data[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\r':
          out_.append("\\r");
          break;
        case '\t':
          out_.append("\\t");
          break;
        default:
          out_.append("\\u00");
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0xF]);
          break;
      }
      ++i;
      run = i;
      continue;
    }
    int len = Utf8Length(data + i, n - i);
    if (len == 0) {
      flush();
      out_.append("\\ufffd");
      ++i;
      run = i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (len == 3 && c == 0xE2 && data[i + 1] == 0x80 && (data[i + 2] == 0xA8 || data[i + 2] == 0xA9)) {
      flush();
      out_.append(data[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      run = i;
      continue;
    }
    i += static_cast<size_t>(len);
  }
  flush();
  out_.push_back('"');
}

void Writer::RawJson(std::string_view text) {
  Parser p(text);
  if (p.SkipValue() && p.Finish()) {
    AppendCompact(out_, text);
    return;
  }
  Null();
  Fail("json: invalid raw JSON: " + p.TakeError().Text());
}

bool ParseFloat32(std::string_view token, float* out) { return ParseFloatToken(token, out); }
bool ParseFloat64(std::string_view token, double* out) { return ParseFloatToken(token, out); }

// ---- base64 -----------------------------------------------------------------

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> Base64Table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kBase64Value = Base64Table();

int Base64Value(char c) { return kBase64Value[static_cast<unsigned char>(c)]; }

// Decodes into `dst`, which has room for text.size() / 4 * 3 + 3 bytes;
// false for text that is no base64.
bool DecodeBase64Into(std::string_view text, char* dst, size_t* written) {
  size_t o = 0;
  auto put3 = [&](uint32_t v) {
    dst[o] = static_cast<char>(v >> 16);
    dst[o + 1] = static_cast<char>(v >> 8);
    dst[o + 2] = static_cast<char>(v);
    o += 3;
  };
  uint32_t quad[4];
  int got = 0, pad = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Whole quanta without line ends or padding, the common case.
    if (got == 0 && pad == 0 && end - p >= 4) {
      int8_t a = kBase64Value[static_cast<unsigned char>(p[0])], b = kBase64Value[static_cast<unsigned char>(p[1])],
             c = kBase64Value[static_cast<unsigned char>(p[2])], d = kBase64Value[static_cast<unsigned char>(p[3])];
      if ((a | b | c | d) >= 0) {
        put3((uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d));
        p += 4;
        continue;
      }
    }
    char ch = *p++;
    if (ch == '\r' || ch == '\n') continue;
    if (pad > 0 || ch == '=') {
      // Padding ends the last quantum, after at least two symbols.
      if (ch != '=' || got < 2 || got + ++pad > 4) return false;
      continue;
    }
    int8_t d = kBase64Value[static_cast<unsigned char>(ch)];
    if (d < 0) return false;
    quad[got++] = static_cast<uint32_t>(d);
    if (got == 4) {
      put3((quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3]);
      got = 0;
    }
  }
  if (pad > 0 ? got + pad != 4 : got != 0) return false;
  if (got >= 2) {
    uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (got > 2 ? quad[2] << 6 : 0);
    dst[o++] = static_cast<char>(v >> 16);
    if (got == 3) dst[o++] = static_cast<char>(v >> 8);
  }
  *written = o;
  return true;
}

// The slow road, taken only for text that is no base64: the bytes before the
// fault, and the fault's place in the peers' words.
std::string DecodeBase64Fault(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<std::pair<char, size_t>> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') chars.emplace_back(text[i], i);
  }
  auto bad = [](size_t at) { return "illegal base64 data at input byte " + std::to_string(at); };
  for (size_t q = 0; q < chars.size(); q += 4) {
    if (q + 4 > chars.size()) return bad(text.size());
    uint32_t v = 0;
    int got = 0;
    for (size_t j = 0; j < 4; ++j) {
      auto [c, at] = chars[q + j];
      if (c == '=') {
        // Padding only at the end of the last quantum, after two symbols.
        bool ok = j >= 2 && q + 4 == chars.size() && (j == 3 || chars[q + 3].first == '=');
        if (!ok) return bad(at);
        break;
      }
      int d = Base64Value(c);
      if (d < 0) return bad(at);
      v |= static_cast<uint32_t>(d) << (18 - 6 * j);
      ++got;
    }
    out->push_back(static_cast<uint8_t>(v >> 16));
    if (got >= 3) out->push_back(static_cast<uint8_t>(v >> 8));
    if (got == 4) out->push_back(static_cast<uint8_t>(v));
  }
  return {};
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o] = kBase64[v >> 18];
    out[o + 1] = kBase64[(v >> 12) & 63];
    out[o + 2] = kBase64[(v >> 6) & 63];
    out[o + 3] = kBase64[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
    out[o] = kBase64[v >> 18];
    out[o + 1] = kBase64[(v >> 12) & 63];
    if (i + 1 < n) out[o + 2] = kBase64[(v >> 6) & 63];
  }
  return out;
}

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  // Line breaks are ignored, as in the peers' decoder.
  out->resize(text.size() / 4 * 3 + 3);
  size_t written = 0;
  if (DecodeBase64Into(text, reinterpret_cast<char*>(out->data()), &written)) {
    out->resize(written);
    return {};
  }
  return DecodeBase64Fault(text, out);
}

bool Base64Decode(std::string_view text, std::string* out) {
  out->resize(text.size() / 4 * 3 + 3);
  size_t written = 0;
  if (!DecodeBase64Into(text, out->data(), &written)) return false;
  out->resize(written);
  return true;
}

// ---- Records ------------------------------------------------------------------

namespace {
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

RecordTable::RecordTable(std::vector<FieldEntry> entries) {
  // A field of an embedded record is hidden by a shallower field of the same
  // name; of two at the same depth the first declared wins.
  for (size_t i = 0; i < entries.size(); ++i) {
    bool hidden = false;
    for (size_t j = 0; j < entries.size() && !hidden; ++j) {
      if (i == j || entries[j].name != entries[i].name) continue;
      hidden = entries[j].depth < entries[i].depth || (entries[j].depth == entries[i].depth && j < i);
    }
    if (hidden) continue;
    FieldEntry e = entries[i];
    Writer key;
    key.String(e.name);
    key.Raw(':');
    e.keyText = std::move(key.Out());
    fields_.push_back(std::move(e));
  }
}

int RecordTable::Find(std::string_view key) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (EqualFold(fields_[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

std::string WriteDom(const nlohmann::json& value) {
  Writer w;
  WriteAny(w, value);
  return std::move(w.Out());
}

std::string WriteDom(const nlohmann::ordered_json& value) {
  Writer w;
  WriteAny(w, value);
  return std::move(w.Out());
}

}  // namespace detail

// ---- Codecs defined here --------------------------------------------------------

using detail::Parser;
using detail::Writer;

bool Codec<bool>::Read(Parser& p, bool* out) {
  auto kind = p.Next();
  if (kind == Parser::Kind::kNull) return p.ConsumeNull();
  if (kind != Parser::Kind::kTrue && kind != Parser::Kind::kFalse) return p.Unexpected(kind, TypeName());
  return p.ReadBool(out);
}

bool Codec<float>::Read(Parser& p, float* out) {
  auto kind = p.Next();
  if (kind == Parser::Kind::kNull) return p.ConsumeNull();
  if (kind != Parser::Kind::kNumber) return p.Unexpected(kind, TypeName());
  std::string_view token;
  if (!p.ReadNumber(&token)) return false;
  if (!detail::ParseFloat32(token, out)) return p.NumberMismatch(token, TypeName());
  return true;
}

bool Codec<double>::Read(Parser& p, double* out) {
  auto kind = p.Next();
  if (kind == Parser::Kind::kNull) return p.ConsumeNull();
  if (kind != Parser::Kind::kNumber) return p.Unexpected(kind, TypeName());
  std::string_view token;
  if (!p.ReadNumber(&token)) return false;
  if (!detail::ParseFloat64(token, out)) return p.NumberMismatch(token, TypeName());
  return true;
}

bool Codec<std::string>::Read(Parser& p, std::string* out) {
  auto kind = p.Next();
  if (kind == Parser::Kind::kNull) return p.ConsumeNull();
  if (kind != Parser::Kind::kString) return p.Unexpected(kind, TypeName());
  return p.ReadString(out);
}

bool Codec<nlohmann::json>::Read(Parser& p, nlohmann::json* out) { return detail::ReadAny(p, out); }
void Codec<nlohmann::json>::Write(Writer& w, const nlohmann::json& v) { detail::WriteAny(w, v); }
bool Codec<nlohmann::ordered_json>::Read(Parser& p, nlohmann::ordered_json* out) { return detail::ReadAny(p, out); }
void Codec<nlohmann::ordered_json>::Write(Writer& w, const nlohmann::ordered_json& v) { detail::WriteAny(w, v); }

bool Codec<RawMessage>::Read(Parser& p, RawMessage* out) {
  // Kept as received, null included: the text is the value.
  std::string_view raw;
  if (!p.CaptureValue(&raw)) return false;
  out->text.assign(raw);
  return true;
}

void Codec<RawMessage>::Write(Writer& w, const RawMessage& v) {
  if (v.text.empty()) {
    w.Null();
  } else {
    w.RawJson(v.text);
  }
}

bool Codec<Base64Bytes>::Read(Parser& p, Base64Bytes* out) { return Codec<std::vector<uint8_t>>::Read(p, &out->bytes); }

void Codec<Base64Bytes>::Write(Writer& w, const Base64Bytes& v) { w.String(detail::Base64Encode(v.bytes)); }

vyx::Result<std::string> Reencode(std::string_view text, NumberForm numbers) {
  Parser p(text);
  Writer w;
  if (!detail::TranscribeSorted(p, w, numbers) || !p.Finish()) return p.TakeError();
  return std::move(w.Out());
}

}  // namespace pylora::json
