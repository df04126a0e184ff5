// JSON binding: every record declares its fields once, and that list drives
// reading and writing with the rules the peers expect (DESIGN.md section 5).
//
//   struct Device {
//     std::string ip;
//     uint16_t port = 0;
//     std::optional<std::vector<std::string>> dns;
//     bool operator==(const Device&) const = default;
//     static constexpr auto JsonFields() {
//       using namespace pylora::json;
//       return Fields(Field("ip", &Device::ip), Field("apiPort", &Device::port), Field("dns", &Device::dns));
//     }
//   };
//
// A type that cannot be edited gets its list from a specialisation:
//   template <> struct pylora::json::FieldList<Foreign> {
//     static constexpr auto Get() { return Fields(Field("a", &Foreign::a)); }
//   };
//
// Reading: a key matches its field exactly, else ASCII case-insensitively;
// unknown keys are skipped; null leaves a field as it is; a value of the wrong
// kind or out of range fails the whole decode and leaves the target untouched.
// Writing: every field in declaration order; optional and Box write null when
// empty; map keys in ascending order of their text; <, >, & escaped.
// Pointer-like fields are Box<T> or std::optional<T>, which copy their
// object; std::shared_ptr has no JSON form, as a copied record would share it.
// No function of this layer throws on bad input: failures come back as errors.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::json {

// Deepest nesting of objects and arrays that is read; deeper input is
// refused, so that no reader or writer needs much stack.
inline constexpr std::size_t kMaxDepth = 1000;

// A JSON value kept as the exact text it was read from, written back as it
// is: only whitespace outside strings is dropped, and <, >, &, U+2028 and
// U+2029 in strings are escaped. Empty text means none and is written as
// null.
struct RawMessage {
  std::string text;
  bool operator==(const RawMessage&) const = default;
};

// Bytes read from and written as standard base64 text (an array of numbers
// is also accepted when reading).
struct Base64Bytes {
  std::vector<uint8_t> bytes;
  bool operator==(const Base64Bytes&) const = default;
};

// ---- Field declarations ---------------------------------------------------

template <class Owner, class M>
struct FieldDecl {
  std::string_view name;
  M Owner::*member;
};

// A record member whose own fields appear directly in the enclosing object.
template <class Owner, class M>
struct EmbedDecl {
  M Owner::*member;
};

// A base class whose fields appear directly in the derived record's object.
template <class Base>
struct EmbedBaseDecl {};

template <class Owner, class M>
constexpr FieldDecl<Owner, M> Field(std::string_view name, M Owner::*member) {
  return {name, member};
}
template <class Owner, class M>
constexpr EmbedDecl<Owner, M> Embed(M Owner::*member) {
  return {member};
}
template <class Base>
constexpr EmbedBaseDecl<Base> EmbedBase() {
  return {};
}

// A field list: one slot per declaration, reached by index without the
// recursion of std::tuple, which costs a large record minutes to compile.
template <std::size_t I, class Decl>
struct FieldSlot {
  Decl decl;
};
template <class Indices, class... Decls>
struct FieldSet;
template <std::size_t... I, class... Decls>
struct FieldSet<std::index_sequence<I...>, Decls...> : FieldSlot<I, Decls>... {
  constexpr explicit FieldSet(Decls... decls) : FieldSlot<I, Decls>{decls}... {}
};

template <class... Decls>
constexpr FieldSet<std::index_sequence_for<Decls...>, Decls...> Fields(Decls... decls) {
  return FieldSet<std::index_sequence_for<Decls...>, Decls...>(decls...);
}

// Field list of a type declared outside it: specialise with
// `static constexpr auto Get()`.
template <class T>
struct FieldList;

template <class T>
concept HasMemberFields = requires { T::JsonFields(); };
template <class T>
concept HasExternalFields = requires { FieldList<T>::Get(); };
template <class T>
concept Record = HasMemberFields<T> || HasExternalFields<T>;

template <Record T>
constexpr auto FieldsOf() {
  if constexpr (HasMemberFields<T>) {
    return T::JsonFields();
  } else {
    return FieldList<T>::Get();
  }
}

