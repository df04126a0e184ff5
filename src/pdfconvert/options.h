// Typed options of the HTML-to-PDF converter. Every option knows its flag and
// writes its own command-line arguments; option sets list their members once,
// in the tables below, which give both their order on the command line and
// their JSON member names.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::pdfconvert {

// ---- Option kinds ----------------------------------------------------------
// Each kind has Parse (its arguments), Set, Unset and a JSON form
// {"Option", "Value"} or, for the number kinds, {"Option", "IsSet", "Value"}.

struct boolOption {
  std::string option;
  bool value = false;

  explicit boolOption(std::string flag = {}) : option(std::move(flag)) {}
  std::vector<std::string> Parse() const;
  void Set(bool v) { value = v; }
  void Unset() { value = false; }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  struct JsonForm {
    std::string Option;
    bool Value = false;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const { return {option, value}; }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    value = f.Value;
  }
};

struct stringOption {
  std::string option;
  std::string value;

  explicit stringOption(std::string flag = {}) : option(std::move(flag)) {}
  std::vector<std::string> Parse() const;
  void Set(std::string v) { value = std::move(v); }
  void Unset() { value.clear(); }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  struct JsonForm {
    std::string Option;
    std::string Value;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const { return {option, value}; }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    value = std::move(f.Value);
  }
};

struct uintOption {
  std::string option;
  bool isSet = false;
  uint64_t value = 0;

  explicit uintOption(std::string flag = {}) : option(std::move(flag)) {}
  std::vector<std::string> Parse() const;
  void Set(uint64_t v) {
    value = v;
    isSet = true;
  }
  // The value stays; only the mark goes.
  void Unset() { isSet = false; }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  struct JsonForm {
    std::string Option;
    bool IsSet = false;
    uint64_t Value = 0;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("IsSet", &JsonForm::IsSet),
                          json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const { return {option, isSet, value}; }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    isSet = f.IsSet;
    value = f.Value;
  }
};

struct floatOption {
  std::string option;
  bool isSet = false;
  double value = 0;

  explicit floatOption(std::string flag = {}) : option(std::move(flag)) {}
  // The number with exactly three decimals.
  std::vector<std::string> Parse() const;
  void Set(double v) {
    value = v;
    isSet = true;
  }
  void Unset() { isSet = false; }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  struct JsonForm {
    std::string Option;
    bool IsSet = false;
    double Value = 0;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("IsSet", &JsonForm::IsSet),
                          json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const { return {option, isSet, value}; }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    isSet = f.IsSet;
    value = f.Value;
  }
};

struct mapOption {
  std::string option;
  std::optional<std::map<std::string, std::string>> value;  // absent until the first Set

  explicit mapOption(std::string flag = {}) : option(std::move(flag)) {}
  // Three arguments per pair, pairs in key order.
  std::vector<std::string> Parse() const;
  void Set(const std::string& key, std::string v) {
    if (!value) value.emplace();
    (*value)[key] = std::move(v);
  }
  void Unset() { value.reset(); }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  struct JsonForm {
    std::string Option;
    std::optional<std::map<std::string, std::string>> Value;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const { return {option, value}; }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    value = std::move(f.Value);
  }
};

struct sliceOption {
  std::string option;
  std::vector<std::string> value;

  explicit sliceOption(std::string flag = {}) : option(std::move(flag)) {}
  std::vector<std::string> Parse() const;
  void Set(std::string v) { value.push_back(std::move(v)); }
  void Unset() { value.clear(); }
  std::string MarshalJSON() const;
  vyx::Error UnmarshalJSON(std::string_view text);

  // An empty list is written as null.
  struct JsonForm {
    std::string Option;
    std::optional<std::vector<std::string>> Value;
    static constexpr auto JsonFields() {
      return json::Fields(json::Field("Option", &JsonForm::Option), json::Field("Value", &JsonForm::Value));
    }
  };
  JsonForm ToJsonForm() const {
    return {option, value.empty() ? std::nullopt : std::optional<std::vector<std::string>>(value)};
  }
  void FromJsonForm(JsonForm f) {
    option = std::move(f.Option);
    value = f.Value ? std::move(*f.Value) : std::vector<std::string>{};
  }
};

// ---- Option sets -----------------------------------------------------------
// X(member name, kind, flag), in the order of the command line. In JSON an
// option set is an object of its options under their member names.

