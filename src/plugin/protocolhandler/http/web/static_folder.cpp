#include "plugin/protocolhandler/http/web/static_folder.h"

#include <algorithm>
#include <system_error>

#include "plugin/protocolhandler/http/web/router.h"

namespace pylora::web {

namespace fs = std::filesystem;

namespace {

int Hex(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBelow(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

}  // namespace

StaticFolder::StaticFolder(std::string_view prefix, std::string root)
    : prefix_(detail::NormalizePath(prefix)), root_(std::move(root)) {}

std::optional<fs::path> StaticFolder::Resolve(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (!detail::PrefixMatches(prefix_, detail::NormalizePath(path))) return std::nullopt;
  std::string_view rest = path.substr(prefix_ == "/" ? 0 : prefix_.size());

  // Decode, refusing encoded separators and NUL: they would hide a segment boundary.
  std::string decoded;
  decoded.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size() || Hex(rest[i + 1]) < 0 || Hex(rest[i + 2]) < 0) return std::nullopt;
    char c = static_cast<char>(Hex(rest[i + 1]) * 16 + Hex(rest[i + 2]));
    if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
    decoded.push_back(c);
    i += 2;
  }
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;

  fs::path rel;
  std::string_view segments(decoded);
  while (!segments.empty()) {
    size_t slash = segments.find('/');
    std::string_view seg = segments.substr(0, slash);
    segments = slash == std::string_view::npos ? std::string_view() : segments.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    rel /= std::string(seg);
  }

  std::error_code ec;
  const fs::path root = fs::canonical(root_, ec);
  if (ec) return std::nullopt;
  // canonical() resolves symlinks, so a link leading out of the root shows here.
  fs::path real = fs::canonical(root / rel, ec);
  if (ec || !IsBelow(root, real)) return std::nullopt;
  if (fs::is_directory(real, ec)) {
    real = fs::canonical(real / "index.html", ec);
    if (ec || !IsBelow(root, real)) return std::nullopt;
  }
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

vyx::Error StaticFolder::Handle(Ctx& c) const {
  if (!EqualsIgnoreCase(c.Method(), "GET") && !EqualsIgnoreCase(c.Method(), "HEAD")) return c.Next();
  auto file = Resolve(c.Path());
  if (!file) return c.Next();
  if (c.SendFile(file->string())) return c.Next();  // unreadable after all
  c.Set("Content-Type", ContentTypeForExtension(file->extension().string()));
  return {};
}

std::string_view ContentTypeForExtension(std::string_view ext) noexcept {
  struct Pair {
    std::string_view ext, type;
  };
  static constexpr Pair kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".mp4", "video/mp4"},
  };
  for (const auto& t : kTypes) {
    if (EqualsIgnoreCase(t.ext, ext)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace pylora::web
