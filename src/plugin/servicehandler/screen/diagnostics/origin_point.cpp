#include "plugin/servicehandler/screen/diagnostics/origin_point.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "common/util/file.h"

namespace pylora::diagnostics {
namespace {

// The "file" member as the device wrote it: a view into its answer.
struct FileText {
  std::string_view raw;  // the JSON string, quotes included; empty when absent or null
};

struct SnapshotRecord {
  FileText File;
  static constexpr auto JsonFields() { return json::Fields(json::Field("file", &SnapshotRecord::File)); }
};

}  // namespace
}  // namespace pylora::diagnostics

template <>
struct pylora::json::Codec<pylora::diagnostics::FileText> {
  static bool Read(detail::Parser& p, pylora::diagnostics::FileText* out) {
    detail::Parser::Kind kind = p.Next();
    if (kind == detail::Parser::Kind::kNull) return p.ConsumeNull();
    if (kind != detail::Parser::Kind::kString) return p.Unexpected(kind, TypeName());
    return p.CaptureValue(&out->raw);
  }
  static void Write(detail::Writer& w, const pylora::diagnostics::FileText& v) { w.RawJson(v.raw); }
  static std::string TypeName() { return "string"; }
};

namespace pylora::diagnostics {
namespace {

int8_t Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string SysText(const char* what, const std::string& path, int err) {
  return fmt::format("{} {}: {}", what, path, std::strerror(err));
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct ArchiveDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

}  // namespace

std::string ManifestTime(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

vyx::Result<std::string> DecodeBase64Strict(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum = 0;
  int have = 0;     // symbols of the current quantum
  int padding = 0;  // "=" seen
  auto bad = [](size_t at) { return vyx::Error::New("illegal base64 data at input byte " + std::to_string(at)); };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (padding > 0) {
      // Only the one "=" that may complete the quantum follows a first one.
      if (c != '=' || have + padding != 3) return bad(i);
      ++padding;
      continue;
    }
    if (c == '=') {
      if (have < 2) return bad(i);
      padding = 1;
      continue;
    }
    int8_t d = Base64Digit(c);
    if (d < 0) return bad(i);
    quantum = (quantum << 6) | static_cast<uint32_t>(d);
    if (++have == 4) {
      out.push_back(static_cast<char>(quantum >> 16));
      out.push_back(static_cast<char>(quantum >> 8));
      out.push_back(static_cast<char>(quantum));
      quantum = 0;
      have = 0;
    }
  }
  if (padding > 0) {
    if (have + padding != 4) return bad(text.size());
    if (have == 2) {
      out.push_back(static_cast<char>(quantum >> 4));
    } else {
      out.push_back(static_cast<char>(quantum >> 10));
      out.push_back(static_cast<char>(quantum >> 2));
    }
  } else if (have != 0) {
    return bad(text.size());
  }
  return out;
}

SnapshotReply DecodeSnapshotReply(std::string_view data) {
  SnapshotReply out;
  SnapshotRecord record;
  if (vyx::Error e = json::Decode(data, &record)) {
    out.status = SnapshotReply::Status::kUndecodable;
    out.error = e;
    return out;
  }
  std::string_view raw = record.File.raw;
  if (raw.size() < 2) return out;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  std::string unescaped;
  if (inner.find('\\') != std::string_view::npos) {
    // Escapes are rare in base64 text; only then is the text copied.
    if (vyx::Error e = json::Decode(raw, &unescaped)) {
      out.status = SnapshotReply::Status::kUndecodable;
      out.error = e;
      return out;
    }
    inner = unescaped;
  }
  vyx::Result<std::string> bytes = DecodeBase64Strict(inner);
  if (!bytes.ok()) {
    out.status = SnapshotReply::Status::kBadBase64;
    out.error = bytes.error();
    return out;
  }
  out.bytes = std::move(bytes.value());
  return out;
}

vyx::Error WriteArchiveFile(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  if (path.empty()) return vyx::Error::New("no archive path");
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return vyx::Error::New(fmt::format("{} is not a regular file; it is kept", path));
  } else if (errno != ENOENT) {
    return vyx::Error::New(SysText("stat", path, errno));
  }
  const std::string dir = ParentOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::random_device random;
  std::string temp;
  zip_t* opened = nullptr;
  for (int attempt = 0; attempt < 16 && opened == nullptr; ++attempt) {
    temp = fmt::format("{}/.{}.tmp-{:08x}", dir == "/" ? "" : dir, base, random());
    int code = 0;
    opened = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (opened == nullptr && code != ZIP_ER_EXISTS) {
      zip_error_t err;
      zip_error_init_with_code(&err, code);
      vyx::Error e = vyx::Error::New(fmt::format("open {}: {}", temp, zip_error_strerror(&err)));
      zip_error_fini(&err);
      return e;
    }
  }
  if (opened == nullptr) return vyx::Error::New("open " + path + ": no free temporary name");
  std::unique_ptr<zip_t, ArchiveDiscard> archive(opened);
  for (const ArchiveEntry& entry : entries) {
    // The buffers are read while the archive is closed: no copy is made.
    zip_source_t* src = zip_source_buffer(opened, entry.bytes.data(), entry.bytes.size(), 0);
    if (src == nullptr) return vyx::Error::New(zip_strerror(opened));
    zip_int64_t idx = zip_file_add(opened, entry.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return vyx::Error::New(zip_strerror(opened));
    }
    if (zip_set_file_compression(opened, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
      return vyx::Error::New(zip_strerror(opened));
    }
  }
  if (zip_close(opened) != 0) {
    vyx::Error e = vyx::Error::New(fmt::format("write {}: {}", path, zip_strerror(opened)));
    ::unlink(temp.c_str());
    return e;
  }
  archive.release();
  // The archive's bytes reach the disk before its name does.
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    vyx::Error e = vyx::Error::New(SysText("sync", temp, errno));
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return e;
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    vyx::Error e = vyx::Error::New(SysText("rename", path, errno));
    ::unlink(temp.c_str());
    return e;
  }
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

vyx::Result<std::string> ReadFileCapped(const std::string& path, uint64_t limit) {
  ClientFile file;
  if (vyx::Error e = file.Open(path)) return e;
  return file.ReadAll(limit);
}

ArchiveFiles ParseOriginPointArchive(const std::string& screenId, std::string_view archive,
                                     const std::map<std::string, std::string>& serialToKey, const UnzipLimits& limits) {
  ArchiveFiles out;
  vyx::Result<std::map<std::string, std::string>> entries = ZipHelper::Uncompress(archive, limits);
  if (!entries.ok()) {
    out.code = ReadFileFailed;
    return out;
  }
  auto manifestEntry = entries.value().find(kOPDManifestName);
  if (manifestEntry == entries.value().end()) {
    out.code = FileVerifyFailure;
    return out;
  }
  OPDManifest manifest;
  if (json::Decode(manifestEntry->second, &manifest)) {
    out.code = ReadFileFailed;
    return out;
  }
  if (manifest.ScreenId != screenId) {
    out.code = FileMismatch;
    return out;
  }
  entries.value().erase(manifestEntry);
  for (auto& [name, bytes] : entries.value()) {
    auto key = serialToKey.find(name);
    if (key != serialToKey.end()) out.files[key->second] = std::move(bytes);
  }
  return out;
}

namespace {
// Quotes and backslashes escaped, as in a Content-Disposition parameter.
std::string QuoteParam(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
}  // namespace

std::string BuildMultipartBody(const std::string& boundary, const std::map<std::string, std::string>& fields,
                               const std::string* file) {
  std::string out;
  size_t size = 64 + boundary.size() * (fields.size() + 2);
  for (const auto& [name, value] : fields) size += 64 + name.size() + value.size();
  if (file != nullptr) size += 128 + file->size();
  out.reserve(size);
  bool first = true;
  auto begin = [&] {
    out += first ? "--" : "\r\n--";
    out += boundary;
    out += "\r\n";
    first = false;
  };
  for (const auto& [name, value] : fields) {
    begin();
    out += "Content-Disposition: form-data; name=\"" + QuoteParam(name) + "\"\r\n\r\n";
    out += value;
  }
  if (file != nullptr) {
    begin();
    out += "Content-Disposition: form-data; name=\"file\"; filename=\"opd\"\r\n";
    out += "Content-Type: application/octet-stream\r\n\r\n";
    out += *file;
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

std::string RandomBoundary() {
  std::random_device random;
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 15; ++i) out += fmt::format("{:04x}", random() & 0xffff);
  return out;
}

std::string FormatErrorTable(const std::map<std::string, vyx::Error>& errors) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, err] : errors) {
    if (!first) out += ' ';
    first = false;
    out += key + ":" + err.Text();
  }
  return out + "]";
}

}  // namespace pylora::diagnostics