#define PDFCONVERT_GLOBAL_OPTIONS(X)                  \
  X(CookieJar, stringOption, "cookie-jar")            \
  X(Copies, uintOption, "copies")                     \
  X(Dpi, uintOption, "dpi")                           \
  X(ExtendedHelp, boolOption, "extended-help")        \
  X(Grayscale, boolOption, "grayscale")               \
  X(Help, boolOption, "help")                         \
  X(HTMLDoc, boolOption, "htmldoc")                   \
  X(ImageDpi, uintOption, "image-dpi")                \
  X(ImageQuality, uintOption, "image-quality")        \
  X(License, boolOption, "license")                   \
  X(LogLevel, stringOption, "log-level")              \
  X(LowQuality, boolOption, "lowquality")             \
  X(ManPage, boolOption, "manpage")                   \
  X(MarginBottom, uintOption, "margin-bottom")        \
  X(MarginBottomUnit, stringOption, "margin-bottom")  \
  X(MarginLeft, uintOption, "margin-left")            \
  X(MarginLeftUnit, stringOption, "margin-left")      \
  X(MarginRight, uintOption, "margin-right")          \
  X(MarginRightUnit, stringOption, "margin-right")    \
  X(MarginTop, uintOption, "margin-top")              \
  X(MarginTopUnit, stringOption, "margin-top")        \
  X(NoCollate, boolOption, "no-collate")              \
  X(NoPdfCompression, boolOption, "no-pdf-compression") \
  X(Orientation, stringOption, "orientation")         \
  X(PageHeight, uintOption, "page-height")            \
  X(PageHeightUnit, stringOption, "page-height")      \
  X(PageSize, stringOption, "page-size")              \
  X(PageWidth, uintOption, "page-width")              \
  X(PageWidthUnit, stringOption, "page-width")        \
  X(Quiet, boolOption, "quiet")                       \
  X(ReadArgsFromStdin, boolOption, "read-args-from-stdin") \
  X(Readme, boolOption, "readme")                     \
  X(Title, stringOption, "title")                     \
  X(Version, boolOption, "version")

#define PDFCONVERT_OUTLINE_OPTIONS(X)                     \
  X(DumpDefaultTocXsl, boolOption, "dump-default-toc-xsl") \
  X(DumpOutline, stringOption, "dump-outline")            \
  X(NoOutline, boolOption, "no-outline")                  \
  X(OutlineDepth, uintOption, "outline-depth")

#define PDFCONVERT_PAGE_OPTIONS(X)                                    \
  X(Allow, sliceOption, "allow")                                      \
  X(BypassProxyFor, sliceOption, "bypass-proxy-for")                  \
  X(CacheDir, stringOption, "cache-dir")                              \
  X(CheckboxCheckedSvg, stringOption, "checkbox-checked-svg")         \
  X(CheckboxSvg, stringOption, "checkbox-svg")                        \
  X(Cookie, mapOption, "cookie")                                      \
  X(CustomHeader, mapOption, "custom-header")                         \
  X(CustomHeaderPropagation, boolOption, "custom-header-propagation") \
  X(DebugJavascript, boolOption, "debug-javascript")                  \
  X(DefaultHeader, boolOption, "default-header")                      \
  X(DisableExternalLinks, boolOption, "disable-external-links")       \
  X(DisableInternalLinks, boolOption, "disable-internal-links")       \
  X(DisableJavascript, boolOption, "disable-javascript")              \
  X(DisableLocalFileAccess, boolOption, "disable-local-file-access")  \
  X(DisableSmartShrinking, boolOption, "disable-smart-shrinking")     \
  X(EnableForms, boolOption, "enable-forms")                          \
  X(EnableLocalFileAccess, boolOption, "enable-local-file-access")    \
  X(EnablePlugins, boolOption, "enable-plugins")                      \
  X(EnableTocBackLinks, boolOption, "enable-toc-back-links")          \
  X(Encoding, stringOption, "encoding")                               \
  X(ExcludeFromOutline, boolOption, "exclude-from-outline")           \
  X(JavascriptDelay, uintOption, "javascript-delay")                  \
  X(KeepRelativeLinks, boolOption, "keep-relative-links")             \
  X(LoadErrorHandling, stringOption, "load-error-handling")           \
  X(LoadMediaErrorHandling, stringOption, "load-media-error-handling") \
  X(MinimumFontSize, uintOption, "minimum-font-size")                 \
  X(NoBackground, boolOption, "no-background")                        \
  X(NoCustomHeaderPropagation, boolOption, "no-custom-header-propagation") \
  X(NoImages, boolOption, "no-images")                                \
  X(NoStopSlowScripts, boolOption, "no-stop-slow-scripts")            \
  X(PageOffset, uintOption, "page-offset")                            \
  X(Password, stringOption, "password")                               \
  X(Post, mapOption, "post")                                          \
  X(PostFile, mapOption, "post-file")                                 \
  X(PrintMediaType, boolOption, "print-media-type")                   \
  X(Proxy, stringOption, "proxy")                                     \
  X(ProxyHostnameLookup, boolOption, "proxy-hostname-lookup")         \
  X(RadiobuttonCheckedSvg, stringOption, "radiobutton-checked-svg")   \
  X(RadiobuttonSvg, stringOption, "radiobutton-svg")                  \
  X(RunScript, sliceOption, "run-script")                             \
  X(SslCrtPath, stringOption, "ssl-crt-path")                         \
  X(SslKeyPassword, stringOption, "ssl-key-password")                 \
  X(SslKeyPath, stringOption, "ssl-key-path")                         \
  X(Username, stringOption, "username")                               \
  X(UserStyleSheet, stringOption, "user-style-sheet")                 \
  X(ViewportSize, stringOption, "viewport-size")                      \
  X(WindowStatus, stringOption, "window-status")                      \
  X(Zoom, floatOption, "zoom")