namespace detail {

std::string Demangle(const std::type_info& type);

// Pull parser over one JSON text. Codecs read straight from it, so no
// document tree is built, however large the input.
class Parser {
 public:
  enum class Kind { kEnd, kInvalid, kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

  explicit Parser(std::string_view text, std::string_view prefix = "json");
  // End of input in the middle of a value reads "unexpected EOF", as a
  // stream reader reports it, in place of "unexpected end of JSON input".
  void SetStreamMode() { stream_ = true; }

  // Skips whitespace and tells the kind of the next value without reading it.
  Kind Next();
  bool ConsumeNull();
  bool ReadBool(bool* out);
  bool ReadNumber(std::string_view* token);
  bool ReadString(std::string* out);
  bool SkipValue();
  // Skips the next value and gives its exact text.
  bool CaptureValue(std::string_view* raw);

  bool BeginObject();
  // 1: a member follows (its key read, the colon consumed); 0: the object
  // ended; -1: failure.
  int NextKey(std::string* key);
  bool BeginArray();
  // 1: an element follows; 0: the array ended; -1: failure.
  int NextElement();

  // Failures; each returns false so codecs can `return p.Xxx(...)`.
  bool Unexpected(Kind found, const std::string& typeName);
  bool NumberMismatch(std::string_view token, const std::string& typeName);
  bool Fail(std::string text);
  void AddPathKey(std::string_view key);
  void AddPathIndex(std::size_t index);

  // After the value: only whitespace may follow.
  bool Finish();
  size_t Offset() const { return pos_; }
  std::string_view Text() const { return text_; }
  bool failed() const { return failed_; }
  // The failure as an error; a type error in a text that is not valid JSON
  // is reported as the syntax error, which comes first.
  vyx::Error TakeError(bool wholeText = true);

  std::string& KeyBuffer() { return keyBuffer_; }

 private:
  bool Syntax(std::string text);
  bool SyntaxAt(std::string_view context);
  bool EndOfInput();
  bool Literal(std::string_view word);
  bool ScanString(std::string* out);
  void SkipSpace();
  bool Enter(bool isObject);

  std::string_view text_;
  std::string_view prefix_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  bool typeError_ = false;
  bool stream_ = false;
  std::string message_;  // the whole text, or for a type error the value found
  std::string typeName_;
  std::vector<std::string> pathRev_;
  std::string keyBuffer_;
  std::string skipKey_;
  // One entry per open object or array: is it an object, is the next member
  // its first.
  struct Open {
    bool object;
    bool first;
  };
  std::vector<Open> open_;
};

// Writes compact JSON text.
class Writer {
 public:
  // fixedFloats: floats never in exponent form, and whole ones with ".0".
  explicit Writer(bool fixedFloats = false) : fixedFloats_(fixedFloats) {}

  std::string& Out() { return out_; }
  void Raw(std::string_view text) { out_.append(text); }
  void Raw(char c) { out_.push_back(c); }
  void Null() { out_.append("null"); }
  void Bool(bool v) { out_.append(v ? "true" : "false"); }
  template <class I>
  void Int(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void Float32(float v);
  void Float64(double v);
  void String(std::string_view text);
  // A raw JSON text, compacted with its strings kept byte for byte (only
  // the HTML and line separator characters escaped); an invalid one fails
  // the encoding.
  void RawJson(std::string_view text);
  // An unsupported value (NaN, infinity, invalid raw text): null is written
  // in its place and the first such failure is kept.
  void Fail(std::string text);
  const std::string& failure() const { return failure_; }

 private:
  std::string out_;
  std::string failure_;
  bool fixedFloats_;
};

bool ParseFloat32(std::string_view token, float* out);
bool ParseFloat64(std::string_view token, double* out);
// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(const std::vector<uint8_t>& bytes);
// Standard base64 with padding; line ends are skipped. Empty error text on
// success; on failure the text names the first bad input byte.
std::string Base64Decode(std::string_view text, std::vector<uint8_t>* out);
// The same into a byte string; false for any other text (out is then unspecified).
bool Base64Decode(std::string_view text, std::string* out);

// One flattened field of a record (embedded records' fields included).
struct FieldEntry {
  std::string name;
  int depth = 0;
  bool (*read)(Parser&, void*) = nullptr;
  void (*write)(Writer&, const void*) = nullptr;
  std::string lower;    // for the case-insensitive match
  std::string keyText;  // "name": ready to write
};

class RecordTable {
 public:
  explicit RecordTable(std::vector<FieldEntry> entries);
  // Index of the field for a key: exact match first, then case-insensitive.
  int Find(std::string_view key) const;
  const std::vector<FieldEntry>& fields() const { return fields_; }

