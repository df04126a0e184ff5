#include "common/util/zip_helper.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/util/file.h"
#include "tandrel/common/logfacade.h"

namespace pylora {

namespace {

namespace fs = std::filesystem;

std::string ZipErrorText(zip_error_t* err) { return zip_error_strerror(err); }

// Adds the files of folder (entries in name order) to the table.
void AddFolder(const std::string& folder, const std::string& split, std::map<std::string, std::string>* table) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // an unreadable folder is skipped quietly
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A link to a folder counts as a file, so that no link can make the walk
    // go round in circles.
    std::error_code sec;
    bool isDir = it->symlink_status(sec).type() == fs::file_type::directory;
    entries.emplace_back(it->path().filename().string(), isDir);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    if (isDir) {
      AddFolder(folder + name + split, split, table);
      continue;
    }
    std::string path = folder + name;
    auto bytes = ReadFile2Bytes(path);
    if (!bytes.ok()) {
      logfacade::Error("read file nerror:", bytes.error());
      continue;
    }
    (*table)[path] = std::move(bytes.value());
  }
}

// The text after the last "/" once trailing ones are dropped, so that a
// folder entry "a/b/" is named "b".
std::string LastElement(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return ".";
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct SourceFreer {
  void operator()(zip_source_t* src) const { zip_source_free(src); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive bytes of the table, every entry Deflate-compressed.
vyx::Result<std::string> BuildArchive(const std::map<std::string, std::string>& table) {
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    vyx::Error e = vyx::Error::New(ZipErrorText(&err));
    zip_error_fini(&err);
    return e;
  }
  // The archive takes a reference; ours keeps the written bytes readable
  // after it is closed.
  zip_source_keep(buffer.get());
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_source_free(buffer.get());  // the reference the archive did not take
    vyx::Error e = vyx::Error::New(ZipErrorText(&err));
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, ArchiveCloser> archive(za);
  for (const auto& [name, content] : table) {
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    if (src == nullptr) return vyx::Error::New(zip_strerror(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return vyx::Error::New(zip_strerror(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
      return vyx::Error::New(zip_strerror(za));
    }
    logfacade::Infof("write file %s %d", name, content.size());
  }
  if (zip_close(archive.get()) != 0) return vyx::Error::New(zip_strerror(archive.get()));
  archive.release();  // closed

  zip_source_t* src = buffer.get();
  if (zip_source_open(src) != 0) return vyx::Error::New(zip_error_strerror(zip_source_error(src)));
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_source_read(src, chunk, sizeof chunk);
    if (n < 0) {
      vyx::Error e = vyx::Error::New(zip_error_strerror(zip_source_error(src)));
      zip_source_close(src);
      return e;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  zip_source_close(src);
  return out;
}

}  // namespace

vyx::Error ZipHelper::Add(const std::string& name, std::string_view content) {
  if (name.empty() || content.empty()) return vyx::Error::New("Params nerror, file name or file body is nil");
  filelist[name] = std::string(content);
  return {};
}

vyx::Error ZipHelper::Compress2File(const std::string& archivePath) {
  for (const auto& folder : dirs) AddFolder(folder, dirsplit, &filelist);
  if (filelist.empty()) return vyx::Error::New("no files for compress");
  auto bytes = BuildArchive(filelist);
  if (!bytes.ok()) return bytes.error();
  // Written whole through a temporary file: an old, longer archive leaves
  // nothing behind, and a failed write leaves the old one intact.
  return WriteFileAtomic(archivePath, bytes.value());
}

vyx::Result<std::map<std::string, std::string>> ZipHelper::Uncompress(std::string_view archive) {
  return Uncompress(archive, UnzipLimits{});
}

vyx::Result<std::map<std::string, std::string>> ZipHelper::Uncompress(std::string_view archive,
                                                                     const UnzipLimits& limits) {
  if (archive.empty()) return vyx::Error::New("uncompress failed, because the data is nil");
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    vyx::Error e = vyx::Error::New("zipReader fail.nerror:" + ZipErrorText(&err));
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, ArchiveCloser> holder(za);

  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count <= 0) return vyx::Error::New("no files included in the zip");
  std::map<std::string, std::string> out;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) {
      logfacade::Error("uncompress zip nerror: ", zip_strerror(za));
      continue;
    }
    std::string content;
    char chunk[64 * 1024];
    bool failed = false;
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
      if (n < 0) {
        logfacade::Error("read zip file nerror:", zip_file_strerror(file.get()));
        failed = true;
        break;
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (limits.entryBytes != 0 && content.size() + static_cast<size_t>(n) > limits.entryBytes) {
        return vyx::Error::New("zip entry larger than " + std::to_string(limits.entryBytes) + " bytes");
      }
      if (limits.totalBytes != 0 && total > limits.totalBytes) {
        return vyx::Error::New("zip content larger than " + std::to_string(limits.totalBytes) + " bytes");
      }
      content.append(chunk, static_cast<size_t>(n));
    }
    if (failed) continue;
    const char* name = zip_get_name(za, index, 0);
    out[LastElement(name != nullptr ? name : "")] = std::move(content);
  }
  return out;
}

}  // namespace pylora