#define PDFCONVERT_HEADER_AND_FOOTER_OPTIONS(X)       \
  X(FooterCenter, stringOption, "footer-center")      \
  X(FooterFontName, stringOption, "footer-font-name") \
  X(FooterFontSize, uintOption, "footer-font-size")   \
  X(FooterHTML, stringOption, "footer-html")          \
  X(FooterLeft, stringOption, "footer-left")          \
  X(FooterLine, boolOption, "footer-line")            \
  X(FooterRight, stringOption, "footer-right")        \
  X(FooterSpacing, floatOption, "footer-spacing")     \
  X(HeaderCenter, stringOption, "header-center")      \
  X(HeaderFontName, stringOption, "header-font-name") \
  X(HeaderFontSize, uintOption, "header-font-size")   \
  X(HeaderHTML, stringOption, "header-html")          \
  X(HeaderLeft, stringOption, "header-left")          \
  X(HeaderLine, boolOption, "header-line")            \
  X(HeaderRight, stringOption, "header-right")        \
  X(HeaderSpacing, floatOption, "header-spacing")     \
  X(Replace, mapOption, "replace")

#define PDFCONVERT_TOC_OPTIONS(X)                              \
  X(DisableDottedLines, boolOption, "disable-dotted-lines")    \
  X(DisableTocLinks, boolOption, "disable-toc-links")          \
  X(TocHeaderText, stringOption, "toc-header-text")            \
  X(TocLevelIndentation, uintOption, "toc-level-indentation")  \
  X(TocTextSizeShrink, floatOption, "toc-text-size-shrink")    \
  X(XslStyleSheet, stringOption, "xsl-style-sheet")

#define PDFCONVERT_MEMBER(name, kind, flag) kind name{flag};
#define PDFCONVERT_VISIT(name, kind, flag) f(#name, s.name);
#define PDFCONVERT_OPTION_SET(type, list)                                               \
  struct type {                                                                         \
    list(PDFCONVERT_MEMBER)                                                             \
    /* The arguments of every member, in declaration order. */                         \
    std::vector<std::string> Args() const;                                              \
    /* Calls f(member name, member) in declaration order; s is a type or derived. */  \
    template <class S, class F>                                                         \
    static void ForEachMember(S& s, F&& f) {                                            \
      list(PDFCONVERT_VISIT)                                                            \
    }                                                                                   \
  };

PDFCONVERT_OPTION_SET(globalOptions, PDFCONVERT_GLOBAL_OPTIONS)
PDFCONVERT_OPTION_SET(outlineOptions, PDFCONVERT_OUTLINE_OPTIONS)
PDFCONVERT_OPTION_SET(pageOptions, PDFCONVERT_PAGE_OPTIONS)
PDFCONVERT_OPTION_SET(headerAndFooterOptions, PDFCONVERT_HEADER_AND_FOOTER_OPTIONS)
PDFCONVERT_OPTION_SET(tocOptions, PDFCONVERT_TOC_OPTIONS)