 private:
  std::vector<FieldEntry> fields_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

// An owning nullable holder such as pylora::Box.
template <class T>
concept BoxLike = !IsOptional<T>::value && requires(T& t, const T& c) {
  typename T::element_type;
  { c.has_value() } -> std::convertible_to<bool>;
  *t;
  t.emplace();
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// An integer map key: decimal digits, a signed key may carry a leading '+'
// or '-' (as the peers' integer parser reads it), an unsigned key neither.
template <Integer K>
bool ParseKey(std::string_view text, K* out) {
  const char* first = text.data();
  const char* last = first + text.size();
  if constexpr (std::is_signed_v<K>) {
    if (first != last && *first == '+') {
      ++first;
      if (first != last && *first == '-') return false;
    }
  }
  auto r = std::from_chars(first, last, *out);
  return r.ec == std::errc() && r.ptr == last;
}

template <class Decl>
struct DeclInfo;
template <class O, class M>
struct DeclInfo<FieldDecl<O, M>> {
  static constexpr bool kField = true;
  static constexpr bool kBase = false;
  using Member = M;
};
template <class O, class M>
struct DeclInfo<EmbedDecl<O, M>> {
  static constexpr bool kField = false;
  static constexpr bool kBase = false;
  using Member = M;
};
template <class B>
struct DeclInfo<EmbedBaseDecl<B>> {
  static constexpr bool kField = false;
  static constexpr bool kBase = true;
  using Member = B;
};

// A record's field list as one constant, evaluated once per record.
template <class T>
inline constexpr auto kFieldsOf = FieldsOf<T>();

}  // namespace detail

// One codec per field kind; a type without one fails to compile here.
template <class T>
struct Codec {
  static_assert(sizeof(T) == 0, "no JSON form for this type: give it JsonFields() or specialise FieldList");
};

namespace detail {

// The member that a chain of member pointers leads to from the record;
// a base's members apply to the derived record as they are.
template <class Root, auto... Members>
bool ReadAt(Parser& p, void* rec) {
  Root& root = *static_cast<Root*>(rec);
  auto& m = (root .* ... .* Members);
  return Codec<std::remove_cvref_t<decltype(m)>>::Read(p, &m);
}

template <class Root, auto... Members>
void WriteAt(Writer& w, const void* rec) {
  const Root& root = *static_cast<const Root*>(rec);
  const auto& m = (root .* ... .* Members);
  Codec<std::remove_cvref_t<decltype(m)>>::Write(w, m);
}

template <class Root, class Cur, auto... Prefix>
void Collect(std::vector<FieldEntry>& out, int depth);

template <class Root, class Cur, std::size_t I, class Decl, auto... Prefix>
void CollectOne(std::vector<FieldEntry>& out, int depth) {
  constexpr const Decl& decl = static_cast<const FieldSlot<I, Decl>&>(kFieldsOf<Cur>).decl;
  if constexpr (DeclInfo<Decl>::kField) {
    FieldEntry e;
    e.name = std::string(decl.name);
    e.depth = depth;
    e.read = &ReadAt<Root, Prefix..., decl.member>;
    e.write = &WriteAt<Root, Prefix..., decl.member>;
    out.push_back(std::move(e));
  } else {
    using Inner = typename DeclInfo<Decl>::Member;
    static_assert(Record<Inner>, "an embedded member must be a record with a field list");
    if constexpr (DeclInfo<Decl>::kBase) {
      Collect<Root, Inner, Prefix...>(out, depth + 1);
    } else {
      Collect<Root, Inner, Prefix..., decl.member>(out, depth + 1);
    }
  }
}

template <class Root, class Cur, class Set, auto... Prefix>
struct Collector;
template <class Root, class Cur, std::size_t... I, class... Decls, auto... Prefix>
struct Collector<Root, Cur, FieldSet<std::index_sequence<I...>, Decls...>, Prefix...> {
  static void Run(std::vector<FieldEntry>& out, int depth) {
    (CollectOne<Root, Cur, I, Decls, Prefix...>(out, depth), ...);
  }
};

template <class Root, class Cur, auto... Prefix>
void Collect(std::vector<FieldEntry>& out, int depth) {
  Collector<Root, Cur, std::remove_cvref_t<decltype(kFieldsOf<Cur>)>, Prefix...>::Run(out, depth);
}

template <class T>
const RecordTable& TableOf() {
  static const RecordTable table = [] {
    std::vector<FieldEntry> entries;
    Collect<T, T>(entries, 0);
    return RecordTable(std::move(entries));
  }();
  return table;
}

}  // namespace detail

// ---- Codecs: one per field kind --------------------------------------------
// Each has Read (leaves the target unchanged on null), Write and TypeName.

template <>
struct Codec<bool> {
  static bool Read(detail::Parser& p, bool* out);
  static void Write(detail::Writer& w, bool v) { w.Bool(v); }
  static std::string TypeName() { return "bool"; }
};

template <detail::Integer T>
struct Codec<T> {
  static std::string TypeName() {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  }
  static bool Read(detail::Parser& p, T* out) {
    auto kind = p.Next();
    if (kind == detail::Parser::Kind::kNull) return p.ConsumeNull();
    if (kind != detail::Parser::Kind::kNumber) return p.Unexpected(kind, TypeName());
    std::string_view token;
    if (!p.ReadNumber(&token)) return false;
    T v{};
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return p.NumberMismatch(token, TypeName());
    *out = v;
    return true;
  }
  static void Write(detail::Writer& w, T v) { w.Int(v); }
};

template <>
struct Codec<float> {
  static bool Read(detail::Parser& p, float* out);
  static void Write(detail::Writer& w, float v) { w.Float32(v); }
  static std::string TypeName() { return "float32"; }
};

template <>
struct Codec<double> {
  static bool Read(detail::Parser& p, double* out);
  static void Write(detail::Writer& w, double v) { w.Float64(v); }
  static std::string TypeName() { return "float64"; }
};

template <>
struct Codec<std::string> {
  static bool Read(detail::Parser& p, std::string* out);
  static void Write(detail::Writer& w, const std::string& v) { w.String(v); }
  static std::string TypeName() { return "string"; }
};

template <class T>
  requires std::is_enum_v<T>
struct Codec<T> {
  using U = std::underlying_type_t<T>;
  static std::string TypeName() { return detail::Demangle(typeid(T)); }
  static bool Read(detail::Parser& p, T* out) {
    U v = static_cast<U>(*out);
    if (!Codec<U>::Read(p, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }
  static void Write(detail::Writer& w, T v) { Codec<U>::Write(w, static_cast<U>(v)); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string TypeName() { return Codec<T>::TypeName(); }
  static bool Read(detail::Parser& p, std::optional<T>* out) {
    if (p.Next() == detail::Parser::Kind::kNull) return p.ConsumeNull();
    if (!out->has_value()) out->emplace();
    return Codec<T>::Read(p, &**out);
  }
  static void Write(detail::Writer& w, const std::optional<T>& v) {
    if (v.has_value()) {
      Codec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
};

template <detail::BoxLike B>
struct Codec<B> {
  using T = typename B::element_type;
  static std::string TypeName() { return Codec<T>::TypeName(); }
  static bool Read(detail::Parser& p, B* out) {
    if (p.Next() == detail::Parser::Kind::kNull) return p.ConsumeNull();
    if (!out->has_value()) out->emplace();
    return Codec<T>::Read(p, &**out);
  }
  static void Write(detail::Writer& w, const B& v) {
    if (v.has_value()) {
      Codec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
  static_assert(sizeof(T) == 0,
                "a std::shared_ptr field would be shared by copies of its record: use pylora::Box<T> or std::optional<T>");
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static std::string TypeName() { return "[]" + Codec<T>::TypeName(); }
  static bool Read(detail::Parser& p, std::vector<T, A>* out) {
    using Kind = detail::Parser::Kind;
    auto kind = p.Next();
    if (kind == Kind::kNull) return p.ConsumeNull();
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Byte lists also come as base64 text.
      if (kind == Kind::kString) {
        std::string text;
        if (!p.ReadString(&text)) return false;
        std::vector<uint8_t> bytes;
        std::string err = detail::Base64Decode(text, &bytes);
        if (!err.empty()) return p.Fail(std::move(err));
        out->assign(bytes.begin(), bytes.end());
        return true;
      }
    }
    if (kind != Kind::kArray) return p.Unexpected(kind, TypeName());
    if (!p.BeginArray()) return false;
    out->clear();
    for (std::size_t i = 0;; ++i) {
      int r = p.NextElement();
      if (r <= 0) return r == 0;
      T elem{};
      if (!Codec<T>::Read(p, &elem)) {
        p.AddPathIndex(i);
        return false;
      }
      out->push_back(std::move(elem));
    }
  }
  static void Write(detail::Writer& w, const std::vector<T, A>& v) {
    w.Raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.Raw(',');
      first = false;
      Codec<T>::Write(w, e);
    }
    w.Raw(']');
  }
};

template <class M>
  requires detail::IsMap<M>::value
struct Codec<M> {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static_assert(std::is_same_v<K, std::string> || detail::Integer<K>, "map keys must be text or integers");

  static std::string KeyTypeName() {
    if constexpr (std::is_same_v<K, std::string>) {
      return "string";
    } else {
      return Codec<K>::TypeName();
    }
  }
  static std::string TypeName() { return "map[" + KeyTypeName() + "]" + Codec<V>::TypeName(); }

  static bool Read(detail::Parser& p, M* out) {
    using Kind = detail::Parser::Kind;
    auto kind = p.Next();
    if (kind == Kind::kNull) return p.ConsumeNull();
    if (kind != Kind::kObject) return p.Unexpected(kind, TypeName());
    if (!p.BeginObject()) return false;
    std::string key;
    for (;;) {
      int r = p.NextKey(&key);
      if (r <= 0) return r == 0;
      K k{};
      if constexpr (std::is_same_v<K, std::string>) {
        k = key;
      } else if (!detail::ParseKey(key, &k)) {
        return p.NumberMismatch(key, KeyTypeName());
      }
      V v{};
      if (!Codec<V>::Read(p, &v)) {
        p.AddPathKey(key);
        return false;
      }
      (*out)[std::move(k)] = std::move(v);
    }
  }

  static void Write(detail::Writer& w, const M& m) {
    w.Raw('{');
    if constexpr (std::is_same_v<M, std::map<std::string, V>>) {
      bool first = true;
      for (const auto& [k, v] : m) {
        if (!first) w.Raw(',');
        first = false;
        w.String(k);
        w.Raw(':');
        Codec<V>::Write(w, v);
      }
    } else {
      // Keys are ordered by their text, as the peers sort them.
      std::vector<std::pair<std::string, const V*>> entries;
      entries.reserve(m.size());
      for (const auto& [k, v] : m) {
        if constexpr (std::is_same_v<K, std::string>) {
          entries.emplace_back(k, &v);
        } else {
          entries.emplace_back(std::to_string(k), &v);
        }
      }
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      bool first = true;
      for (const auto& [k, v] : entries) {
        if (!first) w.Raw(',');
        first = false;
        w.String(k);
        w.Raw(':');
        Codec<V>::Write(w, *v);
      }
    }
    w.Raw('}');
  }
};

namespace detail {

// The field-list codec of a record, instantiated where the record is read or
// written unless the record's header declares it compiled (PYLORA_JSON_CODEC).
template <Record T>
struct RecordCodec {
  static std::string TypeName() { return Demangle(typeid(T)); }
  static bool Read(Parser& p, T* out) {
    using Kind = Parser::Kind;
    auto kind = p.Next();
    if (kind == Kind::kNull) return p.ConsumeNull();
    if (kind != Kind::kObject) return p.Unexpected(kind, TypeName());
    const auto& table = TableOf<T>();
    if (!p.BeginObject()) return false;
    // The key is not needed once its value is being read, so nested
    // records may reuse the buffer.
    std::string& key = p.KeyBuffer();
    for (;;) {
      int r = p.NextKey(&key);
      if (r <= 0) return r == 0;
      int idx = table.Find(key);
      if (idx < 0) {
        if (!p.SkipValue()) return false;
        continue;
      }
      const auto& f = table.fields()[idx];
      if (!f.read(p, out)) {
        p.AddPathKey(f.name);
        return false;
      }
    }
  }
  static void Write(Writer& w, const T& v) {
    w.Raw('{');
    bool first = true;
    for (const auto& f : TableOf<T>().fields()) {
      if (!first) w.Raw(',');
      first = false;
      w.Raw(f.keyText);
      f.write(w, &v);
    }
    w.Raw('}');
  }
};

}  // namespace detail

// Names the record in the hooks below; a derived record does not match its
// base's hooks.
template <class T>
struct CodecOf {};

// The default hooks instantiate the field-list codec in the calling unit.
// PYLORA_JSON_CODEC declares plain functions for a record instead, which
// overload resolution prefers to these templates.
template <Record T>
bool PyloraJsonRead(CodecOf<T>, detail::Parser& p, T* out) {
  return detail::RecordCodec<T>::Read(p, out);
}
template <Record T>
void PyloraJsonWrite(CodecOf<T>, detail::Writer& w, const T& v) {
  detail::RecordCodec<T>::Write(w, v);
}

template <Record T>
struct Codec<T> {
  static std::string TypeName() { return detail::Demangle(typeid(T)); }
  static bool Read(detail::Parser& p, T* out) { return PyloraJsonRead(CodecOf<T>{}, p, out); }
  static void Write(detail::Writer& w, const T& v) { PyloraJsonWrite(CodecOf<T>{}, w, v); }
};

// Any JSON value. Read by the layer's own reader: integers that fit 64 bits
// stay exact, a number beyond 64-bit float range fails like a float64
// field, broken UTF-8 reads as U+FFFD. Written with the same escaping and
// number rules, object keys in ascending order.
template <>
struct Codec<nlohmann::json> {
  static bool Read(detail::Parser& p, nlohmann::json* out);
  static void Write(detail::Writer& w, const nlohmann::json& v);
  static std::string TypeName() { return "any"; }
};
template <>
struct Codec<nlohmann::ordered_json> {
  static bool Read(detail::Parser& p, nlohmann::ordered_json* out);
  static void Write(detail::Writer& w, const nlohmann::ordered_json& v);
  static std::string TypeName() { return "any"; }
};
template <>
struct Codec<RawMessage> {
  static bool Read(detail::Parser& p, RawMessage* out);
  static void Write(detail::Writer& w, const RawMessage& v);
  static std::string TypeName() { return "raw JSON"; }
};
template <>
struct Codec<Base64Bytes> {
  static bool Read(detail::Parser& p, Base64Bytes* out);
  static void Write(detail::Writer& w, const Base64Bytes& v);
  static std::string TypeName() { return "[]byte"; }
};

// ---- Entry points -----------------------------------------------------------

// Compact JSON text. A value without a JSON form (NaN, infinity) is written
// as null; use TryEncode where that must be reported.
template <class T>
std::string Encode(const T& value) {
  detail::Writer w;
  Codec<T>::Write(w, value);
  return std::move(w.Out());
}

// Compact JSON text, or "json: unsupported value: NaN" and the like.
template <class T>
vyx::Result<std::string> TryEncode(const T& value) {
  detail::Writer w;
  Codec<T>::Write(w, value);
  if (!w.failure().empty()) return vyx::Error::New(w.failure());
  return std::move(w.Out());
}

namespace detail {
template <class T>
vyx::Error DecodeWith(Parser& p, T* out, bool wholeText) {
  auto run = [&](T* target) { return Codec<T>::Read(p, target) && (!wholeText || p.Finish()); };
  if constexpr (std::is_copy_constructible_v<T> && std::is_move_assignable_v<T>) {
    T work = *out;
    if (!run(&work)) return p.TakeError(wholeText);
    *out = std::move(work);
  } else {
    if (!run(out)) return p.TakeError(wholeText);
  }
  return {};
}
}  // namespace detail

// Decodes one JSON text (nothing but whitespace may follow the value) into
// *out. On failure *out is left as it was.
template <class T>
vyx::Error Decode(std::string_view text, T* out) {
  detail::Parser p(text);
  return detail::DecodeWith(p, out, true);
}

// Decodes the first JSON value of the text and ignores whatever follows, as
// a stream reader does; *consumed gets the end offset of that value.
template <class T>
vyx::Error DecodeFirst(std::string_view text, T* out, size_t* consumed = nullptr);

// Re-encodes a JSON text compactly: object members sorted by key (a repeated
// key keeps its last value), strings re-escaped, numbers kept as written or
// converted to 64-bit floats and written in their shortest form.
enum class NumberForm { kKeepText, kFloat64 };
vyx::Result<std::string> Reencode(std::string_view text, NumberForm numbers);

namespace detail {
std::string WriteDom(const nlohmann::json& value);
std::string WriteDom(const nlohmann::ordered_json& value);
}  // namespace detail

template <class T>
vyx::Error DecodeFirst(std::string_view text, T* out, size_t* consumed) {
  detail::Parser p(text);
  if (p.Next() == detail::Parser::Kind::kEnd) return vyx::Error::New("EOF");
  p.SetStreamMode();
  vyx::Error err = detail::DecodeWith(p, out, false);
  if (!err && consumed != nullptr) *consumed = p.Offset();
  return err;
}

// The value as a parsed document, members in declaration order. A value
// without a document form (NaN, infinity, an invalid raw text, a raw text
// holding a number beyond 64-bit float range or nested deeper than
// kMaxDepth) gives a null document, and *error, when given, says why.
template <class T, class Json = nlohmann::ordered_json>
Json ToJson(const T& value, vyx::Error* error = nullptr) {
  Json doc;
  auto text = TryEncode(value);
  vyx::Error err = text.ok() ? Decode(text.value(), &doc) : text.error();
  if (error != nullptr) *error = err;
  // Returned by move: copying a deep document recurses.
  if (err) return Json();
  return doc;
}

// Decodes a parsed document by the same rules as Decode.
template <class T, class Json>
  requires std::is_same_v<Json, nlohmann::json> || std::is_same_v<Json, nlohmann::ordered_json>
vyx::Error FromJson(const Json& doc, T* out) {
  return Decode(detail::WriteDom(doc), out);
}

}  // namespace pylora::json

// A record that many units read or write has its codec compiled once: its
// header declares the codec after the record, in the record's namespace,
//   PYLORA_JSON_CODEC(DeviceInfo);
// and one source file of its model defines it there:
//   PYLORA_JSON_CODEC_DEFINE(DeviceInfo)
// Callers keep calling Encode, Decode and the rest.
#define PYLORA_JSON_CODEC(Type)                                                                      \
  bool PyloraJsonRead(::pylora::json::CodecOf<Type>, ::pylora::json::detail::Parser& p, Type* out); \
  void PyloraJsonWrite(::pylora::json::CodecOf<Type>, ::pylora::json::detail::Writer& w, const Type& v)
#define PYLORA_JSON_CODEC_DEFINE(Type)                                                                    \
  bool PyloraJsonRead(::pylora::json::CodecOf<Type>, ::pylora::json::detail::Parser& p, Type* out) {     \
    return ::pylora::json::detail::RecordCodec<Type>::Read(p, out);                                       \
  }                                                                                                       \
  void PyloraJsonWrite(::pylora::json::CodecOf<Type>, ::pylora::json::detail::Writer& w, const Type& v) { \
    ::pylora::json::detail::RecordCodec<Type>::Write(w, v);                                               \
  }