#undef PDFCONVERT_OPTION_SET
#undef PDFCONVERT_VISIT
#undef PDFCONVERT_MEMBER

// ---- Composite records -----------------------------------------------------
// Included option sets are base classes, so that their options are members of
// the record itself (a page's HeaderHTML); in JSON they are members of the
// record's object too.

struct PageOptions : pageOptions, headerAndFooterOptions {
  // Page options, then header and footer options.
  std::vector<std::string> Args() const;
  template <class S, class F>
  static void ForEachMember(S& s, F&& f) {
    pageOptions::ForEachMember(s, f);
    headerAndFooterOptions::ForEachMember(s, f);
  }
};

inline PageOptions NewPageOptions() { return {}; }

// The cover page: no header and footer options.
struct cover : pageOptions {
  std::string Input;
  template <class S, class F>
  static void ForEachMember(S& s, F&& f) {
    f("Input", s.Input);
    pageOptions::ForEachMember(s, f);
  }
};

struct allTocOptions : pageOptions, tocOptions, headerAndFooterOptions {
  template <class S, class F>
  static void ForEachMember(S& s, F&& f) {
    pageOptions::ForEachMember(s, f);
    tocOptions::ForEachMember(s, f);
    headerAndFooterOptions::ForEachMember(s, f);
  }
};

struct toc : allTocOptions {
  bool Include = false;
  template <class S, class F>
  static void ForEachMember(S& s, F&& f) {
    f("Include", s.Include);
    allTocOptions::ForEachMember(s, f);
  }
};

}  // namespace pylora::pdfconvert

namespace pylora::json {

template <class T>
concept PdfOptionKind = requires(const T& t, T& m, typename T::JsonForm f) {
  { t.ToJsonForm() } -> std::same_as<typename T::JsonForm>;
  m.FromJsonForm(std::move(f));
};

// Reading an option replaces its flag, value and set mark with the object's
// (members it lacks read as empty); null leaves it as it is.
template <PdfOptionKind T>
struct Codec<T> {
  using Form = typename T::JsonForm;
  static std::string TypeName() { return detail::Demangle(typeid(T)); }
  static bool Read(detail::Parser& p, T* out) {
    if (p.Next() == detail::Parser::Kind::kNull) return p.ConsumeNull();
    Form form;
    if (!Codec<Form>::Read(p, &form)) return false;
    out->FromJsonForm(std::move(form));
    return true;
  }
  static void Write(detail::Writer& w, const T& v) { Codec<Form>::Write(w, v.ToJsonForm()); }
};

template <class T>
concept PdfMemberList = requires(T& t) { T::ForEachMember(t, [](std::string_view, auto&) {}); };

bool PdfEqualFold(std::string_view a, std::string_view b);

// Option sets and the records that include them, read and written by the
// layer's rules through their member lists (a field table per record would
// cost far more to compile for some two hundred options).
template <PdfMemberList T>
struct Codec<T> {
  static std::string TypeName() { return detail::Demangle(typeid(T)); }
  static bool Read(detail::Parser& p, T* out) {
    using Kind = detail::Parser::Kind;
    auto kind = p.Next();
    if (kind == Kind::kNull) return p.ConsumeNull();
    if (kind != Kind::kObject) return p.Unexpected(kind, TypeName());
    if (!p.BeginObject()) return false;
    std::string key;
    for (;;) {
      int r = p.NextKey(&key);
      if (r <= 0) return r == 0;
      int state = 0;  // 1 read, -1 failed
      std::string_view matched;
      for (bool exact : {true, false}) {
        T::ForEachMember(*out, [&](std::string_view name, auto& member) {
          if (state != 0 || !(exact ? name == key : PdfEqualFold(name, key))) return;
          matched = name;
          state = Codec<std::remove_cvref_t<decltype(member)>>::Read(p, &member) ? 1 : -1;
        });
        if (state != 0) break;
      }
      if (state == 0 && !p.SkipValue()) return false;
      if (state < 0) {
        p.AddPathKey(matched);
        return false;
      }
    }
  }
  static void Write(detail::Writer& w, const T& v) {
    w.Raw('{');
    bool first = true;
    T::ForEachMember(v, [&](std::string_view name, const auto& member) {
      if (!first) w.Raw(',');
      first = false;
      w.String(name);
      w.Raw(':');
      Codec<std::remove_cvref_t<decltype(member)>>::Write(w, member);
    });
    w.Raw('}');
  }
};

}  // namespace pylora::json
